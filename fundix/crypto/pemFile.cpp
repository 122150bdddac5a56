// The PEM file format: certificates (a whole file as one chain), private
// keys and trusted-certificate lists are read; writing PEM is not
// implemented, nothing in the system does it.
#include <vector>

#include "fundix/crypto/certificateImpl.h"
#include "fundix/crypto/cryptoException.h"
#include "fundix/crypto/cryptoFileImpl.h"
#include "fundix/crypto/keyStoreImpl.h"
#include "fundix/crypto/opensslSupport.h"
#include "fundix/crypto/wipe.h"
#include "fundix/main/exception.h"
#include "fundix/system/file.h"
#include "fundix/system/systemFactory.h"

namespace Fundix::Crypto {

namespace {

// A certificate over the DER of a parsed one.
Ref<CertificateImpl> MakeCertificate(X509* parsed) {
   Ref<Blob> blob = new BlobImpl(parsed);
   return new CertificateImpl(blob.Get());
}

}  // namespace

void CertificateReadWritePEMFileImpl::Read(const std::string& fileName, const std::string& password,
                                           Ref<Certificate>& result) {
   Ossl::BioOwner bio = OpenPemFileForReading(fileName);
   Ossl::X509Owner parsed(
       Ossl::PEM_read_bio_X509(bio.get(), nullptr, nullptr, PassPhrase(password)));
   if (!parsed) {
      throw CryptoException(TakeOpenSslErrorText());
   }
   Ref<CertificateImpl> tail = MakeCertificate(parsed.get());
   result = tail;
   for (;;) {
      parsed.reset(Ossl::PEM_read_bio_X509(bio.get(), nullptr, nullptr, PassPhrase(password)));
      if (!parsed) {
         break;
      }
      Ref<CertificateImpl> next = MakeCertificate(parsed.get());
      tail->SetNext(next.Get());
      tail = next;
   }
   // The failure that ends the chain is normally the end of the file; it is
   // not reported, and not left in the queue for the next operation.
   Ossl::ERR_clear_error();
}

void CertificateReadWritePEMFileImpl::Write(const std::string&, const std::string&, Certificate*) {
   FUNDIX_NOT_IMPLEMENTED();
}

void PrivateKeyReadWritePEMFileImpl::Read(const std::string& fileName, const std::string& password,
                                          PrivateKeyImpl* key) {
   Ossl::BioOwner bio = OpenPemFileForReading(fileName);
   Ossl::PkeyOwner parsed(
       Ossl::PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, PassPhrase(password)));
   if (!parsed) {
      throw CryptoException(TakeOpenSslErrorText());
   }
   std::vector<uint8_t> bytes = EncodeKey(Ossl::i2d_PrivateKey, parsed.get());
   WipeOnExit wipe(bytes);
   Ref<Blob> blob = new BlobImpl(bytes.data(), static_cast<int32_t>(bytes.size()));
   key->SetBlob(blob.Get());
}

void PrivateKeyReadWritePEMFileImpl::Write(const std::string&, const std::string&,
                                           PrivateKeyImpl*) {
   FUNDIX_NOT_IMPLEMENTED();
}

void TrustedCertificatesReadWritePEMFileImpl::Read(const std::string& fileName,
                                                   const std::string& password,
                                                   TrustedCertificatesImpl* list) {
   Ref<System::File> file;
   System::GetSystemFactory()->CreateFile(fileName, file);
   if (file->IsDirectory()) {
      // A directory of certificate files is not read.
      FUNDIX_NOT_IMPLEMENTED();
   }
   Ref<Certificate> chain;
   ReadCertificatePEM(file->GetFullPath(), password, chain);
   list->Add(chain.Get());
}

void TrustedCertificatesReadWritePEMFileImpl::Write(const std::string&, const std::string&,
                                                    TrustedCertificatesImpl*) {
   FUNDIX_NOT_IMPLEMENTED();
}

void ReadCertificatePEM(const std::string& fileName, const std::string& password,
                        Ref<Certificate>& result) {
   Ref<CertificateReadWrite> reader;
   GetCertificateReadWrite(PEM_FILE, reader);
   Ref<Certificate> chain;
   reader->Read(fileName, password, chain);
   result = chain;
}

void ParseCertificatePEM(const char* text, int32_t length, Ref<Certificate>& result) {
   Ossl::BioOwner bio(Ossl::BIO_new_mem_buf(text, length));
   if (!bio) {
      throw CryptoException(TakeOpenSslErrorText() + ": converting PEM to X.509");
   }
   // An empty pass phrase: an encrypted block in outside text must fail, not
   // make OpenSSL ask on the terminal.
   Ossl::X509Owner parsed(
       Ossl::PEM_read_bio_X509(bio.get(), nullptr, nullptr, const_cast<char*>("")));
   if (!parsed) {
      Ossl::ERR_clear_error();
      throw InvalidArgumentException("Wrong X.509 Certificate format");
   }
   unsigned char* der = nullptr;
   int size = Ossl::i2d_X509(parsed.get(), &der);
   Ossl::MemoryOwner<unsigned char> ownedDer(der);
   if (size < 0) {
      throw CryptoException(TakeOpenSslErrorText() + ": converting X.509 to DER");
   }
   CreateCertificate(ownedDer.get(), size, result);
}

}  // namespace Fundix::Crypto
