/*
 * Builds one entry of a counter report: the accumulator's name, a slash and the sub-name, with a
 * value marked valid.
 */
#include "fundix/perfCounter/lwAccumulator.h"

namespace Fundix::PerfCounter {

void LwAccumulator::AppendEntry(CounterDataList& out, std::string_view subName, int32_t type,
                                int64_t value) const {
   std::string name;
   // "/c" and "total" need 2 + 1 + 5 = 8 characters.
   name.reserve(_name.size() + 1 + subName.size());
   name.append(_name).append(1, '/').append(subName);
   out.emplace_back(new Metadata(std::move(name), type), CounterValue{true, value});
}

}  // namespace Fundix::PerfCounter
