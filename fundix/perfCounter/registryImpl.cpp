#include "fundix/perfCounter/registryImpl.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <sstream>

#include "fundix/main/exception.h"
#include "fundix/main/noDestructor.h"
#include "fundix/perfCounter/perfLog.h"
#include "fundix/perfCounter/queryImpl.h"
#include "fundix/perfCounter/rwHold.h"
#include "fundix/perfCounter/singleGroupPublisher.h"

namespace Fundix::PerfCounter {

namespace {

// Policy 2: a waiting writer holds new readers back.
constexpr int32_t kRegistryLockPolicy = 2;

bool IsValidCounterName(const std::string& name) {
   return !name.empty() && name.front() == '/' && name.back() != '/' &&
          name.find("//") == std::string::npos;
}

}  // namespace

Registry* GetRegistry() {
   static NoDestructor<Ref<RegistryImpl>> registry(new RegistryImpl());
   return registry->Get();
}

RegistryImpl::RegistryImpl() : RWLockableObjectImpl(kRegistryLockPolicy) {}

RegistryImpl::~RegistryImpl() {
   if (!_queries.empty()) {
      LogRegistry(LogLevel::Warning, "Destruction: Queries are still registered -- " +
                                        std::to_string(_queries.size()) + " queries.");
   }
   if (!_counterTree.empty()) {
      LogRegistry(LogLevel::Warning, "Destruction: Counters are still registered -- " +
                                        std::to_string(_counterTree.size()) + " counters.");
   }
}

void RegistryImpl::RegisterCounter(Metadata* metadata, CounterSource* source,
                                   Ref<RegistryItem>& item) {
   Ref<SingleGroupPublisher> publisher(new SingleGroupPublisher(metadata, source));
   RegisterGroup(MetadataList{Ref<Metadata>(metadata)}, publisher.Get(), item);
}

void RegistryImpl::RegisterGroup(const MetadataList& counters, GroupPublisher* publisher,
                                 Ref<RegistryItem>& item) {
   Ref<RegistryItem> made;
   {
      ExclusiveHold hold(this);
      ValidateNewCounters(counters);
      int32_t id = _nextGroupId++;
      Ref<RegistryPublisher> record(new RegistryPublisher(id, counters, publisher));
      _groups.emplace(id, record);
      AddCounters(record.Get(), counters);
      made = new RegistryItemImpl(id, this);
   }
   // Outside the lock: the item it replaces may unregister its own group.
   item = std::move(made);
}

void RegistryImpl::UnregisterGroup(int32_t id) {
   Ref<RegistryPublisher> record;
   {
      ExclusiveHold hold(this);
      auto it = _groups.find(id);
      if (it == _groups.end()) {
         throw NotFoundException("UnregisterGroup: id = " + std::to_string(id));
      }
      RemoveCounters(it->second.Get(), it->second->GetCounters());
      record = std::move(it->second);
      _groups.erase(it);
   }
   // The group's publisher and Metadata go outside the lock: a publisher's
   // destructor may reach the registry again.
}

void RegistryImpl::ValidateNewCounters(const MetadataList& counters) {
   FUNDIX_ASSERT(this->IsWriteLocked());
   std::set<std::string_view> seen;
   for (const Ref<Metadata>& counter : counters) {
      const std::string& name = counter->GetName();
      if (!IsValidCounterName(name)) {
         throw InvalidArgumentException(name);
      }
      if (!seen.insert(name).second) {
         LogRegistry(LogLevel::Warning, "ValidateNewCounters: Counter " + name + " added twice.");
         throw AlreadyExistsException();
      }
      if (_counterTree.count(name) != 0) {
         LogRegistry(LogLevel::Warning, "ValidateNewCounters: Counter " + name + " exists.");
         throw AlreadyExistsException();
      }
   }
}

void RegistryImpl::AddCounters(RegistryPublisher* publisher, const MetadataList& counters) {
   FUNDIX_ASSERT(this->IsWriteLocked());
   std::vector<CounterNode*> nodes;
   nodes.reserve(counters.size());
   for (const Ref<Metadata>& counter : counters) {
      Ref<CounterNode> node(new CounterNode(counter.Get(), publisher));
      nodes.push_back(node.Get());
      _counterTree.emplace(counter->GetName(), std::move(node));
   }
   for (QueryImpl* query : _queries) {
      query->OnCountersAdded(publisher, nodes);
   }
}

void RegistryImpl::RemoveCounters(RegistryPublisher* publisher, const MetadataList& counters) {
   FUNDIX_ASSERT(this->IsWriteLocked());
   for (QueryImpl* query : _queries) {
      query->OnCountersRemoved(publisher);
   }
   for (const Ref<Metadata>& counter : counters) {
      _counterTree.erase(counter->GetName());
   }
}

int32_t RegistryImpl::List(const std::string& path, std::vector<std::string>& names) {
   SharedHold hold(this);
   if (path.empty() || path.back() != '/') {
      if (_counterTree.count(path) == 0) {
         return 0;
      }
      names.push_back(path);
      return 1;
   }
   std::vector<std::string> found;
   for (auto it = _counterTree.lower_bound(path);
        it != _counterTree.end() && it->first.compare(0, path.size(), path) == 0; ++it) {
      const std::string& name = it->first;
      size_t slash = name.find('/', path.size());
      found.push_back(slash == std::string::npos ? name : name.substr(0, slash + 1));
   }
   std::sort(found.begin(), found.end());
   found.erase(std::unique(found.begin(), found.end()), found.end());
   names.insert(names.end(), found.begin(), found.end());
   return static_cast<int32_t>(found.size());
}

void RegistryImpl::AddQuery(QueryImpl* query) {
   FUNDIX_ASSERT(this->IsWriteLocked());
   _queries.push_back(query);
   query->Initialize(&_counterTree);
}

void RegistryImpl::CreateNamesQuery(const std::vector<std::string>& names, Ref<Query>& query) {
   Ref<Query> made;
   {
      ExclusiveHold hold(this);
      Ref<NamesQueryImpl> impl(new NamesQueryImpl(this, names));
      AddQuery(impl.Get());
      made = std::move(impl);
   }
   // Outside the lock: the query it replaces unlists itself.
   query = std::move(made);
}

void RegistryImpl::CreateRegexQuery(const std::string& pattern, bool caseSensitive,
                                    Ref<Query>& query) {
   Ref<Query> made;
   {
      ExclusiveHold hold(this);
      Ref<RegexQueryImpl> impl(new RegexQueryImpl(this, pattern, caseSensitive));
      AddQuery(impl.Get());
      made = std::move(impl);
   }
   query = std::move(made);
}

void RegistryImpl::RemoveQuery(QueryImpl* query) {
   FUNDIX_ASSERT(this->IsWriteLocked());
   auto it = std::find(_queries.begin(), _queries.end(), query);
   if (it != _queries.end()) {
      _queries.erase(it);
   }
}

std::string RegistryImpl::ToString() const {
   // The lock operations change the lock, not the registry.
   RegistryImpl* self = const_cast<RegistryImpl*>(this);
   SharedHold hold(self);
   std::ostringstream out;
   out << ObjectImpl::ToString() << " Publisher = { ";
   const char* separator = "";
   for (const auto& [id, record] : _groups) {
      out << separator << record->ToString();
      separator = ", ";
   }
   out << "} CounterTree = { ";
   separator = "";
   for (const auto& [name, node] : _counterTree) {
      out << separator << "{" << name << " => " << static_cast<const void*>(node->GetMetadata())
          << "}";
      separator = ", ";
   }
   out << "} Queries = { ";
   separator = "";
   for (const QueryImpl* query : _queries) {
      out << separator << query->ToString();
      separator = ", ";
   }
   out << "}";
   return out.str();
}

RegistryImpl::RegistryItemImpl::~RegistryItemImpl() {
   if (!_unregistered.exchange(true)) {
      try {
         _registry->UnregisterGroup(_id);
      } catch (const Exception&) {
         // The group is gone already; nothing is left to remove.
      }
   }
}

void RegistryImpl::RegistryItemImpl::Unregister() {
   if (!_unregistered.exchange(true)) {
      _registry->UnregisterGroup(_id);
   }
}

}  // namespace Fundix::PerfCounter
