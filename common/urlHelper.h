// The process-wide knowledge with which Url (common/qorUrl.h) names a local
// path: the datastore path prefixes, the prefixes that are no datastores
// even where they look like one, the patterns of datastore volume paths, and
// the identity (address or name) of the local host in "netfs://" URLs of
// local files. One reader-writer lock guards them all: the setters take it
// exclusive, Url's readers shared through SharedHold.
//
// Table entries are directory texts, trimmed of blanks, carriage returns,
// line feeds and tabs and ending in one "/", so "/foo" is stored as "/foo/"
// and matches "/foo/x" but neither "/foo" nor "/fooA". An entry that is
// empty, or blank, is stored empty and matches nothing. Prefixes compare
// bytes, case-sensitively.
#pragma once

#include <boost/regex.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "fundix/main/lockable.h"
#include "fundix/perfCounter/rwHold.h"
#include "public/fundix/common.h"
#include "public/morvik/array.h"

namespace Jex::Host {
class FileSystemMountInfo;
class DatastoreMount;
}  // namespace Jex::Host

class UrlHelper {
public:
   // Makes a new lock and drops the one held before. Every operation that
   // takes the lock makes it on first use when this has not run, so it is
   // meant for start-up only: holders of the old lock no longer exclude
   // those of the new one.
   static bool CreateLock();

   // Stores ip as given. An empty ip stands for this machine: the lower-cased
   // canonical name of its host name, or the name itself when the lookup
   // finds none. When no name can be had, a warning is logged and the
   // identity stays as it was.
   static void SetLocalIP(const std::string& ip);
   // SetLocalIP(""); always true.
   static bool InitLocalIP();

   // Replaces the pattern list (copies share the compiled patterns).
   static void SetDatastorePatterns(const std::vector<boost::regex>& patterns);
   // Installs the three built-in patterns, in order.
   static void SetDefaultDatastorePatterns();
   // The built-in patterns, compiled once: a path that begins with a volume
   // directory named by 8-8-4-12 hexadecimal digits, by 8-8 hexadecimal
   // digits, or by 1 to 8 letters or digits, ":", and 16-16 hexadecimal
   // digits, where the directory ends the path or is followed by "/".
   static const std::vector<boost::regex>& DefaultDatastorePatterns();

   // Replaces the non-datastore table with the entries, normalised.
   static void SetNonDatastores(const std::vector<std::string>& entries);
   // Replaces the non-datastore table with the mount paths of the host's
   // file-system mounts, less those whose volume is a Quenfs, NAS or local
   // file-system volume (or derives from one) or whose volume type is
   // "pendry". Null empties the table. A mount without a path throws
   // Fundix::NotInitializedException ("Not initialized") before the table
   // is touched.
   static void SetNonDatastoresFromMounts(
       Morvik::DataArray<Jex::Host::FileSystemMountInfo>* mounts);
   // Replaces the datastore table with the mount paths of the records, less
   // those without datastore information or with a local datastore's. Null
   // keeps the table as it is. A record without a mount path throws
   // Fundix::NotInitializedException ("Not initialized") after the table
   // was emptied: it keeps the entries of the records before it.
   static void SetDatastores(Morvik::DataArray<Jex::Host::DatastoreMount>* records);

   // Readers: the caller holds the lock (shared or exclusive).
   static std::string GetLocalIP();
   // Whether the path starts with a non-empty entry of the table.
   static bool IsDatastore(const std::string& path);
   static bool IsNonDatastore(const std::string& path);
   // Whether any pattern is found in the path (a search, not a whole match).
   static bool MatchesDatastorePattern(const std::string& path);

   // The built-in self-test: 97 fixed cases of the URL conversion and the
   // tables, each failure logged as "Test <label> failed", then a verdict
   // line. It changes the tables and the identity and leaves them changed,
   // some of them without the lock: no other thread may use them meanwhile.
   static void UnitTestURL();
   // Logs a failed case and counts it; the count is never reset.
   static void ReportTestResult(const std::string& label, bool passed);

   // Holds the tables' lock for a scope (shared or exclusive), keeping the
   // lock object alive.
   template <class Hold>
   class TableHold {
   public:
      TableHold() : _lock(Lock()), _hold(_lock.Get()) {}

   private:
      Fundix::Ref<Fundix::System::RWLockableObject> _lock;
      Hold _hold;
   };
   using SharedHold = TableHold<Fundix::PerfCounter::SharedHold>;
   using ExclusiveHold = TableHold<Fundix::PerfCounter::ExclusiveHold>;

private:
   // The lock of the moment, made on first use.
   static Fundix::Ref<Fundix::System::RWLockableObject> Lock();
};
