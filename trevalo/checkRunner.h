// Check mode's fan-out: one work item per selected host on the application's
// thread pool, and a wait on the main thread until every host has reported.
#pragma once

#include <cstdint>
#include <string>

#include "fundix/main/logger.h"
#include "fundix/system/condition.h"
#include "fundix/system/mutex.h"
#include "trevalo/hostCheck.h"
#include "trevalo/hostFileNames.h"
#include "trevalo/hostInfo.h"
#include "trevalo/rawHostResult.h"

namespace Trevalo {

class CheckRunner {
public:
   // Copies the logger reference, the host list and the directory. Hosts
   // are checked by the per-host worker.
   CheckRunner(const Fundix::Ref<Fundix::Service::Logger>& logger, const HostList& hosts,
               const char* outputDir);
   // The same with the checks made by checkFactory.
   CheckRunner(const Fundix::Ref<Fundix::Service::Logger>& logger, const HostList& hosts,
               const char* outputDir, const HostCheckFactory& checkFactory);
   CheckRunner(const CheckRunner&) = delete;
   CheckRunner& operator=(const CheckRunner&) = delete;

   // Checks every host in parallel and returns once each has recorded its
   // result, failed or not. Throws "Output directory doesn't exist." (a
   // Fundix::Exception) before any host is contacted when the output
   // directory is missing or not a directory. Runs once.
   void Run();

   // One result per host in the order the checks ended; read after Run.
   const RawHostResultList& GetResults() const { return _results; }

private:
   friend void CheckHostWorkItem(CheckRunner* runner, const Fundix::Ref<HostInfo>& host);

   // Runs the host's check; the local result path, or the empty text when
   // the check failed in any way. Never throws.
   std::string CheckHost(const Fundix::Ref<HostInfo>& host);
   // Appends the result and wakes the waiting Run.
   void Record(const Fundix::Ref<RawHostResult>& result);
   // The caller holds _mutex.
   void WaitForFinished(uint32_t queued);

   Fundix::Ref<Fundix::Service::Logger> _logger;
   HostList _hosts;
   // The hosts' base names in the output directory, as the report names them.
   const HostFileNameMap _fileNames;
   std::string _outputDir;
   HostCheckFactory _checkFactory;
   Fundix::Ref<Fundix::System::Mutex> _mutex;
   // Signalled once by every finished work item.
   Fundix::Ref<Fundix::System::Condition> _condition;
   // Guarded by _mutex.
   uint32_t _finishedCount = 0;
   RawHostResultList _results;
};

// The body of a host's work item, on a pool thread: checks the host and
// records exactly one RawHostResult for it.
void CheckHostWorkItem(CheckRunner* runner, const Fundix::Ref<HostInfo>& host);

}  // namespace Trevalo
