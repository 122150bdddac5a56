#include "trevalo/hostCheckSteps.h"

#include <string.h>

#include <cstdlib>
#include <utility>

#include "common/qorCrypt.h"
#include "common/qordCertificate.h"
#include "fundix/main/exception.h"
#include "fundix/main/printFormatter.h"
#include "fundix/system/file.h"
#include "fundix/system/systemFactory.h"
#include "lib/connect/cnxOwners.h"
#include "lib/kopilib/kopi.h"
#include "lib/misc/mallocOwner.h"
#include "lib/misc/wipe.h"
#include "lib/unicode/unicode.h"
#include "trevalo/agentFiles.h"
#include "trevalo/outputFiles.h"
#include "trevalo/scratchFiles.h"

namespace Trevalo {

namespace {

constexpr const char* kRemoteResult = "/tmp/tamsic-sondrel-results.txt";
constexpr const char* kResultSuffix = "-sondrel-results";
// Plain files, flag 16 (overwrite) as the host expects it; the get's local
// destination is always a file made new for it.
constexpr uint32_t kFileType = 0;
constexpr uint32_t kFileFlags = 16;
// The decrypted password's buffer, as large as the stored form allows.
constexpr size_t kPasswordBufferSize = 1024;

// Copies text into a field of size bytes with its NUL, or throws: a text
// the field cannot hold whole is never cut.
void CopyWhole(const std::string& text, char* field, size_t size, const char* what,
               const std::string& hostName) {
   if (text.size() >= size || text.find('\0') != std::string::npos) {
      throw Fundix::Exception(Fundix::Format3(
          "Host %1: the expected %2 is longer than %3 characters and cannot be verified.",
          hostName, what, static_cast<uint32_t>(size - 1)));
   }
   memcpy(field, text.c_str(), text.size() + 1);
}

}  // namespace

int HostPort(const std::string& text, int defaultPort, const char* what,
             const std::string& hostName) {
   if (text.empty()) {
      return defaultPort;
   }
   // strtol's reading, kept whole before it is checked: a value that a cut
   // to int would bring into range still fails.
   long value = std::strtol(text.c_str(), nullptr, 10);
   if (value < 1 || value > 65535) {
      throw Fundix::Exception(Fundix::Format3("Host %1: the %2 port \"%3\" is not a port number "
                                              "(1 to 65535).",
                                              hostName, what, text));
   }
   return static_cast<int>(value);
}

void FillAuthdVerifyParam(const HostInfo& host, SSLVerifyParam& param) {
   memset(&param, 0, sizeof param);
   CopyWhole(host.dnsName, param.hostName, sizeof param.hostName, "DNS name", host.name);
   CopyWhole(host.expectedSslThumbprint, param.expectedThumbprint,
             sizeof param.expectedThumbprint, "thumbprint", host.name);
}

void CheckConnectionFields(const HostInfo& host) {
   HostPort(host.soapPort, kDefaultSoapPort, "SOAP", host.name);
   HostPort(host.authdPort, kDefaultAuthdPort, "authd", host.name);
   SSLVerifyParam param;
   FillAuthdVerifyParam(host, param);
}

void WipeText(std::string& secret) { Wipe_String(&secret); }

void DecryptHostPassword(const HostInfo& host, std::string& password) {
   Fundix::Ref<QorDecrypter> decrypter;
   QordCert_GetDecrypter(decrypter);
   char buffer[kPasswordBufferSize];
   size_t length = 0;
   bool decrypted =
       QordCert_DecryptPassword(decrypter.Get(), host.password, buffer, sizeof buffer, &length);
   // The buffer's text ends at a NUL the password holds: the host would be
   // logged in to with the part before it. Nor can the login's XML carry
   // one, or bytes that are no UTF-8 (the request would be ill-formed). So
   // the host is failed here, before anything is sent to it.
   bool whole = decrypted && strnlen(buffer, sizeof buffer) == length;
   bool utf8 = whole && Unicode_IsBufferValid(buffer, -1, STRING_ENCODING_UTF8);
   if (utf8) {
      WipeText(password);
      password.assign(buffer);
   }
   Wipe_Bytes(buffer, sizeof buffer);
   if (!decrypted) {
      throw Fundix::Exception("Failed to decrypt password");
   }
   if (!whole) {
      throw Fundix::Exception("The decrypted password holds a NUL character");
   }
   if (!utf8) {
      throw Fundix::Exception("The decrypted password is not valid UTF-8");
   }
}

KopiSessionOwner OpenKopiSession(const HostInfo& host, const std::string& sessionId,
                                 const volatile uint8_t* cancelFlag) {
   SSLVerifyParam param;
   FillAuthdVerifyParam(host, param);
   int port = HostPort(host.authdPort, kDefaultAuthdPort, "authd", host.name);
   KopiSession* session = nullptr;
   CnxConnection* connection = nullptr;
   char* errorText = nullptr;
   bool opened =
       Kopi_NewAuthdConnection(host.ipAddress.c_str(), &param, nullptr, sessionId.c_str(), true,
                               cancelFlag, port, true, &session, &connection, &errorText);
   KopiSessionOwner sessionOwner(session);
   // Neither the connection record nor the error text is used: the Kopi
   // library has logged the reason. Their owners free them.
   CnxConnectionOwner connectionOwner(connection);
   MallocOwner<char> errorTextOwner(errorText);
   if (!opened) {
      throw Fundix::Exception("Kopi_EstablishAuthdConnectionEx2 failed");
   }
   return sessionOwner;
}

int32_t PutAgent(KopiSession* session, const std::string& upgradeFolder) {
   const std::pair<const char*, const char*> files[] = {{kLocalAgent, "/upgrade"},
                                                        {kLocalSignature, "/upgrade.sig"}};
   for (const auto& [local, remote] : files) {
      std::string remotePath = upgradeFolder + remote;
      int32_t result =
          Kopi_PutFile(session, local, remotePath.c_str(), kFileType, kFileFlags, nullptr, nullptr);
      if (result != 0) {
         return result;
      }
   }
   return 0;
}

int32_t FetchResultFile(KopiSession* session, const Fundix::Ref<Fundix::Service::Logger>& logger,
                        const std::string& outputDir, const std::string& fileName,
                        std::string& localPath) {
   Fundix::Ref<Fundix::System::File> directory;
   Fundix::System::GetSystemFactory()->CreateFile(outputDir, directory);
   Fundix::Ref<Fundix::System::File> local;
   directory->GetChild(fileName + kResultSuffix, local);
   localPath = local->GetFullPath();
   Fundix::Service::Log1(logger.Get(), Fundix::Service::Level::Info, "localFile: %1", localPath);
   // The output folder may be shared: the result goes into a file made new
   // for it, so the get (which empties an existing destination) only ever
   // empties that one. An entry planted at the name (a hard link to a file
   // elsewhere, a pipe that would block the write) fails the host instead.
   // Known as a scratch file from the moment it exists until the report
   // has removed it, so running out of memory meanwhile leaves no file.
   ScratchFileEntry scratch(localPath);
   OwnNewFile made = CreateOwnNewFile(localPath, 0600);
   scratch.Register(made.device, made.inode);
   int32_t result = Kopi_GetFile(session, kRemoteResult, localPath.c_str(), kFileType, kFileFlags,
                                 nullptr, nullptr, nullptr, nullptr);
   if (result != 0) {
      RemoveOwnNewFile(localPath, made);
      ForgetScratchFile(localPath);
   }
   return result;
}

}  // namespace Trevalo
