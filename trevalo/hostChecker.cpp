#include "trevalo/hostChecker.h"

#include <limits.h>

#include <memory>

#include "fundix/main/exception.h"
#include "fundix/main/peerText.h"
#include "fundix/main/printFormatter.h"
#include "idlex/jex/types.h"
#include "lib/string/str.h"
#include "morvik/soapStubAdapter.h"
#include "trevalo/hostCheckSteps.h"

namespace Trevalo {

namespace Level = Fundix::Service::Level;

HostChecker::HostChecker(const Fundix::Ref<Fundix::Service::Logger>& logger,
                         const Fundix::Ref<HostInfo>& host, const std::string& outputDir,
                         const std::string& fileName, HostApiConnector connect)
    : _logger(logger), _host(host), _outputDir(outputDir), _fileName(fileName),
      _connect(connect) {}

HostChecker::~HostChecker() {
   // The Kopi session ends first, while the API session it was opened
   // through is still held.
   _kopiSession.reset();
   _serviceTicket = nullptr;
   _agentManager = nullptr;
   // Not logged out, but closed, also after a failed step: that drops the
   // host's idle connection (the pool would keep it for its idle time) and
   // the ping timer (it would keep the adapter and its ping connection a
   // ping interval longer), so a run holds descriptors for the hosts it
   // checks at once, not for every host it has checked.
   if (_stubAdapter) {
      try {
         _stubAdapter->CloseNow();
      } catch (...) {
         // Nothing of the host's check depends on it any more.
      }
      _stubAdapter = nullptr;
   }
   WipeText(_password);
}

void HostChecker::Check() {
   DecryptPassword();
   Connect();
   UploadAgent();
   RunAgent();
   FetchResults();
}

void HostChecker::ThrowKopiError(const std::string& operation, int32_t code) const {
   throw Fundix::Exception(
       Fundix::Format3("%1 failed. Host %2, error code %3.", operation, _host->name, code));
}

void HostChecker::DecryptPassword() { DecryptHostPassword(*_host, _password); }

void HostChecker::Connect() {
   Fundix::Service::Log2(_logger.Get(), Level::Verbose, "Connecting to host %1 (%2)",
                         _host->name, _host->ipAddress);
   // A port or name that the connections could not take as they stand
   // fails the host before anything is sent to it.
   CheckConnectionFields(*_host);
   _connect(_logger, *_host, _password, _stubAdapter, _agentManager, _serviceTicket);
   // The session id goes into a line of the authd dialogue: a line break
   // or another control character in it would add lines of the host's
   // choosing.
   const std::string& sessionId = _serviceTicket->GetSessionId();
   if (Str_HoldsAsciiControl(sessionId.data(), sessionId.size())) {
      throw Fundix::Exception(Fundix::Format1(
          "Host %1: the file-service ticket's session id holds control characters.", _host->name));
   }
}

void HostChecker::UploadAgent() {
   std::string upgradeFolder;
   try {
      upgradeFolder = _agentManager->PrepareToUpgrade();
   } catch (const Fundix::Exception&) {
      Fundix::Service::Log1(_logger.Get(), Level::Warning, "PrepareToUpgrade failed on host %1",
                            _host->name);
      throw;
   }
   Fundix::Service::Log2(_logger.Get(), Level::Verbose, "Host %1 has result in %2", _host->name,
                         Fundix::QuotePeerText(upgradeFolder));
   // A folder no path can hold is no folder: it never reaches the Kopi
   // copies (the paths made of it would be longer still).
   if (upgradeFolder.size() >= PATH_MAX) {
      throw Fundix::Exception(Fundix::Format3(
          "Host %1: the upgrade folder it named is %2 bytes long, longer than any path (at most %3 "
          "bytes).",
          _host->name, static_cast<unsigned long long>(upgradeFolder.size()), PATH_MAX - 1));
   }
   // The agent's remote paths are made from the folder: an empty one would
   // put it at "/upgrade", a relative one wherever the host's service runs.
   if (upgradeFolder.empty() || upgradeFolder[0] != '/') {
      throw Fundix::Exception(Fundix::Format1(
          "Host %1: the upgrade folder it named is not an absolute path.", _host->name));
   }
   _kopiSession = OpenKopiSession(*_host, _serviceTicket->GetSessionId(), &_cancelFlag);
   int32_t result = PutAgent(_kopiSession.get(), upgradeFolder);
   if (result != 0) {
      ThrowKopiError("Kopi_PutFile", result);
   }
}

void HostChecker::RunAgent() {
   try {
      _agentManager->Upgrade(Morvik::Optional<std::string>(), Morvik::Optional<std::string>());
   } catch (const Fundix::Exception&) {
      Fundix::Service::Log1(_logger.Get(), Level::Warning,
                            "There was an error running the agent on host %1", _host->name);
      throw;
   }
}

void HostChecker::FetchResults() {
   std::string localPath;
   int32_t result = FetchResultFile(_kopiSession.get(), _logger, _outputDir, _fileName, localPath);
   if (result != 0) {
      ThrowKopiError("Kopi_GetFile", result);
   }
   _resultPath = localPath;
}

std::unique_ptr<HostCheck> CreateHostChecker(const Fundix::Ref<Fundix::Service::Logger>& logger,
                                             const Fundix::Ref<HostInfo>& host,
                                             const std::string& outputDir,
                                             const std::string& fileName) {
   return std::make_unique<HostChecker>(logger, host, outputDir, fileName);
}

}  // namespace Trevalo
