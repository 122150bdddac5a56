#include "trevalo/checkRunner.h"

#include <exception>

#include "common/handledException.h"
#include "fundix/main/app.h"
#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/main/lockable.h"
#include "fundix/main/peerText.h"
#include "fundix/system/dateTime.h"
#include "fundix/system/file.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/threadPool.h"

namespace Trevalo {

using Fundix::Service::Level::Info;

CheckRunner::CheckRunner(const Fundix::Ref<Fundix::Service::Logger>& logger, const HostList& hosts,
                         const char* outputDir)
    : CheckRunner(logger, hosts, outputDir, HostCheckFactory(&CreateHostChecker)) {}

CheckRunner::CheckRunner(const Fundix::Ref<Fundix::Service::Logger>& logger, const HostList& hosts,
                         const char* outputDir, const HostCheckFactory& checkFactory)
    : _logger(logger), _hosts(hosts), _fileNames(MakeHostFileNames(hosts)),
      _checkFactory(checkFactory) {
   FUNDIX_ASSERT(outputDir != nullptr);
   FUNDIX_ASSERT(!_checkFactory.IsNull());
   _outputDir = outputDir;
   Fundix::Ref<Fundix::System::SystemFactory> factory = Fundix::System::GetSystemFactory();
   factory->CreateMutex(_mutex);
   factory->CreateCondition(_condition);
}

void CheckRunner::Run() {
   {
      Fundix::Ref<Fundix::System::File> directory;
      Fundix::System::GetSystemFactory()->CreateFile(_outputDir, directory);
      if (!directory->IsDirectory()) {
         throw Fundix::Exception("Output directory doesn't exist.");
      }
   }
   Fundix::Ref<Fundix::System::ThreadPool> pool = Fundix::Service::GetApp()->GetThreadPool();

   // Every item is queued under the lock, so none can record its result
   // before the count it is compared with is final.
   Fundix::System::Locker lock(_mutex.Get());
   _finishedCount = 0;
   uint32_t queued = 0;
   try {
      for (const Fundix::Ref<HostInfo>& host : _hosts) {
         pool->QueueWork(Fundix::System::ThreadPool::WorkFunctor(&CheckHostWorkItem, this, host));
         ++queued;
      }
   } catch (...) {
      // The items already queued use this runner: they must be done before
      // the failure may leave and the runner go away.
      WaitForFinished(queued);
      throw;
   }
   WaitForFinished(queued);
}

void CheckRunner::WaitForFinished(uint32_t queued) {
   // A signal given while this thread is not waiting is not lost: the count
   // is tested under the mutex before every wait.
   while (_finishedCount < queued) {
      _condition->Wait(_mutex.Get());
   }
}

std::string CheckRunner::CheckHost(const Fundix::Ref<HostInfo>& host) {
   // Whatever a check throws ends only that host's check: a host that
   // recorded nothing would keep Run waiting for ever.
   std::string failure;
   try {
      std::unique_ptr<HostCheck> check =
          _checkFactory.Invoke(_logger, host, _outputDir, _fileNames.at(host.Get()));
      check->Check();
      std::string resultPath = check->GetResultPath();
      Fundix::Service::Log1(_logger.Get(), Info, "Done with host %1.", host->name);
      return resultPath;
   } catch (...) {
      HandledException described = DescribeHandledException();
      failure = described.family == HandledException::Family::Unknown
                    ? "an exception of an unknown type"
                    : described.text;
   }
   // The reason may quote what the host sent: held to a few KiB, so that
   // no host's failure can push another's line out of the log.
   Fundix::Service::Log2(_logger.Get(), Info, "Error from host %1: %2", host->name,
                         Fundix::QuotePeerText(failure, Fundix::kQuotedPeerErrorBytes));
   return std::string();
}

void CheckRunner::Record(const Fundix::Ref<RawHostResult>& result) {
   Fundix::System::Locker lock(_mutex.Get());
   _results.push_back(result);
   ++_finishedCount;
   _condition->Signal();
}

void CheckHostWorkItem(CheckRunner* runner, const Fundix::Ref<HostInfo>& host) {
   std::string resultPath = runner->CheckHost(host);
   Fundix::Ref<RawHostResult> result(new RawHostResult);
   result->host = host;
   result->resultPath = std::move(resultPath);
   result->scanTime = Fundix::System::DateTime::LocalNow();
   runner->Record(result);
}

}  // namespace Trevalo
