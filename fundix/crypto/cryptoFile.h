// Readers and writers of crypto files: one family per kind of object
// (certificates, private keys, trusted-certificate lists), one
// implementation per file format, handed out by a factory per family.
#pragma once

#include <cstdint>
#include <string>

#include "fundix/crypto/certificate.h"

namespace Fundix::Crypto {

class PrivateKeyImpl;
class TrustedCertificatesImpl;

// Format codes of the factories. 2 is reserved: asking for it is a
// not-implemented stop.
enum CryptoFileFormat : int32_t {
   PEM_FILE = 0,
   DER_FILE = 1,
   KEYSTORE_FILE = 3,
};

// A password opens encrypted PEM blocks; the key-store format ignores it.
class CertificateReadWrite : public virtual Object {
public:
   // Every certificate of the file as one chain, in file order.
   virtual void Read(const std::string& fileName, const std::string& password,
                     Ref<Certificate>& result) = 0;
   virtual void Write(const std::string& fileName, const std::string& password,
                      Certificate* certificate) = 0;
};

class PrivateKeyReadWrite : public virtual Object {
public:
   // Fills key with the blob read.
   virtual void Read(const std::string& fileName, const std::string& password,
                     PrivateKeyImpl* key) = 0;
   virtual void Write(const std::string& fileName, const std::string& password,
                      PrivateKeyImpl* key) = 0;
};

class TrustedCertificatesReadWrite : public virtual Object {
public:
   // Appends to list.
   virtual void Read(const std::string& fileName, const std::string& password,
                     TrustedCertificatesImpl* list) = 0;
   virtual void Write(const std::string& fileName, const std::string& password,
                      TrustedCertificatesImpl* list) = 0;
};

// A new reader/writer of the format; a format code other than 0, 1, 2 and 3
// leaves result as it was.
void GetCertificateReadWrite(int32_t format, Ref<CertificateReadWrite>& result);
void GetPrivateKeyReadWrite(int32_t format, Ref<PrivateKeyReadWrite>& result);
void GetTrustedCertificatesReadWrite(int32_t format, Ref<TrustedCertificatesReadWrite>& result);

// The chain of every certificate of a PEM file, its head stored in result;
// CryptoException, result unchanged, on failure.
void ReadCertificatePEM(const std::string& fileName, const std::string& password,
                        Ref<Certificate>& result);
// The first certificate of PEM text in memory (length -1: up to the NUL).
// InvalidArgumentException "Wrong X.509 Certificate format" when the text
// holds none.
void ParseCertificatePEM(const char* text, int32_t length, Ref<Certificate>& result);

}  // namespace Fundix::Crypto
