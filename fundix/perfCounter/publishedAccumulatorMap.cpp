/*
 * Guards one table of published accumulators with the map's mutex: merging, creating, finding and
 * removing by name all take it before they touch the table. A new entry goes into the table first
 * and is published second, and a failure to publish is logged, so the table can hold entries that
 * are not registered. Threads that collect through GetTlsStatsBuilder fill a builder of their own
 * without the mutex, and its values reach the table when it is merged.
 */
#include "fundix/perfCounter/publishedAccumulatorMap.h"

#include <atomic>
#include <tuple>
#include <utility>

#include "fundix/main/exception.h"
#include "fundix/main/noDestructor.h"
#include "fundix/perfCounter/perfLog.h"
#include "fundix/perfCounter/tlsAccumulatorScope.h"
#include "fundix/system/systemFactory.h"

namespace Fundix::PerfCounter {

PublishedAccumulatorMap::PublishedAccumulatorMap(Registry* registry) : _registry(registry) {
   System::GetSystemFactory()->CreateMutex(_mutex);
}

PublishedAccumulatorMap::~PublishedAccumulatorMap() = default;

PublishedAccumulatorMap* PublishedAccumulatorMap::GetInstance() {
   // A function static is initialised once, even when threads race to the first call.
   static NoDestructor<Ref<PublishedAccumulatorMap>> instance(
       new PublishedAccumulatorMap(GetRegistry()));
   return instance->Get();
}

void PublishedAccumulatorMap::Merge(const LwStatsBuilderImpl& builder) {
   System::Locker lock(_mutex.Get());
   for (const auto& [key, accumulator] : builder.GetAccumulators()) {
      if (accumulator.IsNull()) {
         continue;  // an entry whose creation failed in the builder
      }
      try {
         auto it = _table.find(key);
         if (it != _table.end()) {
            it->second->Merge(accumulator.Get());
         } else {
            // Kept even when publishing fails: later merges add into it.
            Ref<PublishedAccumulator> published(new PublishedAccumulator(accumulator.Get()));
            _table.emplace(key, published);
            published->Publish(_registry);
         }
      } catch (const Exception& e) {
         LogDefault(LogLevel::Warning, "While merging " + key + ": " + e.what());
      }
   }
}

PublishedAccumulator* PublishedAccumulatorMap::GetOrCreate(const std::string& name,
                                                           const FactoryBase& factory) {
   System::Locker lock(_mutex.Get());
   auto it = _table.find(name);
   if (it != _table.end()) {
      return it->second.Get();
   }
   // Nothing is in the table yet, so a throw from the factory leaves the map unchanged.
   Ref<LwAccumulator> inner;
   factory.Create(inner);
   // Named before it is wrapped, because the wrapper takes its name from inner.
   inner->SetName(name);
   Ref<PublishedAccumulator> published(new PublishedAccumulator(inner.Get()));
   _table.emplace(name, published);
   try {
      published->Publish(_registry);
   } catch (const Exception& e) {
      LogDefault(LogLevel::Warning, "While publishing ctr " + name + ": " + e.what());
   }
   return published.Get();
}

PublishedAccumulator* PublishedAccumulatorMap::Find(const std::string& name) {
   System::Locker lock(_mutex.Get());
   auto it = _table.find(name);
   return it != _table.end() ? it->second.Get() : nullptr;
}

void PublishedAccumulatorMap::Remove(const std::string& name) {
   System::Locker lock(_mutex.Get());
   auto it = _table.find(name);
   if (it == _table.end()) {
      return;
   }
   // The erase comes second: when Unpublish throws, the entry stays in the table.
   try {
      it->second->Unpublish();
      _table.erase(it);
   } catch (const Exception& e) {
      LogDefault(LogLevel::Warning, "While un-publishing ctr " + name + ": " + e.what());
   }
}

void PublishedAccumulatorMap::RemoveAll() {
   Table removed;
   {
      // Held just for the swap, so unpublishing does not block other users of the map. An entry
      // whose Unpublish throws is dropped with the rest when removed goes out of scope.
      System::Locker lock(_mutex.Get());
      removed.swap(_table);
   }
   for (auto& [name, accumulator] : removed) {
      try {
         accumulator->Unpublish();
      } catch (const Exception& e) {
         LogDefault(LogLevel::Warning, "While un-publishing ctr " + name + ": " + e.what());
      }
   }
}

LwStatsBuilderImpl& PublishedAccumulatorMap::GetTlsStatsBuilder() {
   TlsMapObj* tlsMapObj = TlsMapObj::Current();
   FUNDIX_ASSERT(tlsMapObj != __null);
   TlsMapObj::BuilderTable& builders = tlsMapObj->builders;
   // One search serves both cases: the lower bound is either this map's builder or the hint for
   // inserting a new one, built in place from no arguments.
   auto it = builders.lower_bound(this);
   if (it == builders.end() || it->first.Get() != this) {
      it = builders.emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(this),
                                 std::forward_as_tuple());
   }
   return it->second;
}

}  // namespace Fundix::PerfCounter
