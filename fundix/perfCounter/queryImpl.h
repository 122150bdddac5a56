// The query machinery. A query moves through four states: UNINITIALIZED
// (made, not yet listed by the registry), INITIALIZED (bound to the
// registry's counter tree), MATCHED (its counters selected) and COMPILED
// (its counters grouped by publisher). Execute brings it to COMPILED and
// evaluates it; a registry change sends it back to INITIALIZED.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/regex.hpp>

#include "fundix/perfCounter/query.h"
#include "fundix/perfCounter/registryImpl.h"

namespace Fundix::PerfCounter {

using CounterSelection = std::set<Ref<CounterNode>>;  // by node address

class QueryImpl : public virtual Query, public ObjectImpl {
public:
   static constexpr int32_t UNINITIALIZED = 0;
   static constexpr int32_t INITIALIZED = 1;
   static constexpr int32_t MATCHED = 2;
   static constexpr int32_t COMPILED = 3;

   bool GetOption(int32_t option) override;
   void SetOption(int32_t option, bool value) override;
   int32_t Execute(QueryResultMap& results) override;

   int32_t GetState() const { return _state; }

   // The steps of the state machine. Each needs the registry lock: shared
   // or exclusive, exclusive for Initialize and the notifications.
   void Initialize(const CounterTree* counterTree);
   void Uninitialize();
   void ResetSelection();
   void Match();
   void Compile();
   int32_t Evaluate(QueryResultMap& results);
   void OnCountersAdded(RegistryPublisher* publisher, const std::vector<CounterNode*>& nodes);
   void OnCountersRemoved(RegistryPublisher* publisher);

protected:
   explicit QueryImpl(RegistryImpl* registry) : _registry(registry) {}
   ~QueryImpl() override;

   // Inserts the counters of the tree that this query selects; returns how
   // many names matched.
   virtual int32_t SelectCounters(const CounterTree& counterTree,
                                  CounterSelection& selection) = 0;

   // Leaves the registry's list. The most derived destructor calls it first,
   // while the object is still whole for the registry's other threads.
   void Unlist();

private:
   Ref<RegistryImpl> _registry;
   const CounterTree* _counterTree = nullptr;  // the registry's; not owned
   CounterSelection _selected;
   std::map<int32_t, std::vector<Ref<CounterNode>>> _groups;
   // Atomic: the destructor reads it before it takes the registry's lock,
   // while the registry may be resetting the selection.
   std::atomic<int32_t> _state{UNINITIALIZED};
   bool _includeMetadata = true;
   bool _includeValues = true;
};

// Selects every counter whose name contains a match of a Perl-style regular
// expression (anchored only by its own "^" and "$").
class RegexQueryImpl final : public QueryImpl {
public:
   // An invalid pattern throws boost::regex_error.
   RegexQueryImpl(RegistryImpl* registry, const std::string& pattern, bool caseSensitive);
   ~RegexQueryImpl() override;

protected:
   int32_t SelectCounters(const CounterTree& counterTree, CounterSelection& selection) override;

private:
   boost::regex _regex;
};

// Selects the counters of the given names; names not registered are
// skipped until they are.
class NamesQueryImpl final : public QueryImpl {
public:
   NamesQueryImpl(RegistryImpl* registry, const std::vector<std::string>& names)
      : QueryImpl(registry), _names(names) {}
   ~NamesQueryImpl() override;

protected:
   int32_t SelectCounters(const CounterTree& counterTree, CounterSelection& selection) override;

private:
   std::vector<std::string> _names;
};

}  // namespace Fundix::PerfCounter
