// The implementation of certificates, for the readers that build chains.
#pragma once

#include <string>

#include "fundix/crypto/certificate.h"

namespace Fundix::Crypto {

class CertificateImpl : public Certificate, public ObjectImpl {
public:
   // Keeps a reference to the blob (no copy).
   explicit CertificateImpl(Blob* blob);
   // A copy of length (> 0) bytes.
   CertificateImpl(const uint8_t* data, int32_t length);
   // A deep copy of other and of every certificate linked after it: nothing
   // is shared with the source.
   explicit CertificateImpl(Certificate* other);
   // A long chain is let go link by link, not by recursion.
   ~CertificateImpl() override;

   Certificate* GetNext() override { return _next.Get(); }
   Blob* GetBlob() override { return _blob.Get(); }
   Blob* GetBlob() const override { return _blob.Get(); }
   std::string GetThumbprint() override;
   void GetPublicKey(Ref<PublicKey>& result) override;
   bool Equals(Certificate* other) override;
   std::string GetSubjectName() override;
   std::string GetIssuerName() override;

   // Links next (may be null) after this one; only while a chain is built,
   // before it is shared.
   void SetNext(Certificate* next) { _next = next; }
   // This certificate and those linked after it as the certificate section
   // of a key-store file.
   void WriteKeystore(const std::string& fileName);

private:
   std::string GetName(bool subject);

   Ref<Certificate> _next;
   Ref<Blob> _blob;
};

}  // namespace Fundix::Crypto
