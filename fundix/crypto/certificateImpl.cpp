/*
 * Keeps a certificate as a DER blob plus a counted link to the next one, and parses the blob
 * afresh in each operation that needs its content. The parsed OpenSSL objects belong to local
 * owners, so they are freed on return and on a throw alike. Failed parsing surfaces as
 * CryptoException from the operation, not from construction. Copying and destroying walk the chain
 * link by link, while names, thumbprint, key and comparison concern this certificate alone.
 */
#include "fundix/crypto/certificateImpl.h"

#include <vector>

#include "fundix/crypto/cryptoException.h"
#include "fundix/crypto/cryptoFile.h"
#include "fundix/crypto/opensslSupport.h"
#include "lib/ssl/sslOwners.h"
#include "lib/ssl/sslVerify.h"

namespace Fundix::Crypto {

namespace {

// XN_FLAG_RFC2253 without ASN1_STRFLGS_ESC_MSB: RFC 2253 form, but UTF-8
// written as it is instead of escaped byte by byte.
constexpr unsigned long kNameFlags = 0x1110313;

Ossl::X509Owner ParseBlob(Blob* blob) {
   if (blob == nullptr) {
      throw CryptoException("Certificate data is not set");
   }
   // d2i_X509 advances the pointer it is given, so it works on a local one; it stops at the end of
   // the certificate and leaves trailing bytes, such as auxiliary trust data, unread.
   const unsigned char* der = blob->GetData();
   Ossl::X509Owner certificate(Ossl::d2i_X509(nullptr, &der, blob->GetSize()));
   if (!certificate) {
      throw CryptoException(TakeOpenSslErrorText());
   }
   return certificate;
}

}  // namespace

CertificateImpl::CertificateImpl(Blob* blob) : _blob(blob) { FUNDIX_ASSERT(blob != nullptr); }

CertificateImpl::CertificateImpl(const uint8_t* data, int32_t length) {
   // Checked here because BlobImpl itself accepts zero bytes.
   if (data == nullptr || length <= 0) {
      throw InvalidArgumentException("certificate without bytes");
   }
   _blob = new BlobImpl(data, length);
}

CertificateImpl::CertificateImpl(Certificate* other) {
   FUNDIX_ASSERT(other != nullptr);
   _blob = new BlobImpl(other->GetBlob());
   // A loop, not recursion: a chain read from a file may be long.
   CertificateImpl* tail = this;
   // Copies the bytes of every link, so A, B, C becomes A', B', C' sharing nothing with the
   // source. The source chain must end in null. The raw tail stays valid because the link before
   // it holds the reference.
   for (Certificate* source = other->GetNext(); source != nullptr; source = source->GetNext()) {
      Ref<Blob> blob = new BlobImpl(source->GetBlob());
      Ref<CertificateImpl> copy = new CertificateImpl(blob.Get());
      tail->_next = copy;
      tail = copy.Get();
   }
}

CertificateImpl::~CertificateImpl() {
   // Each link that only this chain holds is unlinked from its successor
   // before it goes, so no destructor releases more than one certificate.
   Ref<Certificate> next = std::move(_next);
   // A count of 1 means only the local next holds the link. With B, then C held elsewhere too, B
   // is freed and the loop stops at C, which merely loses one reference.
   while (next && next->GetRefCount() == 1) {
      CertificateImpl* link = dynamic_cast<CertificateImpl*>(next.Get());
      if (link == nullptr) {
         break;
      }
      Ref<Certificate> after = std::move(link->_next);
      // Drops the last reference to link, whose own _next is already empty, so its destructor
      // finds nothing to walk.
      next = std::move(after);
   }
}

std::string CertificateImpl::GetThumbprint() {
   Ossl::X509Owner certificate = ParseBlob(_blob.Get());
   // The text peers are verified by, so that the two compare as strings.
   char text[sizeof(SSLVerifyParam::thumbprint)];
   if (!SSLGetThumbprint(certificate.get(), text, sizeof text)) {
      throw CryptoException(TakeOpenSslErrorText());
   }
   return text;
}

void CertificateImpl::GetPublicKey(Ref<PublicKey>& result) {
   Ossl::X509Owner certificate = ParseBlob(_blob.Get());
   // X509_get_pubkey returns a reference of its own, which the owner has to release.
   Ossl::PkeyOwner key(Ossl::X509_get_pubkey(certificate.get()));
   if (!key) {
      throw CryptoException(TakeOpenSslErrorText());
   }
   std::vector<uint8_t> bytes = EncodeKey(Ossl::i2d_PublicKey, key.get());
   CreatePublicKey(bytes.data(), static_cast<int32_t>(bytes.size()), result);
}

bool CertificateImpl::Equals(Certificate* other) {
   if (other == nullptr) {
      return false;
   }
   // Comes before any parsing, so an object equals itself even when its bytes are bad.
   if (other == static_cast<Certificate*>(this)) {
      return true;
   }
   Ossl::X509Owner mine = ParseBlob(_blob.Get());
   Blob* theirBlob = static_cast<const Certificate*>(other)->GetBlob();
   FUNDIX_ASSERT(theirBlob != nullptr);
   Ossl::X509Owner theirs = ParseBlob(theirBlob);
   return Ossl::X509_cmp(mine.get(), theirs.get()) == 0;
}

std::string CertificateImpl::GetSubjectName() { return GetName(true); }

std::string CertificateImpl::GetIssuerName() { return GetName(false); }

std::string CertificateImpl::GetName(bool subject) {
   Ossl::X509Owner certificate = ParseBlob(_blob.Get());
   // Both getters return a pointer into the certificate: it must not be freed, and certificate has
   // to outlive the printing.
   X509_NAME* name = subject ? Ossl::X509_get_subject_name(certificate.get())
                             : Ossl::X509_get_issuer_name(certificate.get());
   Ossl::BioOwner bio(Ossl::BIO_new(Ossl::BIO_s_mem()));
   if (!bio) {
      throw CryptoException(TakeOpenSslErrorText());
   }
   if (Ossl::X509_NAME_print_ex(bio.get(), name, 0, kNameFlags) == 0) {
      // Nothing printed: the name is empty.
      throw CryptoException(TakeOpenSslErrorText());
   }
   char* data = nullptr;
   // data points into the BIO's own buffer and has no terminating zero, so the string is built
   // from the length before bio is freed.
   long length = Ossl::BIO_ctrl(bio.get(), BIO_CTRL_INFO, 0, &data);
   return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

void CertificateImpl::WriteKeystore(const std::string& fileName) {
   Ref<CertificateReadWrite> writer;
   GetCertificateReadWrite(KEYSTORE_FILE, writer);
   writer->Write(fileName, std::string(), this);
}

void CreateCertificate(const uint8_t* data, int32_t length, Ref<Certificate>& result) {
   // Null data or a length below 1 throws before the assignment, leaving result as it was.
   result = new CertificateImpl(data, length);
}

}  // namespace Fundix::Crypto
