// Fuzzes what peer verification reads of a certificate: the thumbprint, the
// common name and the alternative names against a host name, and the
// host-name rule itself. Input: a host name up to the first NUL (at most
// 511 bytes), then the certificate's DER bytes. OpenSSL is loaded from the
// system at start.
#include <cstdint>
#include <cstring>
#include <string>

#include "lib/log/log.h"
#include "lib/ssl/ssl.h"
#include "lib/ssl/sslEntry.h"
#include "lib/ssl/sslVerify.h"

namespace {

void Discard(int, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
   // A common name with a NUL inside is warned about; the fuzzer makes many.
   Log_SetOutputFunction(Discard);
   SSLLoadSharedLibraries(nullptr, nullptr, 0);
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   const void* nul = memchr(data, 0, size < 512 ? size : 512);
   if (nul == nullptr) {
      return 0;
   }
   size_t hostLength = static_cast<size_t>(static_cast<const uint8_t*>(nul) - data);
   std::string host(reinterpret_cast<const char*>(data), hostLength);

   // The host name as a pattern, and against itself.
   SSLHostNameMatch(host.c_str(), "a.b.example.com");
   SSLHostNameMatch("*.b.example.com", host.c_str());
   SSLHostNameMatch(host.c_str(), host.c_str());

   const unsigned char* der = data + hostLength + 1;
   X509* certificate = Ossl::d2i_X509(nullptr, &der, static_cast<long>(size - hostLength - 1));
   if (certificate == nullptr) {
      Ossl::ERR_clear_error();
      return 0;
   }
   char thumbprint[61];
   if (SSLGetThumbprint(certificate, thumbprint, sizeof thumbprint) &&
       strlen(thumbprint) != 59) {
      __builtin_trap();
   }
   SSL_MatchX509SubjectName(certificate, host.c_str());
   SSLMatchSubjectAltName(certificate, GEN_DNS, host.c_str(), host.size());
   SSLMatchSubjectAltName(certificate, GEN_IPADD, host.c_str(), host.size());
   Ossl::X509_free(certificate);
   Ossl::ERR_clear_error();
   return 0;
}
