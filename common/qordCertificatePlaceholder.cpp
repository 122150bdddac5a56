#include "common/qordCertificatePlaceholder.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/qordLog.h"
#include "common/qordOsLayer.h"

namespace {

// PLACEHOLDER(Server common library: stored-password protection and the
// server certificate): the directory is set once during start-up.
std::string g_certDirectory;

}  // namespace

void QordCert_SetCertDirectory(const std::string& directory) { g_certDirectory = directory; }

std::string QordCert_GetCertPath(bool key) {
   const char* name = key ? "rui.key" : "rui.crt";
   if (!g_certDirectory.empty()) {
      return g_certDirectory + "/" + name;
   }
   return QordOsLayer::GetConfigPath(std::string("ssl/") + name);
}

bool QordCertificate_Init(ArdbCtx*, const std::string&) {
   // PLACEHOLDER(Server common library: stored-password protection and the
   // server certificate): only the certificate file's first failure is
   // reproduced; no decrypter, encrypter or thumbprint is made.
   std::string path = QordCert_GetCertPath(false);
   int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
   if (fd < 0) {
      Fundix::Service::Logger* logger = QordLog_Logger(QordLogModule::commonqorCertificate);
      Fundix::Service::Log1(logger, Fundix::Service::Level::Error,
                            "[QordCertificate] Failed: cannot open certificate file: %1", path);
      return false;
   }
   ::close(fd);
   return true;
}
