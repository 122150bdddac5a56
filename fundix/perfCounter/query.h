// Standing selections of registered counters that can be evaluated again
// and again: every counter whose name matches a regular expression, or the
// counters of a list of names. The selection is worked out on the first
// evaluation and again only after the registry has changed.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "fundix/main/object.h"
#include "fundix/perfCounter/metadata.h"

namespace Fundix::PerfCounter {

// One selected counter at evaluation time. It keeps its Metadata, so it
// stays valid after the counter has been unregistered.
class QueryResult : public ObjectImpl {
public:
   QueryResult(Metadata* metadata, CounterValue value) : _metadata(metadata), _value(value) {}

   // Null when the query's INCLUDE_METADATA option was off.
   Metadata* GetMetadata() const { return _metadata.Get(); }
   const CounterValue& GetValue() const { return _value; }

   // "{ <object> _metadata(<metadata>), _value(<value or NaN>) }"
   std::string ToString() const override;

private:
   Ref<Metadata> _metadata;
   CounterValue _value;
};

using QueryResultMap = std::map<std::string, Ref<QueryResult>>;

class Query : public virtual Object {
public:
   // Options, both on by default.
   static constexpr int32_t INCLUDE_METADATA = 0;  // results hold their Metadata
   static constexpr int32_t INCLUDE_VALUES = 1;    // results hold values read now

   // Another option throws InvalidArgumentException.
   virtual bool GetOption(int32_t option) = 0;
   virtual void SetOption(int32_t option, bool value) = 0;
   // Adds one result per selected counter, keyed by the counter's name
   // (an entry already in the map stays), and returns how many were made.
   // One query is executed by one thread at a time; never on a thread that
   // holds the registry exclusively.
   virtual int32_t Execute(QueryResultMap& results) = 0;
};

}  // namespace Fundix::PerfCounter
