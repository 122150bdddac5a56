// The per-host worker: checks one host on a pool thread in five steps (the
// stored password decrypted, a session on the host's API, the agent and its
// signature put into an upgrade folder over Kopi, the agent run, its result
// file fetched into the output directory). The first step that fails ends
// the check with its Fundix::Exception.
#pragma once

#include <cstdint>
#include <string>

#include "fundix/main/logger.h"
#include "lib/kopilib/kopiOwners.h"
#include "trevalo/hostApi.h"
#include "trevalo/hostCheck.h"
#include "trevalo/hostInfo.h"

namespace Trevalo {

class HostChecker : public HostCheck {
public:
   // fileName: the base name of the host's files in outputDir (hostCheck.h).
   // connect makes the session on the host's API for Connect (tests hand a
   // scripted one).
   HostChecker(const Fundix::Ref<Fundix::Service::Logger>& logger, const Fundix::Ref<HostInfo>& host,
               const std::string& outputDir, const std::string& fileName,
               HostApiConnector connect = &ConnectHostApi);
   // Ends the Kopi session when there is one, closes the stub adapter and
   // wipes the password, on every path. The API session is not logged out:
   // the API has no logout.
   ~HostChecker() override;
   HostChecker(const HostChecker&) = delete;
   HostChecker& operator=(const HostChecker&) = delete;

   void Check() override;
   const std::string& GetResultPath() const override { return _resultPath; }

   void DecryptPassword();
   void Connect();
   void UploadAgent();
   void RunAgent();
   void FetchResults();

private:
   // "%1 failed. Host %2, error code %3." with the operation, the host's
   // name and the Kopi code.
   [[noreturn]] void ThrowKopiError(const std::string& operation, int32_t code) const;

   Fundix::Ref<Fundix::Service::Logger> _logger;
   Fundix::Ref<HostInfo> _host;
   std::string _outputDir;
   std::string _fileName;
   std::string _password;
   // Set by Connect.
   Fundix::Ref<Morvik::SoapStubAdapter> _stubAdapter;
   Fundix::Ref<Jex::AgentManager> _agentManager;
   Fundix::Ref<Jex::HostServiceTicket> _serviceTicket;
   // The Kopi session keeps this flag's address for its whole life: it is
   // declared before the session, so it outlives it whatever ends the
   // worker.
   uint8_t _cancelFlag = 0;
   // Set by UploadAgent.
   KopiSessionOwner _kopiSession;
   // Set by FetchResults.
   std::string _resultPath;
   HostApiConnector _connect;
};

}  // namespace Trevalo
