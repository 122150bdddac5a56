// What a counter is (Metadata) and what it reads (CounterValue).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fundix/main/object.h"

namespace Fundix::PerfCounter {

class Metadata : public ObjectImpl {
public:
   // A value that adds up over samples (totals, sample counts).
   static constexpr int32_t CUMULATIVE = 0;
   // A value that describes the moment (minimum, maximum, mean, samples).
   static constexpr int32_t INSTANTANEOUS = 1;

   Metadata(std::string name, int32_t type) : _name(std::move(name)), _type(type) {}

   const std::string& GetName() const { return _name; }
   int32_t GetType() const { return _type; }

   // The object's text followed by " _name=" and the name.
   std::string ToString() const override;

private:
   std::string _name;
   int32_t _type;
};

// A value that is not valid has no number; queries show it as "NaN".
struct CounterValue {
   bool valid = false;
   int64_t value = -1;
};

// A counter and its value, as accumulators report them.
using CounterData = std::pair<Ref<Metadata>, CounterValue>;

using CounterDataList = std::vector<CounterData>;
using MetadataList = std::vector<Ref<Metadata>>;
using CounterValueList = std::vector<CounterValue>;

}  // namespace Fundix::PerfCounter
