#include "lib/crypto/cryptoKeyText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/crypto/cryptoDict.h"
#include "lib/crypto/cryptoHash.h"
#include "lib/crypto/cryptoInternal.h"
#include "lib/crypto/cryptoKey.h"
#include "testing/crypto/cryptoPeers.h"

namespace {

using TrevaloTesting::Bytes;
using TrevaloTesting::CryptoKeyPath;
using TrevaloTesting::FreshLogCapture;
using TrevaloTesting::ReadWholeFile;
using TrevaloTesting::U8;

std::string KeyBytes(CryptoKey* key) {
   const uint8_t* bytes = nullptr;
   size_t length = 0;
   CryptoKey_GetKeyData(key, &bytes, &length);
   return Bytes(bytes, length);
}

std::string Export(CryptoKey* key, const char* password) {
   char* text = nullptr;
   size_t length = 0;
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Export(key, password, &text, &length));
   std::string out(text, length);
   EXPECT_EQ('\0', text[length]);
   free(text);
   return out;
}

CryptoError Import(const std::string& text, const char* password, CryptoKey** key) {
   *key = reinterpret_cast<CryptoKey*>(1);
   CryptoError result = CryptoKey_Import(text.data(), text.size(), password, key);
   if (result != CRYPTO_ERROR_SUCCESS) {
      EXPECT_EQ(nullptr, *key);
   }
   return result;
}

std::string Wrap(const std::string& password, const std::string& data) {
   char* text = nullptr;
   size_t length = 0;
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS, Crypto_PasswordWrapData(U8(password), password.size(), U8(data),
                                                           data.size(), &text, &length));
   std::string out(text, length);
   free(text);
   return out;
}

CryptoError Unwrap(const std::string& password, const std::string& text, std::string* data) {
   uint8_t* bytes = reinterpret_cast<uint8_t*>(1);
   size_t length = 1;
   CryptoError result = Crypto_PasswordUnwrapData(U8(password), password.size(), text.data(),
                                                  text.size(), &bytes, &length);
   if (result == CRYPTO_ERROR_SUCCESS) {
      *data = Bytes(bytes, length);
      free(bytes);
   } else {
      EXPECT_EQ(nullptr, bytes);
      EXPECT_EQ(0u, length);
   }
   return result;
}

// A wrapped text changed: each entry of changes set (a null value leaves
// the entry out).
std::string Rewrite(const std::string& text,
                    const std::vector<std::pair<std::string, const char*>>& changes) {
   CryptoDict* in = nullptr;
   CryptoDict_Import(text.data(), text.size(), &in);
   CryptoDict* out = nullptr;
   CryptoDict_Create(&out);
   for (const char* name : {"type", "pass2key", "cipher", "rounds", "salt", "mac", "data"}) {
      const char* value = CryptoDict_Get(in, name);
      for (const auto& change : changes) {
         if (change.first == name) value = change.second;
      }
      if (value != nullptr) CryptoDict_Set(out, name, value);
   }
   char* rewritten = nullptr;
   size_t length = 0;
   CryptoDict_Export(out, false, &rewritten, &length);
   std::string result(rewritten, length);
   free(rewritten);
   CryptoDict_Free(in);
   CryptoDict_Free(out);
   return result;
}

const CryptoCipher* Cipher(const char* name) {
   const CryptoCipher* cipher = nullptr;
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoCipher_FromString(name, &cipher));
   return cipher;
}

