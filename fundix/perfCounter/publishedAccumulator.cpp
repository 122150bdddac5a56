/*
 * Wraps an accumulator so that updates and registry queries can come from different threads: calls
 * that reach the inner accumulator hold _mutex. Publishing registers the counters it has at that
 * moment, and the registry later calls back into the second Publish for their values. _item is set
 * exactly while the object is registered.
 */
#include "fundix/perfCounter/publishedAccumulator.h"

#include "fundix/main/exception.h"
#include "fundix/system/systemFactory.h"

namespace Fundix::PerfCounter {

PublishedAccumulator::PublishedAccumulator(LwAccumulator* inner) : _inner(inner) {
   System::GetSystemFactory()->CreateMutex(_mutex);
   // The name is read once, so the inner accumulator must already have its own.
   _name = inner->GetName();
}

PublishedAccumulator::~PublishedAccumulator() = default;

void PublishedAccumulator::Add(int64_t value) {
   System::Locker lock(_mutex.Get());
   _inner->Add(value);
}

void PublishedAccumulator::GetCounterData(CounterDataList& out) const {
   System::Locker lock(_mutex.Get());
   _inner->GetCounterData(out);
}

void PublishedAccumulator::Merge(const LwAccumulator* source) {
   // The lock covers the inner accumulator, not source, which the caller must keep from changing
   // meanwhile.
   System::Locker lock(_mutex.Get());
   _inner->Merge(source);
}

void PublishedAccumulator::Publish(Registry* registry) {
   // Publishing twice throws; after Unpublish it is allowed again.
   if (!_item.IsNull()) {
      throw InvalidStateException();
   }
   MetadataList counters;
   {
      CounterDataList data;
      System::Locker lock(_mutex.Get());
      _inner->GetCounterData(data);
      counters.reserve(data.size());
      for (CounterData& entry : data) {
         counters.push_back(std::move(entry.first));
      }
   }
   // Never wait for the registry while holding the accumulator's mutex:
   // queries take the registry's lock first and then this mutex.
   registry->RegisterGroup(counters, this, _item);
   FUNDIX_ASSERT(_item != __null);
}

void PublishedAccumulator::Unpublish() {
   if (_item.IsNull()) {
      throw InvalidStateException();
   }
   // Called without the mutex held, as with registering.
   _item->Unregister();
   _item.Reset();
}

// Appends one value per requested counter, in the order of the request. Entries are matched by
// name, so the inner accumulator must still report each name that was registered, with the same
// type.
void PublishedAccumulator::Publish(const MetadataList& counters, CounterValueList& values) {
   System::Locker lock(_mutex.Get());
   CounterDataList ctrData;
   _inner->GetCounterData(ctrData);
   for (auto itr = counters.begin(); itr != counters.end(); ++itr) {
      auto itr2 = ctrData.begin();
      while (itr2 != ctrData.end() && itr2->first->GetName() != (*itr)->GetName()) {
         ++itr2;
      }
      FUNDIX_ASSERT(itr2 != ctrData.end());
      FUNDIX_ASSERT((*itr)->GetType() == itr2->first->GetType());
      values.push_back(itr2->second);
   }
}

}  // namespace Fundix::PerfCounter
