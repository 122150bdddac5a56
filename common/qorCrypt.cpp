#include "common/qorCrypt.h"

#include <algorithm>

#include "common/qordLog.h"
#include "fundix/crypto/wipe.h"
#include "fundix/main/logger.h"
#include "lib/misc/base64.h"
#include "lib/ssl/sslOwners.h"
#include "lib/ssl/sslVerify.h"

namespace Level = Fundix::Service::Level;
using Fundix::Crypto::Wipe;

namespace {

constexpr int kPkcs1Padding = RSA_PKCS1_PADDING;
constexpr int kPkcs1Overhead = 11;

// OpenSSL's PEM readers take this pass phrase: an encrypted block then fails
// instead of making OpenSSL ask for one on the terminal.
char kNoPassPhrase[] = "";

[[noreturn]] void ThrowLoadFailure(const char* what, const std::string& path) {
   Ossl::ERR_clear_error();
   throw std::runtime_error(std::string("cannot read ") + what + " from " + path);
}

// The first object a PEM reader finds in the file; std::runtime_error,
// naming what was looked for, when the file cannot be opened or holds none.
template <class T>
T* ReadPemFile(const std::string& path, T* (*read)(BIO*, T**, pem_password_cb*, void*),
               const char* what) {
   Ossl::BioOwner bio(Ossl::BIO_new(Ossl::BIO_s_file()));
   T* object = nullptr;
   if (bio && Ossl::BIO_ctrl(bio.get(), BIO_C_SET_FILENAME, BIO_CLOSE | BIO_FP_READ,
                             const_cast<char*>(path.c_str())) >= 1) {
      object = read(bio.get(), nullptr, nullptr, kNoPassPhrase);
   }
   if (object == nullptr) {
      ThrowLoadFailure(what, path);
   }
   return object;
}

// The text of a memory BIO.
std::string MemoryText(BIO* bio) {
   char* data = nullptr;
   long length = Ossl::BIO_ctrl(bio, BIO_CTRL_INFO, 0, &data);
   return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

// The reference EVP_PKEY_get1_RSA hands out, released at the end of the
// operation; null for a key that is not RSA or holds nothing.
Ossl::RsaOwner RsaOf(EVP_PKEY* key) {
   if (key == nullptr) {
      return Ossl::RsaOwner();
   }
   Ossl::RsaOwner rsa(Ossl::EVP_PKEY_get1_RSA(key));
   if (!rsa) {
      Ossl::ERR_clear_error();
   }
   return rsa;
}

// The digest steps that signing and verifying share.
Ossl::MdCtxOwner DigestSha1(const void* data, size_t length) {
   Ossl::MdCtxOwner context(Ossl::EVP_MD_CTX_new());
   if (!context) {
      return context;
   }
   Ossl::EVP_MD_CTX_init(context.get());
   if (Ossl::EVP_DigestInit(context.get(), Ossl::EVP_sha1()) != 1 ||
       Ossl::EVP_DigestUpdate(context.get(), data, length) != 1) {
      context.reset();
   }
   return context;
}

}  // namespace

bool QorCrypt_Init() {
   Ossl::OPENSSL_add_all_algorithms_noconf();
   Ossl::ERR_load_crypto_strings();
   return true;
}

void QorCrypt_LogFailure(const char* tag) {
   unsigned long code = Ossl::ERR_get_error();
   char text[256];
   Ossl::ERR_error_string(code, text);
   Fundix::Service::Log2(QordLog_Logger(QordLogModule::commonqorCrypt), Level::Error,
                         "%1 crypto failure: %2", tag, text);
}

QorKey::~QorKey() { Ossl::EVP_PKEY_free(_key); }

int QorKey::GetKeySize() const {
   Ossl::RsaOwner rsa = RsaOf(_key);
   return rsa ? Ossl::RSA_size(rsa.get()) : 0;
}

uint32_t QorKey::GetMaxPlainSize() const {
   return static_cast<uint32_t>(GetKeySize() - kPkcs1Overhead);
}

void QorKey::Encrypt(const std::vector<uint8_t>& plain, std::vector<uint8_t>& cipher) const {
   Ossl::RsaOwner rsa = RsaOf(_key);
   if (!rsa) {
      throw std::runtime_error("the key holds no RSA key");
   }
   int keySize = Ossl::RSA_size(rsa.get());
   if (plain.size() > static_cast<size_t>(keySize - kPkcs1Overhead)) {
      throw QorCryptException("data buffer too large");
   }
   std::vector<uint8_t> buffer(plain);
   std::vector<uint8_t> block(static_cast<size_t>(keySize));
   int written = RawEncrypt(static_cast<int>(buffer.size()), buffer.data(), block.data(), rsa.get(),
                            kPkcs1Padding);
   Wipe(buffer);
   if (written != keySize) {
      QorCrypt_LogFailure("[QorKey::Encrypt]");
      throw std::runtime_error("applying key to plain data failed");
   }
   cipher.insert(cipher.end(), block.rbegin(), block.rend());
}

void QorKey::Decrypt(const std::vector<uint8_t>& cipher, std::vector<uint8_t>& plain, int padding,
                     bool reversed) const {
   Ossl::RsaOwner rsa = RsaOf(_key);
   if (!rsa) {
      throw std::runtime_error("the key holds no RSA key");
   }
   size_t keySize = static_cast<size_t>(Ossl::RSA_size(rsa.get()));
   if (cipher.size() != keySize) {
      QorCrypt_LogFailure("[QorKey::Decrypt]");
      throw std::runtime_error("key and ciphertext size mismatch (likely the wrong key)");
   }
   std::vector<uint8_t> block(keySize);
   if (reversed) {
      std::reverse_copy(cipher.begin(), cipher.end(), block.begin());
   } else {
      std::copy(cipher.begin(), cipher.end(), block.begin());
   }
   std::vector<uint8_t> out(keySize);
   int length = RawDecrypt(static_cast<int>(keySize), block.data(), out.data(), rsa.get(), padding);
   if (length <= 0) {
      Wipe(out);
      QorCrypt_LogFailure("[QorKey::Decrypt]");
      throw std::runtime_error("applying key to encrypted data failed (likely the wrong key)");
   }
   plain.insert(plain.end(), out.begin(), out.begin() + length);
   Wipe(out);
}

QorPrivateKey::QorPrivateKey(const std::string& path) {
   _key = ReadPemFile(path, Ossl::PEM_read_bio_PrivateKey, "a private key");
}

int QorPrivateKey::RawDecrypt(int length, const uint8_t* in, uint8_t* out, RSA* rsa,
                              int padding) const {
   return Ossl::RSA_private_decrypt(length, in, out, rsa, padding);
}

int QorPrivateKey::RawEncrypt(int length, const uint8_t* in, uint8_t* out, RSA* rsa,
                              int padding) const {
   return Ossl::RSA_private_encrypt(length, in, out, rsa, padding);
}

bool QorPrivateKey::Sign(const void* data, size_t length, std::vector<uint8_t>& signature) const {
   int size = _key != nullptr ? Ossl::EVP_PKEY_size(_key) : 0;
   if (size <= 0) {
      return false;
   }
   Ossl::MdCtxOwner context = DigestSha1(data, length);
   std::vector<uint8_t> buffer(static_cast<size_t>(size));
   unsigned int written = 0;
   if (!context || Ossl::EVP_SignFinal(context.get(), buffer.data(), &written, _key) != 1) {
      QorCrypt_LogFailure("[QorPrivateKey::Sign]");
      return false;
   }
   signature.reserve(signature.size() + written);
   signature.insert(signature.end(), buffer.begin(), buffer.begin() + written);
   return true;
}

QorPublicKey::QorPublicKey(const std::string& path) {
   _key = ReadPemFile(path, Ossl::PEM_read_bio_PUBKEY, "a public key");
}

int QorPublicKey::RawDecrypt(int length, const uint8_t* in, uint8_t* out, RSA* rsa,
                             int padding) const {
   return Ossl::RSA_public_decrypt(length, in, out, rsa, padding);
}

int QorPublicKey::RawEncrypt(int length, const uint8_t* in, uint8_t* out, RSA* rsa,
                             int padding) const {
   return Ossl::RSA_public_encrypt(length, in, out, rsa, padding);
}

void QorPublicKey::SetPublicKey(const std::string& pem) {
   Ossl::BioOwner bio(Ossl::BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
   EVP_PKEY* read =
       bio ? Ossl::PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, kNoPassPhrase) : nullptr;
   if (read != nullptr) {
      Ossl::EVP_PKEY_free(_key);
      _key = read;
      return;
   }
   Ossl::ERR_clear_error();
   if (_key == nullptr) {
      _key = Ossl::EVP_PKEY_new();
   }
}

std::string QorPublicKey::GetPublicKey() const {
   Ossl::BioOwner bio(Ossl::BIO_new(Ossl::BIO_s_mem()));
   std::string text;
   if (bio && _key != nullptr && Ossl::PEM_write_bio_PUBKEY(bio.get(), _key) == 1) {
      text = MemoryText(bio.get());
   }
   if (text.empty()) {
      QorCrypt_LogFailure("[QorPublicKey::GetPublicKey]");
   }
   return text;
}

bool QorPublicKey::Verify(const void* data, size_t length,
                          const std::vector<uint8_t>& signature) const {
   Ossl::MdCtxOwner context = DigestSha1(data, length);
   if (!context || _key == nullptr ||
       Ossl::EVP_VerifyFinal(context.get(), signature.data(),
                             static_cast<unsigned int>(signature.size()), _key) != 1) {
      QorCrypt_LogFailure("[QorPublicKey::Verify]");
      return false;
   }
   return true;
}

QorCert::QorCert(const std::string& path) {
   _certificate = ReadPemFile(path, Ossl::PEM_read_bio_X509, "a certificate");
   TakePublicKey();
}

QorCert::QorCert(const char* pem, size_t length) {
   Ossl::BioOwner bio(Ossl::BIO_new(Ossl::BIO_s_mem()));
   if (bio &&
       Ossl::BIO_write(bio.get(), pem, static_cast<int>(length)) == static_cast<int>(length)) {
      _certificate = Ossl::PEM_read_bio_X509(bio.get(), nullptr, nullptr, kNoPassPhrase);
   }
   if (_certificate == nullptr) {
      ThrowLoadFailure("a certificate", "the text");
   }
   TakePublicKey();
}

void QorCert::TakePublicKey() {
   _key = Ossl::X509_get_pubkey(_certificate);
   if (_key == nullptr) {
      // The destructor does not run for a constructor that throws.
      Ossl::X509_free(_certificate);
      _certificate = nullptr;
      ThrowLoadFailure("a public key", "the certificate");
   }
}

QorCert::~QorCert() { Ossl::X509_free(_certificate); }

std::string QorCert::GetThumbprint() const {
   // The text hosts are verified by, so that the two compare as strings.
   char text[sizeof(SSLVerifyParam::thumbprint)];
   if (_certificate == nullptr || !SSLGetThumbprint(_certificate, text, sizeof text)) {
      Ossl::ERR_clear_error();
      return std::string();
   }
   return text;
}

std::string QorCert::GetName() const {
   if (_certificate == nullptr) {
      return std::string();
   }
   Ossl::MemoryOwner<char> name(
       Ossl::X509_NAME_oneline(Ossl::X509_get_subject_name(_certificate), nullptr, 0));
   return name ? std::string(name.get()) : std::string();
}

QorEncrypter::QorEncrypter(const std::string& certificatePath)
    : _key(new QorCert(certificatePath)) {}

std::string QorEncrypter::EncryptText(std::string_view text) const {
   std::vector<uint8_t> plain(text.begin(), text.end());
   Fundix::Crypto::WipeOnExit wipe(plain);
   std::vector<uint8_t> cipher;
   _key->Encrypt(plain, cipher);
   std::string encoded(Base64_EncodedLength(cipher.data(), cipher.size()), '\0');
   size_t length = 0;
   Base64_Encode(cipher.data(), cipher.size(), encoded.data(), encoded.size(), &length);
   encoded.resize(length);
   return encoded;
}

std::string QorEncrypter::GetPublicKey() const { return _key->GetPublicKey(); }

QorDecrypter::QorDecrypter(const std::string& keyPath) : _key(new QorPrivateKey(keyPath)) {}

std::vector<uint8_t> QorDecrypter::Decrypt(const std::vector<uint8_t>& cipher, int padding,
                                           bool reversed) const {
   std::vector<uint8_t> plain;
   _key->Decrypt(cipher, plain, padding, reversed);
   return plain;
}

std::vector<uint8_t> QorDecrypter::DecryptText(std::string_view text, bool base64) const {
   std::vector<uint8_t> cipher;
   if (base64) {
      cipher.resize(Base64_DecodedLength(text.data(), text.size()));
      size_t length = 0;
      if (!Base64_ChunkDecode(text.data(), text.size(), cipher.data(), cipher.size(), &length)) {
         throw std::runtime_error("the ciphertext is not base64");
      }
      cipher.resize(length);
   } else {
      cipher.assign(text.begin(), text.end());
   }
   return Decrypt(cipher, kPkcs1Padding, true);
}
