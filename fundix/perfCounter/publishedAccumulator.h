// An accumulator made visible to the whole process: it wraps an accumulator
// behind its own mutex and registers it in the counter registry as one
// group, whose values queries read through GroupPublisher::Publish.
#pragma once

#include <cstdint>

#include "fundix/perfCounter/lwAccumulator.h"
#include "fundix/perfCounter/registry.h"
#include "fundix/system/mutex.h"

namespace Fundix::PerfCounter {

class PublishedAccumulator : public LwAccumulator, public GroupPublisher {
public:
   // Wraps inner itself (not a copy) and takes its name.
   explicit PublishedAccumulator(LwAccumulator* inner);
   ~PublishedAccumulator() override;

   // Forwarded to the inner accumulator under the mutex.
   void Add(int64_t value) override;
   void GetCounterData(CounterDataList& out) const override;
   void Merge(const LwAccumulator* source) override;

   // Registers the inner accumulator's counters as one group with this
   // object as publisher. InvalidStateException when published already;
   // the registry's failures leave it unpublished.
   void Publish(Registry* registry);
   // Unregisters the group; InvalidStateException when not published.
   void Unpublish();
   bool IsPublished() const { return !_item.IsNull(); }

   // The requested counters' values, found by name in a fresh report of the
   // inner accumulator.
   void Publish(const MetadataList& counters, CounterValueList& values) override;

private:
   Ref<LwAccumulator> _inner;
   Ref<RegistryItem> _item;  // set while published
   Ref<System::Mutex> _mutex;
};

}  // namespace Fundix::PerfCounter
