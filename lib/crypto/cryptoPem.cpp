// Key set-up, import and export of the RSA and DSA rows over PEM text.
#include "lib/crypto/cryptoPem.h"

#include <climits>
#include <cstdio>

#include "lib/crypto/cryptoHash.h"
#include "lib/crypto/cryptoRandom.h"
#include "lib/log/log.h"
#include "lib/misc/wipe.h"
#include "lib/ssl/ssl.h"
#include "lib/ssl/sslOwners.h"

namespace {

// OpenSSL keeps failures in a per-thread queue that later calls (a TLS
// read's SSL_get_error among them) look at; what a key operation left
// there is dropped when it ends, after its messages have been logged.
class ErrorQueueScope {
public:
   // Loading the libraries here means a function that declares its scope first can make OpenSSL
   // calls right after it. Being declared first also makes the scope end last, after the key and
   // BIO owners have been freed.
   ErrorQueueScope() { SSLLoadSharedLibraries(nullptr, nullptr, 0); }
   ~ErrorQueueScope() { Ossl::ERR_clear_error(); }
   ErrorQueueScope(const ErrorQueueScope&) = delete;
   ErrorQueueScope& operator=(const ErrorQueueScope&) = delete;
};

// An OpenSSL key object freed at the end of its scope.
class KeyObject {
public:
   // Takes ownership of object, which may be null. The kind is kept by reference and must outlive
   // this holder.
   KeyObject(const CryptoPemKind& kind, void* object) : _kind(kind), _object(object) {}
   ~KeyObject() {
      if (_object != nullptr) {
         _kind.freeObject(_object);
      }
   }
   KeyObject(const KeyObject&) = delete;
   KeyObject& operator=(const KeyObject&) = delete;
   void* Get() const { return _object; }
   // Frees the old object before storing the new one, so it must not be given the pointer it
   // already holds.
   void Reset(void* object) {
      if (_object != nullptr) {
         _kind.freeObject(_object);
      }
      _object = object;
   }
   // Hands the object to the caller, leaving the destructor nothing to free.
   void* Release() {
      void* object = _object;
      _object = nullptr;
      return object;
   }

private:
   const CryptoPemKind& _kind;
   void* _object;
};

// Writes a private key as PKCS #8, encrypted with AES-128-CBC when a pass
// phrase is given.
bool WritePkcs8(const CryptoPemKind& kind, BIO* out, EVP_PKEY* envelope, void* object,
                const char* passPhrase) {
   // The envelope and the key object are freed separately by their owners, so attach has to take a
   // reference of its own.
   if (kind.attach(envelope, object) != 1) {
      return false;
   }
   if (passPhrase == nullptr) {
      // A null cipher makes OpenSSL write the PKCS #8 text unencrypted.
      return Ossl::PEM_write_bio_PKCS8PrivateKey(out, envelope, nullptr, nullptr, 0, nullptr,
                                                 nullptr) == 1;
   }
   // Registers the ciphers by name, which OpenSSL versions without automatic set-up need for
   // password-based encryption.
   Ossl::OpenSSL_add_all_ciphers();
   size_t length = strlen(passPhrase);
   // OpenSSL takes the length as an int, and a larger value would change in the cast below.
   if (length > INT_MAX) {
      return false;
   }
   return Ossl::PEM_write_bio_PKCS8PrivateKey(out, envelope, Ossl::EVP_aes_128_cbc(),
                                              const_cast<char*>(passPhrase), (int)length, nullptr,
                                              nullptr) == 1;
}

// Writes a private key as PKCS #8 (encrypted under the pass phrase when one
// is given) or a public key in its PEM form; the failure is logged with the
// kind's text for it.
CryptoError WriteKey(const CryptoPemKind& kind, const char* name, BIO* out, void* object,
                     bool isPrivate, const char* passPhrase, const char* pkcs8Failed,
                     const char* publicFailed) {
   if (!isPrivate) {
      if (kind.writePublic(out, object) != 1) {
         // The failure texts are format strings and must take the name as a string and then the
         // error code as an unsigned value.
         Log(publicFailed, name, CryptoOpensslError());
         return CRYPTO_ERROR_OPERATION_FAILED;
      }
      return CRYPTO_ERROR_SUCCESS;
   }
   // PKCS #8 output works on an EVP_PKEY, so the RSA or DSA object is wrapped in a temporary one
   // that is freed on return.
   Ossl::PkeyOwner envelope(Ossl::EVP_PKEY_new());
   if (!envelope) {
      Log("%s: call to EVP_PKEY_new, error code = 0x%x\n", name, CryptoOpensslError());
      return CRYPTO_ERROR_NOMEM;
   }
   if (!WritePkcs8(kind, out, envelope.get(), object, passPhrase)) {
      Log(pkcs8Failed, name, CryptoOpensslError());
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   return CRYPTO_ERROR_SUCCESS;
}

// The key of the row that matches the object's size, over the normalised
// PEM text written into out.
CryptoError MakeKey(const CryptoPemKind& kind, void* object, BIO* out, CryptoKey** key) {
   const char* name = kind.importName;
   int bits = kind.bits(object);
   if (!kind.supported(bits)) {
      Log("%s: bit number not supported.\n", name);
      return CRYPTO_ERROR_UNKNOWN_ALGORITHM;
   }
   char rowName[32];
   // The row name is built from the bit count, so the kind's format must take one int, and the
   // result must fit in 31 characters.
   snprintf(rowName, sizeof rowName, kind.rowFormat, bits);
   const CryptoCipher* row = nullptr;
   if (CryptoCipher_FromString(rowName, &row) != CRYPTO_ERROR_SUCCESS) {
      Log("%s: CryptoCipher_FromString failed.\n", name);
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   uint8_t* pem = nullptr;
   // pem points into the BIO's own memory, which CryptoPemImport wipes and frees afterwards, so
   // the new key must not depend on this pointer.
   size_t pemLength = CryptoBioContents(out, &pem);
   if (CryptoKey_Create(row, pem, pemLength, key) != CRYPTO_ERROR_SUCCESS) {
      Log("%s: CryptoKey_Create failed.\n", name);
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   return CRYPTO_ERROR_SUCCESS;
}

}  // namespace

// Makes a read-only BIO over the caller's bytes without copying them, so they must stay valid
// until it is freed. Lengths beyond INT_MAX are refused because a negative length tells OpenSSL to
// use strlen.
BIO* CryptoBioOver(const void* bytes, size_t length) {
   if (length > INT_MAX) {
      return nullptr;
   }
   return Ossl::BIO_new_mem_buf(bytes, (int)length);
}

BIO* CryptoBioForWriting(void) { return Ossl::BIO_new(Ossl::BIO_s_mem()); }

// Gives the address and size of a memory BIO's unread contents. The bytes still belong to the BIO:
// writing to it may move them and freeing it ends them.
size_t CryptoBioContents(BIO* bio, uint8_t** bytes) {
   char* data = nullptr;
   long length = Ossl::BIO_ctrl(bio, BIO_CTRL_INFO, 0, &data);
   *bytes = reinterpret_cast<uint8_t*>(data);
   // A negative result or a missing buffer counts as empty, so callers need to check only for
   // zero.
   return length > 0 && data != nullptr ? (size_t)length : 0;
}

// Overwrites the contents in place before the BIO is freed. It has to come after the last copy has
// been taken, since the length stays the same and later reads would see wiped bytes.
void CryptoBioWipe(BIO* bio) {
   uint8_t* bytes = nullptr;
   size_t length = CryptoBioContents(bio, &bytes);
   Wipe_Bytes(bytes, length);
}

// Returns a malloc'd copy that the caller owns, or null with a length of 0 when memory runs out.
uint8_t* CryptoBioCopy(BIO* bio, size_t* length) {
   uint8_t* bytes = nullptr;
   size_t size = CryptoBioContents(bio, &bytes);
   // The extra byte holds a terminator that *length does not count, so the result also serves as a
   // C string; 900 bytes of PEM take 901. It also keeps the request above zero for an empty BIO.
   uint8_t* copy = static_cast<uint8_t*>(malloc(size + 1));
   if (copy == nullptr) {
      *length = 0;
      return nullptr;
   }
   if (size > 0) {
      memcpy(copy, bytes, size);
   }
   copy[size] = '\0';
   *length = size;
   return copy;
}

// Removes the oldest entry from the thread's error queue and returns it, so a second call gives
// the next entry, or 0 when none is left.
unsigned CryptoOpensslError(void) { return (unsigned)Ossl::ERR_get_error(); }

// Parses the key's stored PEM text into an OpenSSL object and records whether it is private. The
// private form is tried first, and the public form only if that fails.
CryptoError CryptoPemInit(const CryptoPemKind& kind, CryptoKey* key) {
   ErrorQueueScope queue;
   CryptoRand_Install();
   KeyObject object(kind, nullptr);
   {
      Ossl::BioOwner in(CryptoBioOver(key->keyData, key->keyLength));
      if (!in) {
         return CRYPTO_ERROR_NOMEM;
      }
      object.Reset(kind.readPrivate(in.get(), ""));
   }
   key->isPrivate = object.Get() != nullptr;
   if (!key->isPrivate) {
      // A new BIO is needed because the failed private read has already consumed the first one.
      Ossl::BioOwner in(CryptoBioOver(key->keyData, key->keyLength));
      if (!in) {
         return CRYPTO_ERROR_NOMEM;
      }
      object.Reset(kind.readPublic(in.get()));
      if (object.Get() == nullptr) {
         return CRYPTO_ERROR_OPERATION_FAILED;
      }
   }
   // The key now owns the object, and CryptoPemFree releases it. On the error paths above, the
   // holder frees whatever was read and key->implementation is not set.
   key->implementation = object.Release();
   return CRYPTO_ERROR_SUCCESS;
}

// Writes the public half of the key, whether the key itself is private or public. The text is not
// secret, so the BIO is freed without a wipe.
CryptoError CryptoPemPublicExport(const CryptoPemKind& kind, CryptoKey* key, uint8_t** bytes,
                                  size_t* length) {
   ErrorQueueScope queue;
   *bytes = nullptr;
   *length = 0;
   Ossl::BioOwner out(CryptoBioForWriting());
   if (!out) {
      return CRYPTO_ERROR_NOMEM;
   }
   if (kind.writePublic(out.get(), key->implementation) != 1) {
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   *bytes = CryptoBioCopy(out.get(), length);
   return *bytes != nullptr ? CRYPTO_ERROR_SUCCESS : CRYPTO_ERROR_NOMEM;
}

// Turns a freshly generated key object into unencrypted PKCS #8 text. It takes ownership of
// generated and frees it on success and failure alike, so the caller must not use it again.
CryptoError CryptoPemGenerated(const CryptoPemKind& kind, void* generated, uint8_t** bytes,
                               size_t* length) {
   ErrorQueueScope queue;
   // Taken over before anything can fail, so that the early return for lack of memory frees it
   // too.
   KeyObject object(kind, generated);
   *bytes = nullptr;
   *length = 0;
   Ossl::PkeyOwner envelope(Ossl::EVP_PKEY_new());
   Ossl::BioOwner out(CryptoBioForWriting());
   if (!envelope || !out) {
      return CRYPTO_ERROR_NOMEM;
   }
   CryptoError result = CRYPTO_ERROR_SUCCESS;
   if (!WritePkcs8(kind, out.get(), envelope.get(), object.Get(), nullptr)) {
      result = CRYPTO_ERROR_OPERATION_FAILED;
   } else {
      *bytes = CryptoBioCopy(out.get(), length);
      if (*bytes == nullptr) {
         result = CRYPTO_ERROR_NOMEM;
      }
   }
   // The BIO holds the private key in clear text. The wipe also covers a failed write, which may
   // have left part of the key behind.
   CryptoBioWipe(out.get());
   return result;
}

// Reads PEM text as a private key, then as a public one, and writes it out again in one standard
// form, from which the CryptoKey is made. On failure *key is null.
CryptoError CryptoPemImport(const CryptoPemKind& kind, const char* text, size_t length,
                            const char* password, CryptoKey** key) {
   ErrorQueueScope queue;
   const char* name = kind.importName;
   *key = nullptr;
   KeyObject object(kind, nullptr);
   {
      Ossl::BioOwner in(CryptoBioOver(text, length));
      if (!in) {
         Log("%s: call to BIO_new_mem_buf failed, error code = 0x%x\n", name, CryptoOpensslError());
         return CRYPTO_ERROR_NOMEM;
      }
      // Must come before the read, because an encrypted key names its cipher and OpenSSL has to
      // find it by that name.
      Ossl::OpenSSL_add_all_ciphers();
      object.Reset(kind.readPrivate(in.get(), password != nullptr ? password : ""));
   }
   bool isPrivate = object.Get() != nullptr;
   // A wrong password also ends up here: the private read fails, and the public read then decides
   // the result.
   if (!isPrivate) {
      Ossl::BioOwner in(CryptoBioOver(text, length));
      if (!in) {
         Log("%s: call to BIO_new_mem_buf failed, error code = 0x%x\n", name, CryptoOpensslError());
         return CRYPTO_ERROR_NOMEM;
      }
      object.Reset(kind.readPublic(in.get()));
      if (object.Get() == nullptr) {
         Log(kind.importPublicReadFailed, name, CryptoOpensslError());
         return CRYPTO_ERROR_OPERATION_FAILED;
      }
   }
   Ossl::BioOwner out(CryptoBioForWriting());
   if (!out) {
      Log("%s: call to BIO_new failed, error code = 0x%x\n", name, CryptoOpensslError());
      return CRYPTO_ERROR_NOMEM;
   }
   // No pass phrase is given, so a key that arrived encrypted is stored decrypted, and
   // CryptoPemInit can read it later without the import password.
   CryptoError result = WriteKey(kind, name, out.get(), object.Get(), isPrivate, nullptr,
                                 kind.importPkcs8Failed, kind.importPublicWriteFailed);
   if (result == CRYPTO_ERROR_SUCCESS) {
      result = MakeKey(kind, object.Get(), out.get(), key);
   }
   // Runs after success and failure alike, once MakeKey has finished with the text in the BIO.
   CryptoBioWipe(out.get());
   return result;
}

// Re-reads the stored PEM text and writes it for the caller, who owns *text. The password encrypts
// a private key; for a public key it has no effect, because WriteKey returns before using it.
CryptoError CryptoPemExport(const CryptoPemKind& kind, CryptoKey* key, const char* password,
                            char** text, size_t* length) {
   ErrorQueueScope queue;
   const char* name = kind.exportName;
   *text = nullptr;
   *length = 0;
   Ossl::BioOwner in(CryptoBioOver(key->keyData, key->keyLength));
   if (!in) {
      Log("%s: call to BIO_new_mem_buf failed, error code = 0x%x\n", name, CryptoOpensslError());
      return CRYPTO_ERROR_NOMEM;
   }
   Ossl::BioOwner out(CryptoBioForWriting());
   if (!out) {
      Log("%s: call to BIO_new failed, error code = 0x%x\n", name, CryptoOpensslError());
      return CRYPTO_ERROR_NOMEM;
   }
   // The flag found by CryptoPemInit picks the reader, so there is no second attempt as there is
   // on import.
   KeyObject object(kind,
                    key->isPrivate ? kind.readPrivate(in.get(), "") : kind.readPublic(in.get()));
   if (object.Get() == nullptr) {
      Log(key->isPrivate ? kind.exportPrivateReadFailed : kind.exportPublicReadFailed, name,
          CryptoOpensslError());
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   CryptoError result = WriteKey(kind, name, out.get(), object.Get(), key->isPrivate, password,
                                 kind.exportPkcs8Failed, kind.exportPublicWriteFailed);
   if (result == CRYPTO_ERROR_SUCCESS) {
      uint8_t* copy = CryptoBioCopy(out.get(), length);
      if (copy == nullptr) {
         result = CRYPTO_ERROR_NOMEM;
      }
      *text = reinterpret_cast<char*>(copy);
   }
   CryptoBioWipe(out.get());
   return result;
}

// Clearing the pointer makes a second call do nothing, and a key whose set-up never succeeded is
// accepted as long as its pointer is null.
void CryptoPemFree(const CryptoPemKind& kind, CryptoKey* key) {
   if (key->implementation != nullptr) {
      kind.freeObject(key->implementation);
      key->implementation = nullptr;
   }
}

// Signs a digest that is already computed; hash only identifies which algorithm produced it. On
// success the caller owns *signature, and on failure it stays null.
CryptoError CryptoPemSign(const CryptoPemKind& kind, CryptoKey* key, const CryptoHash* hash,
                          const uint8_t* digest, size_t digestLength, uint8_t** signature,
                          size_t* signatureLength) {
   *signature = nullptr;
   *signatureLength = 0;
   int nid;
   // OpenSSL identifies the digest by a numeric id, so a hash without one cannot be used for
   // signing.
   if (!CryptoHashGetNid(hash, &nid)) {
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   if (digestLength > INT_MAX) {
      return CRYPTO_ERROR_BAD_BUFFER_SIZE;
   }
   // signatureSize gives the largest possible signature. The actual one can be shorter, as with
   // DSA's variable-length encoding, so the length reported is written and not the buffer size.
   CryptoBuffer buffer((size_t)kind.signatureSize(key->implementation));
   if (!buffer.Ok()) {
      return CRYPTO_ERROR_NOMEM;
   }
   unsigned int written = 0;
   if (kind.sign(nid, digest, (int)digestLength, buffer.Data(), &written, key->implementation) !=
       1) {
      // There is no ErrorQueueScope here, so the failed call's errors are dropped by hand.
      Ossl::ERR_clear_error();
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   *signatureLength = written;
   *signature = buffer.Release();
   return CRYPTO_ERROR_SUCCESS;
}

CryptoError CryptoPemVerify(const CryptoPemKind& kind, CryptoKey* key, const CryptoHash* hash,
                            const uint8_t* digest, size_t digestLength, const uint8_t* signature,
                            size_t signatureLength) {
   int nid;
   if (!CryptoHashGetNid(hash, &nid)) {
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   // Both lengths are narrowed to int for OpenSSL, so larger values are rejected before the casts.
   if (signatureLength > INT_MAX || digestLength > INT_MAX) {
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   int verified = kind.verify(nid, digest, (int)digestLength, signature, (int)signatureLength,
                              key->implementation);
   // A signature that does not match can leave errors queued too, so the queue is cleared whatever
   // the result.
   Ossl::ERR_clear_error();
   // Only 1 means verified. OpenSSL may return 0 or a negative value on failure, so testing for
   // nonzero would accept an error as a match.
   return verified == 1 ? CRYPTO_ERROR_SUCCESS : CRYPTO_ERROR_OPERATION_FAILED;
}

// Lends out the OpenSSL object without giving up ownership: the caller must not free it, and it is
// valid only until CryptoPemFree. A key that has no object gives an error and a null handle.
CryptoError CryptoPemNativeHandle(CryptoKey* key, void** handle) {
   *handle = key->implementation;
   return *handle != nullptr ? CRYPTO_ERROR_SUCCESS : CRYPTO_ERROR_OPERATION_FAILED;
}