TEST(CryptoKeyText, ASymmetricKeyTextReadsBackWithOrWithoutAPassword) {
   CryptoKey* key = nullptr;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS,
             CryptoKey_Create(Cipher("AES-128"), U8("sixteen key byte"), 16, &key));
   std::string text = Export(key, nullptr);
   EXPECT_EQ("type=key:cipher=AES-128:key=c2l4dGVlbiBrZXkgYnl0ZQ%3d%3d", text);
   for (const char* password : {(const char*)nullptr, "any password"}) {
      CryptoKey* back = nullptr;
      ASSERT_EQ(CRYPTO_ERROR_SUCCESS, Import(text, password, &back));
      EXPECT_STREQ("AES-128", back->cipher->name);
      EXPECT_EQ("sixteen key byte", KeyBytes(back));
      CryptoKey_Unref(back);
   }
   CryptoKey_Unref(key);

   // Key texts answer for themselves, without trying the PEM readers.
   FreshLogCapture log;
   CryptoKey* none = nullptr;
   EXPECT_EQ(CRYPTO_ERROR_UNKNOWN_ALGORITHM,
             Import("type=key:cipher=AES-512:key=c2l4dGVlbiBrZXkgYnl0ZQ%3d%3d", nullptr, &none));
   EXPECT_EQ(CRYPTO_ERROR_UNKNOWN_ALGORITHM, Import("type=key:key=AAAA", nullptr, &none));
   EXPECT_EQ(CRYPTO_ERROR_OPERATION_FAILED,
             Import("type=key:cipher=AES-128:key=c2l4dGVlbg%3d%3d", nullptr, &none));
   EXPECT_TRUE(log.Contains("can't use 56-bit key with 128-bit cipher\n"));
   EXPECT_FALSE(log.Contains("CryptoRSA_Import"));
   EXPECT_EQ(CRYPTO_ERROR_UNKNOWN_ALGORITHM,
             ImportEncryptedKey("cipher=AES-128", 14, nullptr, &none));
}

TEST(CryptoKeyText, AWrappedKeyNeedsItsPassword) {
   CryptoKey* key = nullptr;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Generate(Cipher("AES-256"), &key));
   std::string text = Export(key, "correct horse");
   EXPECT_EQ(0u, text.find("type=wrappedData:pass2key=PBKDF2-HMAC-SHA-1:cipher=AES-128:"
                           "rounds=1000:salt="));
   EXPECT_NE(std::string::npos, text.find(":mac=HMAC-SHA-1:data="));

   FreshLogCapture log;
   CryptoKey* back = nullptr;
   EXPECT_EQ(CRYPTO_ERROR_NEED_PASSWORD, Import(text, nullptr, &back));
   EXPECT_EQ(std::vector<std::string>{"ImportEncryptedKey: cannot import encrypted key without "
                                      "password\n"},
             log.Lines());
   log.Clear();
   EXPECT_EQ(CRYPTO_ERROR_BAD_PASSWORD, Import(text, "correct horse!", &back));
   EXPECT_TRUE(log.Contains("Crypto_PasswordUnwrapData: decryption failed\n"));
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, Import(text, "correct horse", &back));
   EXPECT_STREQ("AES-256", back->cipher->name);
   EXPECT_EQ(KeyBytes(key), KeyBytes(back));
   CryptoKey_Unref(back);
   CryptoKey_Unref(key);
}

TEST(CryptoKeyText, WrapsDifferEveryTimeAndAllUnwrap) {
   const std::string data = std::string("any bytes\0at all", 16);
   std::string first = Wrap("pw", data);
   std::string second = Wrap("pw", data);
   EXPECT_NE(first, second);
   for (const std::string& text : {first, second}) {
      std::string back;
      ASSERT_EQ(CRYPTO_ERROR_SUCCESS, Unwrap("pw", text, &back));
      EXPECT_EQ(data, back);
   }
   // The salt is eight bytes: 12 base64 characters, the last one "=".
   size_t salt = first.find(":salt=") + 6;
   EXPECT_EQ(":mac=", first.substr(salt + 14, 5));
   EXPECT_EQ("%3d", first.substr(salt + 11, 3));
   std::string empty;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, Unwrap("", Wrap("", ""), &empty));
   EXPECT_EQ("", empty);
}

