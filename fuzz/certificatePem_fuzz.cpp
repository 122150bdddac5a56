// Fuzzes reading a certificate from PEM text and what is then asked of it:
// the thumbprint, the subject and issuer names, the public key and the
// comparison with itself. OpenSSL is loaded from the system at start.
#include <cstdint>
#include <string>

#include "fundix/crypto/certificate.h"
#include "fundix/crypto/cryptoFile.h"
#include "fundix/main/exception.h"
#include "lib/ssl/ssl.h"
#include "lib/ssl/sslEntry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
   SSLLoadSharedLibraries(nullptr, nullptr, 0);
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   // The parser reads up to the length given; a NUL inside stays text.
   std::string text(reinterpret_cast<const char*>(data), size);
   Fundix::Ref<Fundix::Crypto::Certificate> certificate;
   try {
      Fundix::Crypto::ParseCertificatePEM(text.c_str(), static_cast<int32_t>(text.size()),
                                          certificate);
   } catch (const Fundix::Exception&) {
      Ossl::ERR_clear_error();
      return 0;
   }
   try {
      if (certificate->GetThumbprint().size() != 59) {
         __builtin_trap();
      }
      certificate->GetSubjectName();
   } catch (const Fundix::Exception&) {
   }
   try {
      certificate->GetIssuerName();
   } catch (const Fundix::Exception&) {
   }
   try {
      Fundix::Ref<Fundix::Crypto::PublicKey> key;
      certificate->GetPublicKey(key);
   } catch (const Fundix::Exception&) {
   }
   try {
      Fundix::Ref<Fundix::Crypto::Certificate> copy;
      Fundix::Crypto::CreateCertificate(certificate->GetBlob()->GetData(),
                                        certificate->GetBlob()->GetSize(), copy);
      if (!copy->Equals(certificate.Get())) {
         __builtin_trap();
      }
   } catch (const Fundix::Exception&) {
   }
   Ossl::ERR_clear_error();
   return 0;
}
