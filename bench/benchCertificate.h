// The certificate of a TLS benchmark's server: a self-signed 2048-bit RSA
// certificate for "bench.trevalo.test", made with openssl in a private
// folder at start and removed with it, and its SHA-1 thumbprint, which the
// runtime's clients check. The openssl program must be on the path.
#pragma once

#include <stdlib.h>

#include <string>

#include "testing/outsideCommand.h"

namespace TrevaloBench {

// The standard output of a shell command.
inline std::string Run(const std::string& command) {
   int status = 0;
   return TrevaloTesting::CommandOutput(command, status);
}

class BenchCertificate {
public:
   static constexpr const char* kServerName = "bench.trevalo.test";

   BenchCertificate() {
      char folder[] = "/tmp/trevalo_bench.XXXXXX";
      if (mkdtemp(folder) == nullptr) {
         return;
      }
      _folder = folder;
      certificate = _folder + "/server.crt";
      key = _folder + "/server.key";
      Run("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=" +
          std::string(kServerName) + " -keyout " + key + " -out " + certificate + " 2>/dev/null");
      std::string fingerprint = Run("openssl x509 -noout -fingerprint -sha1 -in " + certificate);
      size_t at = fingerprint.find('=');
      if (at != std::string::npos) {
         thumbprint = fingerprint.substr(at + 1, 59);
      }
   }
   ~BenchCertificate() {
      if (!_folder.empty()) {
         Run("rm -rf " + _folder);
      }
   }
   BenchCertificate(const BenchCertificate&) = delete;
   BenchCertificate& operator=(const BenchCertificate&) = delete;

   // False when openssl could not make it.
   bool Made() const { return !thumbprint.empty(); }

   std::string certificate;
   std::string key;
   std::string thumbprint;

private:
   std::string _folder;
};

}  // namespace TrevaloBench