// The reader takes algorithms, rounds and salt from the text.
TEST(CryptoKeyText, UnwrapFollowsTheTextsParameters) {
   uint8_t salt[5] = {1, 2, 3, 4, 5};
   uint8_t* saltBytes = salt;
   size_t saltLength = sizeof salt;
   CryptoKey* key = nullptr;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS,
             CryptoPass2Key_ComputeKey(CryptoPass2Key_PBKDF2_HMAC_SHA_1, Cipher("AES-256"), 7,
                                       U8("pw"), 2, &saltBytes, &saltLength, &key));
   const CryptoKeyedHash* sha256 = nullptr;
   CryptoKeyedHash_FromString("HMAC-SHA-256", &sha256);
   uint8_t* sealed = nullptr;
   size_t sealedLength = 0;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS,
             CryptoKey_EncryptWithMAC(key, sha256, U8("payload"), 7, &sealed, &sealedLength));
   CryptoDict* dict = nullptr;
   CryptoDict_Create(&dict);
   CryptoDict_Set(dict, "pass2key", "PBKDF2-HMAC-SHA-1");
   CryptoDict_Set(dict, "cipher", "AES-256");
   CryptoDict_Set(dict, "rounds", "0x7");
   CryptoDict_SetBase64(dict, "salt", salt, sizeof salt);
   CryptoDict_Set(dict, "mac", "HMAC-SHA-256");
   CryptoDict_SetBase64(dict, "data", sealed, sealedLength);
   char* text = nullptr;
   size_t length = 0;
   CryptoDict_Export(dict, true, &text, &length);
   std::string back;
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS, Unwrap("pw", std::string(text, length), &back));
   EXPECT_EQ("payload", back);
   free(text);
   free(sealed);
   CryptoDict_Free(dict);
   CryptoKey_Unref(key);
}

// python3 (hashlib, hmac, and openssl enc for AES) reads our wrapped text and
// writes one of its own that we read.
TEST(CryptoKeyText, AnIndependentWriterAndReaderAgreeWithUs) {
   const std::string ours = Wrap("shared pass", "from the library");
   TrevaloTesting::ChildResult python = TrevaloTesting::Python(R"(
import base64, hashlib, hmac, os, string, subprocess, sys
def unescape(s):
    out, i = bytearray(), 0
    while i < len(s):
        pair = s[i + 1:i + 3]
        if s[i] == '%' and len(pair) == 2 and all(c in string.hexdigits for c in pair):
            out.append(int(pair, 16)); i += 3
        else:
            out += s[i].encode('latin1'); i += 1
    return out.decode('latin1')
def escape(s):
    return ''.join('%%%02x' % ord(c) if ord(c) < 0x20 or c in '%:=' or ord(c) >= 0x7f else c for c in s)
def aes(key, iv, data, decrypt):
    args = ['openssl', 'enc', '-aes-128-cbc', '-K', key.hex(), '-iv', iv.hex()] + (['-d'] if decrypt else [])
    return subprocess.run(args, input=data, capture_output=True, check=True).stdout
password = b'shared pass'
entries = dict(e.split('=', 1) for e in sys.argv[1].split(':'))
entries = {k: unescape(v) for k, v in entries.items()}
assert entries['pass2key'] == 'PBKDF2-HMAC-SHA-1' and entries['cipher'] == 'AES-128' and entries['mac'] == 'HMAC-SHA-1'
key = hashlib.pbkdf2_hmac('sha1', password, base64.b64decode(entries['salt']), int(entries['rounds']), 16)
sealed = base64.b64decode(entries['data'])
plain = aes(key, sealed[:16], sealed[16:-20], True)
assert hmac.compare_digest(hmac.new(key, plain, 'sha1').digest(), sealed[-20:])
print(plain.decode())
salt, iv, data = os.urandom(8), os.urandom(16), b'from python'
key = hashlib.pbkdf2_hmac('sha1', password, salt, 1000, 16)
sealed = iv + aes(key, iv, data, False) + hmac.new(key, data, 'sha1').digest()
fields = [('type', 'wrappedData'), ('pass2key', 'PBKDF2-HMAC-SHA-1'), ('cipher', 'AES-128'),
          ('rounds', '1000'), ('salt', base64.b64encode(salt).decode()), ('mac', 'HMAC-SHA-1'),
          ('data', base64.b64encode(sealed).decode())]
print(':'.join(k + '=' + escape(v) for k, v in fields))
)",
                                                               {ours});
   ASSERT_TRUE(python.Exited(0)) << python.err;
   std::istringstream lines(python.out);
   std::string read, written;
   std::getline(lines, read);
   std::getline(lines, written);
   EXPECT_EQ("from the library", read);
   std::string back;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, Unwrap("shared pass", written, &back));
   EXPECT_EQ("from python", back);
}

