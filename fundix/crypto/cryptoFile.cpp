// The factories of the reader/writer families, and the DER file format,
// which nothing in the system reads or writes.
#include "fundix/crypto/cryptoFile.h"

#include "fundix/crypto/cryptoFileImpl.h"

namespace Fundix::Crypto {

namespace {

// Not in the public enum, but it has its own case below: 2 stops the program, while a code such as
// 4 reaches the default and changes nothing.
constexpr int32_t kReservedFormat = 2;

// A new object of the family's implementation of the format; result is left
// as it was for an unknown code.
template <class Interface, class Pem, class Der, class Keystore>
void MakeReadWrite(int32_t format, Ref<Interface>& result) {
   switch (format) {
      case PEM_FILE:
         result = new Pem();
         return;
      // Making the DER object succeeds; the stop comes only when its Read or Write is called.
      case DER_FILE:
         result = new Der();
         return;
      case kReservedFormat:
         // The macro ends the process, so control does not run on into the key-store case.
         FUNDIX_NOT_IMPLEMENTED();
      case KEYSTORE_FILE:
         result = new Keystore();
         return;
      default:
         // The caller gets no other sign of an unknown code: a Ref that was null stays null, so it
         // must be tested before it is used.
         return;
   }
}

}  // namespace

void GetCertificateReadWrite(int32_t format, Ref<CertificateReadWrite>& result) {
   // The implementations must be given in the order PEM, DER, key store. All three derive from the
   // same interface, so two swapped ones would still compile and serve the wrong format.
   MakeReadWrite<CertificateReadWrite, CertificateReadWritePEMFileImpl,
                 CertificateReadWriteDERFileImpl, CertificateReadWriteKeystoreImpl>(format, result);
}

void GetPrivateKeyReadWrite(int32_t format, Ref<PrivateKeyReadWrite>& result) {
   MakeReadWrite<PrivateKeyReadWrite, PrivateKeyReadWritePEMFileImpl,
                 PrivateKeyReadWriteDERFileImpl, PrivateKeyReadWriteKeystoreImpl>(format, result);
}

void GetTrustedCertificatesReadWrite(int32_t format, Ref<TrustedCertificatesReadWrite>& result) {
   MakeReadWrite<TrustedCertificatesReadWrite, TrustedCertificatesReadWritePEMFileImpl,
                 TrustedCertificatesReadWriteDERFileImpl, TrustedCertificatesReadWriteKeystoreImpl>(
       format, result);
}

void CertificateReadWriteDERFileImpl::Read(const std::string&, const std::string&,
                                           Ref<Certificate>&) {
   // The program stops here before the file is opened, so the name need not exist.
   FUNDIX_NOT_IMPLEMENTED();
}

void CertificateReadWriteDERFileImpl::Write(const std::string&, const std::string&, Certificate*) {
   FUNDIX_NOT_IMPLEMENTED();
}

void PrivateKeyReadWriteDERFileImpl::Read(const std::string&, const std::string&, PrivateKeyImpl*) {
   FUNDIX_NOT_IMPLEMENTED();
}

void PrivateKeyReadWriteDERFileImpl::Write(const std::string&, const std::string&,
                                           PrivateKeyImpl*) {
   FUNDIX_NOT_IMPLEMENTED();
}

void TrustedCertificatesReadWriteDERFileImpl::Read(const std::string&, const std::string&,
                                                   TrustedCertificatesImpl*) {
   FUNDIX_NOT_IMPLEMENTED();
}

void TrustedCertificatesReadWriteDERFileImpl::Write(const std::string&, const std::string&,
                                                    TrustedCertificatesImpl*) {
   FUNDIX_NOT_IMPLEMENTED();
}

}  // namespace Fundix::Crypto
