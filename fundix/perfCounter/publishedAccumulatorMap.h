// The process-wide table from counter name to published accumulator.
// Producers either merge a stats builder into it, or collect into their
// thread's own builder inside a TlsAccumulatorScope, which merges when the
// thread leaves its outermost scope.
//
// Lock order: the map's mutex before an accumulator's mutex and before the
// registry's lock; the registry's lock before an accumulator's mutex.
#pragma once

#include <string>

#include <boost/unordered_map.hpp>

#include "fundix/main/object.h"
#include "fundix/perfCounter/lwStatsBuilderImpl.h"
#include "fundix/perfCounter/publishedAccumulator.h"
#include "fundix/perfCounter/registry.h"
#include "fundix/system/mutex.h"

namespace Fundix::PerfCounter {

class PublishedAccumulatorMap : public ObjectImpl {
public:
   // Publishes into registry, which must outlive the map.
   explicit PublishedAccumulatorMap(Registry* registry);
   // Drops the entries without unpublishing: registered ones live on in
   // the registry. RemoveAll first when the counters are to disappear.
   ~PublishedAccumulatorMap() override;

   // The process-wide map over GetRegistry(), never destroyed. The pointer
   // carries no new reference.
   static PublishedAccumulatorMap* GetInstance();

   // Adds each accumulator of the builder into the published one of its key;
   // a new key publishes the builder's own accumulator object, so the caller
   // resets or drops the builder afterwards. A failing key is logged and
   // skipped.
   void Merge(const LwStatsBuilderImpl& builder);
   // The published accumulator of name, made through the factory and
   // published on first use (a failure to publish is logged; the entry
   // stays). The map keeps the entry; no reference is added.
   PublishedAccumulator* GetOrCreate(const std::string& name, const FactoryBase& factory);
   // Null when absent; no reference is added.
   PublishedAccumulator* Find(const std::string& name);
   // Unpublishes and drops the entry of name, if any.
   void Remove(const std::string& name);
   // Unpublishes and drops every entry.
   void RemoveAll();

   // The calling thread's builder for this map, made on first use. Only
   // inside a TlsAccumulatorScope (fatal otherwise); it stays valid until
   // the thread's outermost scope ends, which merges and drops it.
   LwStatsBuilderImpl& GetTlsStatsBuilder();

private:
   using Table = boost::unordered_map<std::string, Ref<PublishedAccumulator>,
                                      boost::hash<std::string>>;

   Table _table;
   Registry* _registry;  // lives for the whole process
   Ref<System::Mutex> _mutex;
};

}  // namespace Fundix::PerfCounter
