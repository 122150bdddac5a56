// The server's RSA wrappers: key objects loaded from PEM files or text,
// raw RSA in the direction that suits each kind of key, PKCS #1 v1.5 with
// the ciphertext block kept in reverse byte order, the encrypter of the
// server certificate and the decrypter of the server key, SHA-1 signatures,
// and a certificate's thumbprint and name.
//
// OpenSSL must be loaded and QorCrypt_Init called before any object here is
// made. The objects hold no lock: after construction they are only read
// (SetPublicKey aside), so many threads may use one decrypter at once.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/main/object.h"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct rsa_st RSA;
typedef struct x509_st X509;

// Loads OpenSSL's algorithm tables and error texts; always true.
bool QorCrypt_Init();

// Takes the first error off the calling thread's OpenSSL error queue and
// logs "<tag> crypto failure: <OpenSSL's text>".
void QorCrypt_LogFailure(const char* tag);

// A plain text too long for the key. It keeps the runtime's own Clone and
// Throw, which copy it as a Fundix::Exception.
class QorCryptException : public Fundix::Exception {
public:
   explicit QorCryptException(const std::string& message) : Fundix::Exception(message) {}
};

class QorKey : public Fundix::ObjectImpl {
public:
   ~QorKey() override;

   // The RSA modulus length in bytes; 0 for an object without an RSA key.
   int GetKeySize() const;
   // The key size minus the 11 bytes of PKCS #1 v1.5 padding.
   uint32_t GetMaxPlainSize() const;

   // Appends the ciphertext block (PKCS #1 v1.5, key size bytes) in reverse
   // byte order. QorCryptException "data buffer too large" for more than
   // GetMaxPlainSize bytes; std::runtime_error when RSA fails.
   void Encrypt(const std::vector<uint8_t>& plain, std::vector<uint8_t>& cipher) const;
   // Appends the plain bytes of a block of exactly the key size, read back
   // to front when reversed. std::runtime_error on any failure, also for an
   // empty plain text.
   void Decrypt(const std::vector<uint8_t>& cipher, std::vector<uint8_t>& plain, int padding,
                bool reversed) const;

   // OpenSSL's RSA in the direction of the kind of key: the count written,
   // or a negative value.
   virtual int RawDecrypt(int length, const uint8_t* in, uint8_t* out, RSA* rsa,
                          int padding) const = 0;
   virtual int RawEncrypt(int length, const uint8_t* in, uint8_t* out, RSA* rsa,
                          int padding) const = 0;

protected:
   QorKey() = default;

   // Null, or a key that may hold no key material.
   EVP_PKEY* _key = nullptr;
};

class QorPrivateKey : public QorKey {
public:
   // A PEM private key; std::runtime_error when the file is missing or holds
   // no key (encrypted keys are refused, never asked for).
   explicit QorPrivateKey(const std::string& path);

   int RawDecrypt(int length, const uint8_t* in, uint8_t* out, RSA* rsa,
                  int padding) const override;
   int RawEncrypt(int length, const uint8_t* in, uint8_t* out, RSA* rsa,
                  int padding) const override;

   // Appends the SHA-1 signature (PKCS #1 v1.5, not reversed); false after
   // a logged failure, or without key material.
   bool Sign(const void* data, size_t length, std::vector<uint8_t>& signature) const;
};

class QorPublicKey : public QorKey {
public:
   // A PEM public key (SubjectPublicKeyInfo); std::runtime_error when the
   // file is missing or holds no key.
   explicit QorPublicKey(const std::string& path);

   int RawDecrypt(int length, const uint8_t* in, uint8_t* out, RSA* rsa,
                  int padding) const override;
   int RawEncrypt(int length, const uint8_t* in, uint8_t* out, RSA* rsa,
                  int padding) const override;

   // Replaces the key with the one in the PEM text; text that holds none
   // leaves the key as it was (an object without one keeps an empty key).
   void SetPublicKey(const std::string& pem);
   // The key as PEM (SubjectPublicKeyInfo); empty after a logged failure.
   std::string GetPublicKey() const;
   // Whether signature is the SHA-1 signature of the data under this key;
   // false after a logged failure.
   bool Verify(const void* data, size_t length, const std::vector<uint8_t>& signature) const;

protected:
   QorPublicKey() = default;
};

class QorCert : public QorPublicKey {
public:
   // The first certificate of a PEM file, with its public key;
   // std::runtime_error when the file is missing or holds no certificate.
   explicit QorCert(const std::string& path);
   // The same from PEM text in memory.
   QorCert(const char* pem, size_t length);
   ~QorCert() override;

   // SHA-1 of the DER as 20 upper-case hexadecimal pairs joined by ":".
   std::string GetThumbprint() const;
   // The subject as OpenSSL's one-line text ("/C=US/O=Example/CN=host").
   std::string GetName() const;

private:
   void TakePublicKey();

   X509* _certificate = nullptr;
};

// The server certificate's encryption of texts.
class QorEncrypter : public Fundix::ObjectImpl {
public:
   explicit QorEncrypter(const std::string& certificatePath);

   // Base64 of the reversed ciphertext block of the text's bytes.
   std::string EncryptText(std::string_view text) const;
   std::string GetPublicKey() const;
   const QorCert& GetCertificate() const { return *_key; }

private:
   Fundix::Ref<QorCert> _key;
};

// The server key's decryption of stored texts.
class QorDecrypter : public Fundix::ObjectImpl {
public:
   explicit QorDecrypter(const std::string& keyPath);

   std::vector<uint8_t> Decrypt(const std::vector<uint8_t>& cipher, int padding,
                                bool reversed) const;
   // The ciphertext is the base64 decoding of the text (std::runtime_error
   // for text that is not base64), or its bytes; PKCS #1 v1.5, reversed.
   std::vector<uint8_t> DecryptText(std::string_view text, bool base64) const;

private:
   Fundix::Ref<QorPrivateKey> _key;
};
