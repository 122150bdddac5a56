// PLACEHOLDER(Check tool: check runner) stands for the CheckRunner that
// fans the selected hosts out on the thread pool and waits for their
// results, which is not built yet.
#pragma once

#include <string>

#include "fundix/main/logger.h"
#include "trevalo/hostInfo.h"
#include "trevalo/rawHostResult.h"

namespace Trevalo {

class CheckRunner {
public:
   CheckRunner(const Fundix::Ref<Fundix::Service::Logger>& logger, const HostList& hosts,
               const char* outputDir);
   CheckRunner(const CheckRunner&) = delete;
   CheckRunner& operator=(const CheckRunner&) = delete;

   // Returns when every host has its result; throws "Output directory
   // doesn't exist." when outputDir is not a directory.
   void Run();

   // One entry per host, in the order the hosts finished; read after Run.
   const RawHostResultList& GetResults() const { return _results; }

private:
   Fundix::Ref<Fundix::Service::Logger> _logger;
   HostList _hosts;
   std::string _outputDir;
   RawHostResultList _results;
};

}  // namespace Trevalo
