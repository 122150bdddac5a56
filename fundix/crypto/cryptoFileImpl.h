// The nine reader/writer implementations: PEM files, DER files (not
// implemented: nothing uses them) and key-store files.
#pragma once

#include "fundix/crypto/cryptoFile.h"

namespace Fundix::Crypto {

// Declares a class but defines neither method: each class needs its own Read and Write bodies in a
// source file. The target types are parameters because the families differ: a certificate is
// handed back through a reference to the caller's Ref, while keys and trusted lists are existing
// objects filled through a pointer. The closing semicolon is part of the macro, so its uses carry
// none.
#define FUNDIX_CRYPTO_READ_WRITE_IMPL(Class, Interface, ReadTarget, WriteTarget) \
   class Class : public Interface, public ObjectImpl {                           \
   public:                                                                       \
      void Read(const std::string& fileName, const std::string& password,        \
                ReadTarget result) override;                                     \
      void Write(const std::string& fileName, const std::string& password,       \
                 WriteTarget object) override;                                   \
   };

// Here Read takes a Ref<Certificate>& and Write a Certificate*. The types must match those of the
// interface exactly: with a wrong one, override finds no virtual method to replace and the class
// does not compile.
FUNDIX_CRYPTO_READ_WRITE_IMPL(CertificateReadWritePEMFileImpl, CertificateReadWrite,
                              Ref<Certificate>&, Certificate*)
FUNDIX_CRYPTO_READ_WRITE_IMPL(PrivateKeyReadWritePEMFileImpl, PrivateKeyReadWrite, PrivateKeyImpl*,
                              PrivateKeyImpl*)
FUNDIX_CRYPTO_READ_WRITE_IMPL(TrustedCertificatesReadWritePEMFileImpl, TrustedCertificatesReadWrite,
                              TrustedCertificatesImpl*, TrustedCertificatesImpl*)
FUNDIX_CRYPTO_READ_WRITE_IMPL(CertificateReadWriteDERFileImpl, CertificateReadWrite,
                              Ref<Certificate>&, Certificate*)
FUNDIX_CRYPTO_READ_WRITE_IMPL(PrivateKeyReadWriteDERFileImpl, PrivateKeyReadWrite, PrivateKeyImpl*,
                              PrivateKeyImpl*)
FUNDIX_CRYPTO_READ_WRITE_IMPL(TrustedCertificatesReadWriteDERFileImpl, TrustedCertificatesReadWrite,
                              TrustedCertificatesImpl*, TrustedCertificatesImpl*)
FUNDIX_CRYPTO_READ_WRITE_IMPL(CertificateReadWriteKeystoreImpl, CertificateReadWrite,
                              Ref<Certificate>&, Certificate*)
FUNDIX_CRYPTO_READ_WRITE_IMPL(PrivateKeyReadWriteKeystoreImpl, PrivateKeyReadWrite, PrivateKeyImpl*,
                              PrivateKeyImpl*)
FUNDIX_CRYPTO_READ_WRITE_IMPL(TrustedCertificatesReadWriteKeystoreImpl,
                              TrustedCertificatesReadWrite, TrustedCertificatesImpl*,
                              TrustedCertificatesImpl*)

#undef FUNDIX_CRYPTO_READ_WRITE_IMPL

}  // namespace Fundix::Crypto
