// Thread-local statistics. While a thread is inside a TlsAccumulatorScope,
// code running on it collects into its own builder of a published map
// (PublishedAccumulatorMap::GetTlsStatsBuilder) without any lock; leaving
// the outermost scope merges every such builder into its map. The thread
// pools open a scope around every work item.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "fundix/main/object.h"
#include "fundix/perfCounter/lwStatsBuilderImpl.h"
#include "fundix/perfCounter/publishedAccumulatorMap.h"

namespace Fundix::PerfCounter {

// A thread's builders, one per published map, and its scope nesting. Kept
// in the thread's object table; dropping it drops the builders unmerged.
class TlsMapObj : public ObjectImpl {
public:
   // Orders by map address and finds by plain pointer, so that looking a
   // map up takes no reference.
   struct ByAddress {
      using is_transparent = void;
      bool operator()(const Ref<PublishedAccumulatorMap>& a,
                      const Ref<PublishedAccumulatorMap>& b) const {
         return std::less<>()(a.Get(), b.Get());
      }
      bool operator()(const Ref<PublishedAccumulatorMap>& a,
                      const PublishedAccumulatorMap* b) const {
         return std::less<>()(a.Get(), b);
      }
      bool operator()(const PublishedAccumulatorMap* a,
                      const Ref<PublishedAccumulatorMap>& b) const {
         return std::less<>()(a, b.Get());
      }
   };
   using BuilderTable = std::map<Ref<PublishedAccumulatorMap>, LwStatsBuilderImpl, ByAddress>;

   ~TlsMapObj() override;

   // The calling thread's object, or null before its first scope.
   static TlsMapObj* Current();

   BuilderTable builders;
   int32_t nesting = 0;
};

class TlsAccumulatorScope {
public:
   TlsAccumulatorScope();
   // Leaving the outermost scope merges the thread's builders into their
   // maps (a failure is logged and the next map follows) and drops them.
   // Exceptions other than the runtime's propagate.
   ~TlsAccumulatorScope() noexcept(false);
   TlsAccumulatorScope(const TlsAccumulatorScope&) = delete;
   TlsAccumulatorScope& operator=(const TlsAccumulatorScope&) = delete;
};

}  // namespace Fundix::PerfCounter
