#include "trevalo/checkRunnerPlaceholder.h"

#include "fundix/main/exception.h"
#include "fundix/system/file.h"
#include "fundix/system/systemFactory.h"

namespace Trevalo {

CheckRunner::CheckRunner(const Fundix::Ref<Fundix::Service::Logger>& logger, const HostList& hosts,
                         const char* outputDir)
    : _logger(logger), _hosts(hosts), _outputDir(outputDir) {}

void CheckRunner::Run() {
   Fundix::Ref<Fundix::System::File> directory;
   Fundix::System::GetSystemFactory()->CreateFile(_outputDir, directory);
   if (!directory->IsDirectory()) {
      throw Fundix::Exception("Output directory doesn't exist.");
   }
   // PLACEHOLDER(Check tool: check runner): no per-host worker yet, so every
   // host is recorded as a failed check.
   for (const Fundix::Ref<HostInfo>& host : _hosts) {
      Fundix::Ref<RawHostResult> result = new RawHostResult();
      result->host = host;
      result->scanTime = Fundix::System::DateTime::LocalNow();
      _results.push_back(result);
   }
}

}  // namespace Trevalo
