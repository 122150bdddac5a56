// The process-wide directory of published performance counters. Producers
// register groups of counters (their Metadata) with a GroupPublisher that
// reports the current values on request; the registry keeps the counters
// in a tree ordered by name ("/ThreadPool/Fundix/RunningThreads/total"),
// lists it by path and makes queries that follow it as groups come and go.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fundix/perfCounter/metadata.h"
#include "public/fundix/common.h"

namespace Fundix::PerfCounter {

class Query;

// Reports the values of a registered group. Called while the registry's
// lock is held: it may take only its own locks and never calls back into
// the registry.
class GroupPublisher : public virtual Object {
public:
   // Appends one value per requested counter, in the requested order.
   virtual void Publish(const MetadataList& counters, CounterValueList& values) = 0;
};

// The producer side of a single registered counter.
class CounterSource : public virtual Object {
public:
   virtual CounterValue GetValue(const Metadata* metadata) = 0;
};

// The handle of a registered group. Unregister (or releasing the last
// reference) removes the group's counters.
class RegistryItem : public virtual Object {
public:
   // Later calls do nothing.
   virtual void Unregister() = 0;
};

class Registry : public virtual Object {
public:
   // Registers one counter whose value comes from source.
   virtual void RegisterCounter(Metadata* metadata, CounterSource* source,
                                Ref<RegistryItem>& item) = 0;
   // Names begin with "/", do not end with "/" and contain no "//"; none may
   // be registered already nor appear twice. Invalid names throw
   // InvalidArgumentException, taken ones AlreadyExistsException; then
   // nothing is registered.
   virtual void RegisterGroup(const MetadataList& counters, GroupPublisher* publisher,
                              Ref<RegistryItem>& item) = 0;
   // A path ending with "/" lists the next level below it: sub-paths (with
   // their "/") and counters, distinct, in byte-wise order. Another path
   // lists itself when it names a counter. Returns the number appended.
   virtual int32_t List(const std::string& path, std::vector<std::string>& names) = 0;
   // A query for the counters of these exact names.
   virtual void CreateNamesQuery(const std::vector<std::string>& names, Ref<Query>& query) = 0;
   // A query for the counters whose names contain a match of the Perl-style
   // pattern; an invalid pattern throws boost::regex_error.
   virtual void CreateRegexQuery(const std::string& pattern, bool caseSensitive,
                                 Ref<Query>& query) = 0;
};

// The process-wide registry, made on first use and never destroyed. The
// pointer carries no new reference.
Registry* GetRegistry();

}  // namespace Fundix::PerfCounter
