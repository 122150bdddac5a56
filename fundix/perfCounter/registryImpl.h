// The counter registry. Its reader-writer lock guards the groups, the
// counter tree, the id counter and the query list: changes take it
// exclusively, listing and queries shared. Query notifications run under
// the exclusive lock, so a query sees each change whole. Lock order: the
// registry before any publisher's own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fundix/main/lockableImpl.h"
#include "fundix/perfCounter/registry.h"

namespace Fundix::PerfCounter {

class QueryImpl;

// A registered group: its id, its counters in registration order and its
// publisher. The record owns the Metadata and publisher references.
class RegistryPublisher : public ObjectImpl {
public:
   RegistryPublisher(int32_t id, const MetadataList& counters, GroupPublisher* publisher)
      : _id(id), _counters(counters), _publisher(publisher) {}

   int32_t GetId() const { return _id; }
   const MetadataList& GetCounters() const { return _counters; }
   GroupPublisher* GetGroupPublisher() const { return _publisher.Get(); }

private:
   int32_t _id;
   MetadataList _counters;
   Ref<GroupPublisher> _publisher;
};

// A counter of the tree. Plain pointers: the group record owns both.
class CounterNode : public ObjectImpl {
public:
   CounterNode(Metadata* metadata, RegistryPublisher* publisher)
      : _metadata(metadata), _publisher(publisher) {}

   Metadata* GetMetadata() const { return _metadata; }
   RegistryPublisher* GetPublisher() const { return _publisher; }

private:
   Metadata* _metadata;
   RegistryPublisher* _publisher;
};

using CounterTree = std::map<std::string, Ref<CounterNode>>;

class RegistryImpl : public Registry, public System::RWLockableObjectImpl {
public:
   RegistryImpl();
   ~RegistryImpl() override;

   void RegisterCounter(Metadata* metadata, CounterSource* source,
                        Ref<RegistryItem>& item) override;
   void RegisterGroup(const MetadataList& counters, GroupPublisher* publisher,
                      Ref<RegistryItem>& item) override;
   int32_t List(const std::string& path, std::vector<std::string>& names) override;
   void CreateNamesQuery(const std::vector<std::string>& names, Ref<Query>& query) override;
   void CreateRegexQuery(const std::string& pattern, bool caseSensitive,
                         Ref<Query>& query) override;

   // " Publisher = { ... } CounterTree = { ... } Queries = { ... }" after
   // the object's text.
   std::string ToString() const override;

   // Removes a group's counters; NotFoundException for an unknown id.
   void UnregisterGroup(int32_t id);
   // Unlists a query; the caller holds the lock exclusively.
   void RemoveQuery(QueryImpl* query);

   // The calling thread's hold of the registry lock.
   bool IsReadLocked() { return IsLockedShared(); }
   bool IsWriteLocked() { return IsLockedExclusive(); }

   class RegistryItemImpl : public RegistryItem, public ObjectImpl {
   public:
      RegistryItemImpl(int32_t id, RegistryImpl* registry) : _id(id), _registry(registry) {}
      // An item released before Unregister unregisters its group.
      ~RegistryItemImpl() override;

      void Unregister() override;

   private:
      int32_t _id;
      Ref<RegistryImpl> _registry;
      std::atomic<bool> _unregistered{false};
   };

private:
   // The checks of RegisterGroup; the caller holds the lock exclusively.
   void ValidateNewCounters(const MetadataList& counters);
   // Puts the group's counters into the tree and tells the queries.
   void AddCounters(RegistryPublisher* publisher, const MetadataList& counters);
   // Tells the queries, then takes the group's counters out of the tree.
   void RemoveCounters(RegistryPublisher* publisher, const MetadataList& counters);
   // Lists a new query and binds it to the tree; the caller holds the lock
   // exclusively.
   void AddQuery(QueryImpl* query);

   int32_t _nextGroupId = 0;
   std::map<int32_t, Ref<RegistryPublisher>> _groups;
   CounterTree _counterTree;
   std::vector<QueryImpl*> _queries;  // each query unlists itself
};

}  // namespace Fundix::PerfCounter