TEST(CryptoKeyText, MalformedWrappedTextsGiveTheFirstFailingLookupsCode) {
   const std::string text = Wrap("pw", "secret data");
   struct Case {
      std::vector<std::pair<std::string, const char*>> changes;
      CryptoError expected;
   };
   const std::vector<Case> cases = {
       {{{"rounds", "0"}}, CRYPTO_ERROR_OPERATION_FAILED},
       {{{"salt", nullptr}}, CRYPTO_ERROR_NAME_NOT_FOUND},
       {{{"rounds", nullptr}}, CRYPTO_ERROR_NAME_NOT_FOUND},
       {{{"rounds", "1e3"}}, CRYPTO_ERROR_OPERATION_FAILED},
       {{{"rounds", "4294967296"}}, CRYPTO_ERROR_OPERATION_FAILED},
       {{{"rounds", "2000000"}}, CRYPTO_ERROR_OPERATION_FAILED},
       {{{"data", "***"}}, CRYPTO_ERROR_OPERATION_FAILED},
       {{{"mac", "HMAC-MD5"}}, CRYPTO_ERROR_UNKNOWN_ALGORITHM},
       {{{"cipher", "DES"}}, CRYPTO_ERROR_UNKNOWN_ALGORITHM},
       {{{"cipher", "RSA-1024"}}, CRYPTO_ERROR_NOMEM},
       {{{"pass2key", nullptr}, {"salt", nullptr}}, CRYPTO_ERROR_UNKNOWN_ALGORITHM},
       {{{"salt", nullptr}, {"mac", "x"}}, CRYPTO_ERROR_NAME_NOT_FOUND},
       {{{"rounds", "999"}}, CRYPTO_ERROR_BAD_PASSWORD},
       {{{"data", "AAAA"}}, CRYPTO_ERROR_BAD_PASSWORD},
       // "type" is not looked at.
       {{{"type", "something else"}}, CRYPTO_ERROR_SUCCESS},
   };
   for (const Case& c : cases) {
      std::string changed = Rewrite(text, c.changes);
      std::string back;
      EXPECT_EQ(c.expected, Unwrap("pw", changed, &back)) << changed;
   }
}

TEST(CryptoKeyText, PemKeysThroughTheKeyTextInterface) {
   ASSERT_FALSE(TrevaloTesting::CryptoKeyDir().empty());
   std::string pem = ReadWholeFile(CryptoKeyPath("rsa2048-trad.pem"));
   CryptoKey* rsa = nullptr;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, Import(pem, nullptr, &rsa));
   EXPECT_STREQ("RSA-2048", rsa->cipher->name);
   std::string exported = Export(rsa, "pem pass");
   EXPECT_EQ(0u, exported.find("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
   CryptoKey* back = nullptr;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, Import(exported, "pem pass", &back));
   EXPECT_EQ(KeyBytes(rsa), KeyBytes(back));
   CryptoKey_Unref(back);

   // A PEM text wrapped under a password.
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, Import(Wrap("outer", Export(rsa, nullptr)), "outer", &back));
   EXPECT_EQ(KeyBytes(rsa), KeyBytes(back));
   CryptoKey_Unref(back);
   CryptoKey_Unref(rsa);

   // A DSA key is found after every RSA row has tried.
   FreshLogCapture log;
   CryptoKey* dsa = nullptr;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS,
             Import(ReadWholeFile(CryptoKeyPath("dsa1024.pem")), nullptr, &dsa));
   EXPECT_STREQ("DSA-1024", dsa->cipher->name);
   CryptoKey_Unref(dsa);
}

TEST(CryptoKeyText, AnyOtherTextGivesTheDsaImportsCode) {
   FreshLogCapture log;
   CryptoKey* key = nullptr;
   EXPECT_EQ(CRYPTO_ERROR_OPERATION_FAILED, Import("type=somethingElse:value=1", nullptr, &key));
   int rsa = 0;
   int dsa = 0;
   for (const std::string& line : log.Lines()) {
      rsa += line.find("CryptoRSA_Import: call to PEM_read_bio_RSAPublicKey failed") == 0;
      dsa += line.find("CryptoDSA_Import: PEM_read_bio_DSAPublicKey failed") == 0;
   }
   EXPECT_EQ(4, rsa);
   EXPECT_EQ(1, dsa);
}

}  // namespace
