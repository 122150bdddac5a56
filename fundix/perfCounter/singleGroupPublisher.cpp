#include "fundix/perfCounter/singleGroupPublisher.h"

#include "fundix/main/exception.h"

namespace Fundix::PerfCounter {

void SingleGroupPublisher::Publish(const MetadataList& counters, CounterValueList& values) {
   for (const Ref<Metadata>& counter : counters) {
      if (counter.Get() != _metadata.Get()) {
         throw InvalidArgumentException(_metadata->GetName());
      }
      values.push_back(_source->GetValue(counter.Get()));
   }
}

}  // namespace Fundix::PerfCounter
