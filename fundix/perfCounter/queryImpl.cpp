/*
 * Turns a selection of registered counters into results, in steps that run under the registry's
 * lock. Execute selects and groups the counters when that is still to be done, then asks each
 * group's publisher once for the values of its counters. Registry changes clear the selection, and
 * the next Execute works it out again. The regex and names queries differ just in how they pick
 * nodes from the counter tree.
 */
#include "fundix/perfCounter/queryImpl.h"

#include "fundix/main/exception.h"
#include "fundix/perfCounter/rwHold.h"

namespace Fundix::PerfCounter {

std::string QueryResult::ToString() const {
   std::string text = "{ " + ObjectImpl::ToString() + " _metadata(";
   text += _metadata.IsNull() ? std::string("null") : _metadata->ToString();
   text += "), _value(";
   text += _value.valid ? std::to_string(_value.value) : std::string("NaN");
   text += ") }";
   return text;
}

// The derived queries have unlisted themselves by now, so this call finds UNINITIALIZED and
// returns.
QueryImpl::~QueryImpl() { Unlist(); }

void QueryImpl::Unlist() {
   if (_state == UNINITIALIZED) {
      return;
   }
   // Keeps out registry changes, which notify the listed queries, while this one leaves.
   ExclusiveHold hold(_registry.Get());
   Uninitialize();
   _registry->RemoveQuery(this);
}

bool QueryImpl::GetOption(int32_t option) {
   SharedHold hold(_registry.Get());
   switch (option) {
      case INCLUDE_METADATA:
         return _includeMetadata;
      case INCLUDE_VALUES:
         return _includeValues;
      default:
         throw InvalidArgumentException();
   }
}

void QueryImpl::SetOption(int32_t option, bool value) {
   SharedHold hold(_registry.Get());
   switch (option) {
      case INCLUDE_METADATA:
         _includeMetadata = value;
         break;
      case INCLUDE_VALUES:
         _includeValues = value;
         break;
      default:
         throw InvalidArgumentException();
   }
}

int32_t QueryImpl::Execute(QueryResultMap& results) {
   SharedHold hold(_registry.Get());
   // Each state enters where its work is still to be done: INITIALIZED matches and compiles,
   // MATCHED compiles, COMPILED goes straight to the evaluation. An unlisted query throws before
   // results is touched.
   switch (_state) {
      case UNINITIALIZED:
         throw InvalidStateException();
      case INITIALIZED:
         Match();
         [[fallthrough]];
      case MATCHED:
         Compile();
         break;
      default:
         break;
   }
   FUNDIX_ASSERT(_state == COMPILED);
   return Evaluate(results);
}

void QueryImpl::Initialize(const CounterTree* counterTree) {
   FUNDIX_ASSERT(_registry->IsWriteLocked());
   if (_state != UNINITIALIZED) {
      throw InvalidStateException();
   }
   _counterTree = counterTree;
   _state = INITIALIZED;
}

void QueryImpl::Uninitialize() {
   FUNDIX_ASSERT(_registry->IsReadLocked() || _registry->IsWriteLocked());
   if (_state != UNINITIALIZED) {
      ResetSelection();
      _counterTree = nullptr;
      _state = UNINITIALIZED;
   }
}

void QueryImpl::ResetSelection() {
   FUNDIX_ASSERT(_registry->IsReadLocked() || _registry->IsWriteLocked());
   if (_state == UNINITIALIZED) {
      throw InvalidStateException();
   }
   _selected.clear();
   _groups.clear();
   _state = INITIALIZED;
}

void QueryImpl::Match() {
   FUNDIX_ASSERT(_registry->IsReadLocked() || _registry->IsWriteLocked());
   if (_state != INITIALIZED) {
      throw InvalidStateException();
   }
   SelectCounters(*_counterTree, _selected);
   // Set last, so a throw during the selection leaves INITIALIZED and the next Execute matches
   // again.
   _state = MATCHED;
}

void QueryImpl::Compile() {
   FUNDIX_ASSERT(_registry->IsReadLocked() || _registry->IsWriteLocked());
   if (_state != MATCHED) {
      throw InvalidStateException();
   }
   for (const Ref<CounterNode>& node : _selected) {
      // Two selected counters of one publisher and one of another give two groups, of 2 and 1
      // nodes. Within a group the nodes keep the order of _selected, which is by address and not
      // by name.
      _groups[node->GetPublisher()->GetId()].push_back(node);
   }
   _state = COMPILED;
}

int32_t QueryImpl::Evaluate(QueryResultMap& results) {
   FUNDIX_ASSERT(_registry->IsReadLocked() || _registry->IsWriteLocked());
   if (_state != COMPILED) {
      throw InvalidStateException();
   }
   int32_t count = 0;
   MetadataList metadata;
   CounterValueList values;
   for (const auto& [id, nodes] : _groups) {
      const Ref<CounterNode>& firstNode = nodes.front();
      Ref<GroupPublisher> publisher(firstNode->GetPublisher()->GetGroupPublisher());
      metadata.clear();
      values.clear();
      for (const Ref<CounterNode>& node : nodes) {
         FUNDIX_ASSERT(node->GetPublisher() == firstNode->GetPublisher());
         metadata.emplace_back(node->GetMetadata());
      }
      if (_includeValues) {
         // An exclusive hold is accepted for an evaluation without values, but not for one that
         // calls publishers.
         FUNDIX_ASSERT(!_registry->IsWriteLocked());
         // A throw here leaves the results of the groups already evaluated in the map.
         publisher->Publish(metadata, values);
      } else {
         // Stand-by values marked invalid, one per counter, so that the loop below still makes a
         // result for each.
         values.assign(metadata.size(), CounterValue{});
      }
      // Values belong to counters by position. A publisher that returns 2 values for 3 counters
      // yields 2 results.
      for (size_t i = 0; i < metadata.size() && i < values.size(); ++i) {
         const std::string& name = metadata[i]->GetName();
         auto it = results.lower_bound(name);
         if (it == results.end() || it->first != name) {
            results.emplace_hint(
               it, name,
               new QueryResult(_includeMetadata ? metadata[i].Get() : nullptr, values[i]));
         }
         // Counts an entry that was already in the map too: a second run into the same map returns
         // the same number.
         ++count;
      }
   }
   return count;
}

void QueryImpl::OnCountersAdded(RegistryPublisher*, const std::vector<CounterNode*>&) {
   FUNDIX_ASSERT(_state != UNINITIALIZED);
   // The arguments are not looked at: any change resets the selection, even one that this query
   // would not match.
   ResetSelection();
}

void QueryImpl::OnCountersRemoved(RegistryPublisher*) {
   FUNDIX_ASSERT(_state != UNINITIALIZED);
   ResetSelection();
}

// When the pattern is invalid, the base destructor still runs, but finds the query unlisted and
// leaves the registry alone.
RegexQueryImpl::RegexQueryImpl(RegistryImpl* registry, const std::string& pattern,
                               bool caseSensitive)
   : QueryImpl(registry),
     _regex(pattern,
            caseSensitive ? boost::regex::perl : boost::regex::perl | boost::regex::icase) {}

RegexQueryImpl::~RegexQueryImpl() { Unlist(); }

int32_t RegexQueryImpl::SelectCounters(const CounterTree& counterTree,
                                       CounterSelection& selection) {
   int32_t count = 0;
   for (const auto& [name, node] : counterTree) {
      if (boost::regex_search(name, _regex)) {
         selection.insert(node);
         ++count;
      }
   }
   return count;
}

NamesQueryImpl::~NamesQueryImpl() { Unlist(); }

int32_t NamesQueryImpl::SelectCounters(const CounterTree& counterTree,
                                       CounterSelection& selection) {
   if (_names.empty()) {
      return 0;
   }
   int32_t count = 0;
   for (const std::string& name : _names) {
      auto it = counterTree.find(name);
      if (it != counterTree.end()) {
         selection.insert(it->second);
         // Counts names, not nodes: "/A/x" given twice returns 2 with one node selected.
         ++count;
      }
   }
   return count;
}

}  // namespace Fundix::PerfCounter
