// The publisher of a one-counter group whose value comes from a
// CounterSource (Registry::RegisterCounter).
#pragma once

#include "fundix/main/object.h"
#include "fundix/perfCounter/registry.h"

namespace Fundix::PerfCounter {

class SingleGroupPublisher : public GroupPublisher, public ObjectImpl {
public:
   SingleGroupPublisher(Metadata* metadata, CounterSource* source)
      : _metadata(metadata), _source(source) {}

   // Accepts only its own Metadata object (identity, not name); another
   // throws InvalidArgumentException with its own counter's name, keeping
   // the values appended before.
   void Publish(const MetadataList& counters, CounterValueList& values) override;

private:
   Ref<Metadata> _metadata;
   Ref<CounterSource> _source;
};

}  // namespace Fundix::PerfCounter
