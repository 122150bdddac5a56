/*
 * Checks the hashes, keyed hashes and key derivation against published vectors, against Python's
 * own implementations on random input, and for their behaviour on wrong sizes, names and round
 * counts. The vector and random tests feed the same message in pieces of several sizes and repeat
 * this for each compression path the machine offers, so buffering and compression are both
 * covered. The helpers run a whole Begin, Update, End sequence and return raw bytes, which the
 * tests compare as hexadecimal text. Two test settings, the portable path and the round limit,
 * outlast a single call and have to be put back after use.
 */
#include "lib/crypto/cryptoHash.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lib/crypto/cryptoKey.h"
#include "lib/crypto/cryptoShaCompress.h"
#include "lib/crypto/cryptoTesting.h"
#include "testing/crypto/cryptoPeers.h"

namespace {

using TrevaloTesting::Bytes;
using TrevaloTesting::FreshLogCapture;
using TrevaloTesting::FromHex;
using TrevaloTesting::Hex;
using TrevaloTesting::U8;

// The code paths of the compression functions this machine can run.
std::vector<bool> PortableSettings() {
   // With the instructions present both paths are run, the accelerated one first; without them the
   // portable path is the only one to test.
   if (CryptoSha_HasInstructions()) {
      return {false, true};
   }
   return {true};
}

// Selects a compression path for the lifetime of a scope. The destructor sets the switch to false
// rather than to its earlier value, so these objects must not be nested. It also runs when a
// failed ASSERT leaves the test early, so the setting does not leak into later tests.
class CodePath {
public:
   explicit CodePath(bool portable) { CryptoTestSeam_UsePortableSha(portable); }
   ~CodePath() { CryptoTestSeam_UsePortableSha(false); }
};

// Feeds the data in pieces of chunk bytes (0: all at once).
template <typename Update, typename State>
void Feed(Update update, State* state, const std::string& data, size_t chunk) {
   // For empty data a chunk of 0 makes the step 0 as well, but the loop condition is false from
   // the start, so it neither spins nor calls update. The digest of an empty message thus comes
   // from Begin and End alone.
   size_t step = chunk == 0 ? data.size() : chunk;
   for (size_t at = 0; at < data.size(); at += step) {
      // The last piece is cut to what remains: 130 bytes in chunks of 64 go in as 64, 64 and 2.
      update(state, data.data() + at, std::min(step, data.size() - at));
   }
}

// The digest string is sized from the algorithm's record, because CryptoHash_End writes only when
// the size matches exactly. End also frees the state, so nothing is left to release here.
std::string HashInChunks(const CryptoHash* hash, const std::string& data, size_t chunk) {
   CryptoHashState* state = CryptoHash_Begin(hash);
   Feed(CryptoHash_Update, state, data, chunk);
   std::string digest(hash->outputSize, '\0');
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS,
             CryptoHash_End(state, reinterpret_cast<uint8_t*>(digest.data()), digest.size()));
   return digest;
}

// Takes the algorithm by name, so each MAC check also goes through the lookup table, including the
// names that have no exported constant.
std::string MacInChunks(const char* name, const std::string& key, const std::string& data,
                        size_t chunk) {
   const CryptoKeyedHash* keyedHash = nullptr;
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKeyedHash_FromString(name, &keyedHash));
   CryptoKeyedHashState* state = CryptoKeyedHash_Begin(keyedHash, U8(key), key.size());
   Feed(CryptoKeyedHash_Update, state, data, chunk);
   std::string mac(keyedHash->outputSize, '\0');
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS,
             CryptoKeyedHash_End(state, reinterpret_cast<uint8_t*>(mac.data()), mac.size()));
   return mac;
}

// Calls the compute pointer of the record directly. Unlike CryptoPass2Key_Compute, this lets the
// caller choose the output length instead of tying it to a cipher's key size, and it uses the
// given salt as it is.
std::string Pbkdf2(const std::string& password, const std::string& salt, int rounds,
                   size_t length) {
   const CryptoPass2Key* algorithm = CryptoPass2Key_PBKDF2_HMAC_SHA_1;
   std::string out(length, '\0');
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS,
             algorithm->compute(algorithm, rounds, U8(password), password.size(), U8(salt),
                                salt.size(), reinterpret_cast<uint8_t*>(out.data()), length));
   return out;
}

struct Vector {
   const char* algorithm;  // a hash, a keyed hash, or "PBKDF2"
   std::string key;        // the password of PBKDF2
   std::string data;       // the salt of PBKDF2
   std::string expected;   // hexadecimal
   // Only the PBKDF2 rows give a fifth value; the hash and MAC rows leave it at 0 and never read
   // it.
   int rounds = 0;
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// Both ends are included: Range(1, 25) is the 25-byte key 0x01 to 0x19.
std::string Range(int first, int last) {
   std::string bytes;
   for (int i = first; i <= last; i++) bytes += static_cast<char>(i);
   return bytes;
}

// FIPS 180, RFC 2202, RFC 4231 and RFC 6070.
std::vector<Vector> Vectors() {
   // 56 bytes, or 448 bits: the shortest tail that leaves no room for the length field after 0x80,
   // so the padding spills into a second block.
   const std::string long448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
   // Shared by the rows whose keys of 80 and 131 bytes exceed the 64-byte block, which makes HMAC
   // hash the key before using it.
   const std::string hashFirst = "Test Using Larger Than Block-Size Key - Hash Key First";
   // The million-byte rows are exactly 15625 blocks, so fed at once they reach the compression
   // function in one call and the padding gets a block of its own. Texts with a zero byte inside
   // are built with an explicit length, since a plain literal would end at that byte.
   return {
       {"SHA-1", "", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
       {"SHA-1", "", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
       {"SHA-1", "", long448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
       {"SHA-1", "", Repeat('a', 1000000), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
       {"SHA-256", "", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
       {"SHA-256", "", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
       {"SHA-256", "", long448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
       {"SHA-256", "", Repeat('a', 1000000),
        "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
       {"HMAC-SHA-1", Repeat(0x0b, 20), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
       {"HMAC-SHA-1", "Jefe", "what do ya want for nothing?",
        "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
       {"HMAC-SHA-1", Repeat('\xaa', 20), Repeat('\xdd', 50),
        "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
       {"HMAC-SHA-1", Range(1, 25), Repeat('\xcd', 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
       {"HMAC-SHA-1", Repeat(0x0c, 20), "Test With Truncation",
        "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
       {"HMAC-SHA-1", Repeat('\xaa', 80), hashFirst, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
       {"HMAC-SHA-1", Repeat('\xaa', 80),
        "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
        "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
       // The first 16 bytes of the HMAC-SHA-1 rows above.
       {"HMAC-SHA-1-128", "Jefe", "what do ya want for nothing?",
        "effcdf6ae5eb2fa2d27416d5f184df9c"},
       {"HMAC-SHA-1-128", Repeat('\xaa', 80), hashFirst, "aa4ae5e15272d00e95705637ce8a3b55"},
       {"HMAC-SHA-256", Repeat(0x0b, 20), "Hi There",
        "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
       {"HMAC-SHA-256", "Jefe", "what do ya want for nothing?",
        "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
       {"HMAC-SHA-256", Repeat('\xaa', 20), Repeat('\xdd', 50),
        "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
       {"HMAC-SHA-256", Range(1, 25), Repeat('\xcd', 50),
        "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
       {"HMAC-SHA-256", Repeat('\xaa', 131), hashFirst,
        "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
       {"HMAC-SHA-256", Repeat('\xaa', 131),
        "This is a test using a larger than block-size key and a larger than block-size data. "
        "The key needs to be hashed before being used by the HMAC algorithm.",
        "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
       {"PBKDF2", "password", "salt", "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6", 1},
       {"PBKDF2", "password", "salt", "ea600e44311f192490414fa62d3027f05da0c066", 2},
       {"PBKDF2", "password", "salt", "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633", 4096},
       // 25 bytes: a second block, cut.
       {"PBKDF2", "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt",
        "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038", 4096},
       {"PBKDF2", std::string("pass\0word", 9), std::string("sa\0lt", 5),
        "56fa6aa75548099dcc37d7f03425e0c3", 4096},
   };
}

TEST(CryptoHashVectors, MatchInEveryChunkingOnEveryCodePath) {
   for (bool portable : PortableSettings()) {
      CodePath path(portable);
      for (const Vector& v : Vectors()) {
         std::string name = v.algorithm;
         SCOPED_TRACE(name + " " + v.expected + (portable ? " portable" : " instructions"));
         if (name == "PBKDF2") {
            // A derivation takes its input whole, so there is nothing to cut into chunks. The
            // output length follows from the expected text, two digits a byte: 50 digits ask for
            // 25 bytes.
            EXPECT_EQ(v.expected, Hex(Pbkdf2(v.key, v.data, v.rounds, v.expected.size() / 2)));
            continue;
         }
         // Sizes around the 64-byte block. 1 fills the buffer byte by byte; 63 makes the second
         // piece complete a block with 1 byte and leave 62 behind; 64 never needs the buffer for
         // whole blocks; 65 leaves a byte over, so later blocks are joined from buffer and input.
         for (size_t chunk : {0, 1, 63, 64, 65}) {
            if (name == "SHA-1" || name == "SHA-256") {
               const CryptoHash* hash = name == "SHA-1" ? CryptoHash_SHA_1 : CryptoHash_SHA_256;
               EXPECT_EQ(v.expected, Hex(HashInChunks(hash, v.data, chunk))) << chunk;
            } else {
               EXPECT_EQ(v.expected, Hex(MacInChunks(v.algorithm, v.key, v.data, chunk))) << chunk;
            }
         }
      }
   }
}

// python3's hashlib and hmac on random lengths, keys and parameters.
TEST(CryptoHashVectors, AgreeWithPythonOnRandomInputs) {
   // The fixed seed gives the same cases on every run, so a failure can be repeated.
   std::mt19937 random(20240611);
   // The generator is captured by reference so that each call goes on in its sequence; a copy
   // would return the same bytes again and again.
   auto bytes = [&random](size_t n) {
      std::string s(n, '\0');
      for (char& c : s) c = static_cast<char>(random());
      return s;
   };
   struct Case {
      std::string key, data;
      int rounds;
      size_t length;
   };
   std::vector<Case> cases;
   std::string questions;
   for (int i = 0; i < 48; i++) {
      // Initialisers in braces are evaluated from left to right, so the order of the draws is
      // fixed. Keys run up to 149 bytes, on both sides of the block size, and outputs from 1 to 70
      // bytes, which is up to four blocks of 20.
      Case c{bytes(random() % 150), bytes(random() % 700), 1 + (int)(random() % 40),
             1 + random() % 70};
      questions += Hex(c.key) + " " + Hex(c.data) + " " + std::to_string(c.rounds) + " " +
                   std::to_string(c.length) + "\n";
      cases.push_back(c);
   }
   TrevaloTesting::TempDir dir;
   TrevaloTesting::WriteWholeFile(dir / "questions", questions);
   // Python answers each line of the file with one line of five hexadecimal results, in the order
   // of the cases. The reader below depends on both orders.
   TrevaloTesting::ChildResult python = TrevaloTesting::Python(R"(
import hashlib, hmac, sys
for line in open(sys.argv[1]):
    key, data, rounds, length = line.split()
    key = bytes.fromhex(key); data = bytes.fromhex(data)
    print(hashlib.sha1(data).hexdigest(), hashlib.sha256(data).hexdigest(),
          hmac.new(key, data, 'sha1').hexdigest(), hmac.new(key, data, 'sha256').hexdigest(),
          hashlib.pbkdf2_hmac('sha1', key, data, int(rounds), int(length)).hex())
)",
                                                               {dir / "questions"});
   // Stops here with Python's error output, since reading missing answers would only produce a
   // mismatch for every case.
   ASSERT_TRUE(python.Exited(0)) << python.err;
   for (bool portable : PortableSettings()) {
      CodePath path(portable);
      // A new stream for each code path, so that the answers are read again from the first case.
      std::istringstream lines(python.out);
      for (const Case& c : cases) {
         std::string sha1, sha256, mac1, mac256, derived;
         lines >> sha1 >> sha256 >> mac1 >> mac256 >> derived;
         SCOPED_TRACE(Hex(c.data));
         for (size_t chunk : {1, 63, 64, 65}) {
            EXPECT_EQ(sha1, Hex(HashInChunks(CryptoHash_SHA_1, c.data, chunk)));
            EXPECT_EQ(sha256, Hex(HashInChunks(CryptoHash_SHA_256, c.data, chunk)));
            EXPECT_EQ(mac1, Hex(MacInChunks("HMAC-SHA-1", c.key, c.data, chunk)));
            // The 128-bit variant is the same MAC cut to 16 bytes, that is, the first 32 digits of
            // Python's answer.
            EXPECT_EQ(mac1.substr(0, 32), Hex(MacInChunks("HMAC-SHA-1-128", c.key, c.data, chunk)));
            EXPECT_EQ(mac256, Hex(MacInChunks("HMAC-SHA-256", c.key, c.data, chunk)));
         }
         EXPECT_EQ(derived, Hex(Pbkdf2(c.key, c.data, c.rounds, c.length)));
      }
   }
}

TEST(CryptoHash, AWrongOutputSizeGivesThreeLogsOnlyWithABufferAndStillFreesTheState) {
   FreshLogCapture log;
   uint8_t small[16];
   CryptoHashState* state = CryptoHash_Begin(CryptoHash_SHA_1);
   CryptoHash_Update(state, "abc", 3);
   // 16 bytes are offered for a 20-byte digest. End has freed the state despite the error, so the
   // test must not touch or free it again.
   EXPECT_EQ(CRYPTO_ERROR_BAD_BUFFER_SIZE, CryptoHash_End(state, small, sizeof small));
   EXPECT_EQ(std::vector<std::string>{"hash outputs 20 bytes but buffer is 16 bytes\n"},
             log.Lines());

   // The comparisons are against the whole list of lines, so the earlier line has to go first.
   log.Clear();
   const CryptoKeyedHash* hmac = CryptoKeyedHash_HMAC_SHA_1;
   CryptoKeyedHashState* keyed = CryptoKeyedHash_Begin(hmac, U8("k"), 1);
   EXPECT_EQ(CRYPTO_ERROR_BAD_BUFFER_SIZE, CryptoKeyedHash_End(keyed, small, sizeof small));
   EXPECT_EQ(std::vector<std::string>{"keyedHash outputs 20 bytes but buffer is 16 bytes\n"},
             log.Lines());

   log.Clear();
   // Without a buffer a size of 0 is still an error, but no line is logged: this is the way to
   // drop a running hash quietly.
   EXPECT_EQ(CRYPTO_ERROR_BAD_BUFFER_SIZE,
             CryptoHash_End(CryptoHash_Begin(CryptoHash_SHA_256), nullptr, 0));
   // The key is null with length 0, so this also covers beginning a MAC with an empty key.
   EXPECT_EQ(CRYPTO_ERROR_BAD_BUFFER_SIZE,
             CryptoKeyedHash_End(CryptoKeyedHash_Begin(hmac, nullptr, 0), nullptr, 0));
   EXPECT_TRUE(log.Lines().empty());
}

TEST(CryptoHash, NamesSizesAndObjectIdentifiers) {
   EXPECT_STREQ("SHA-1", CryptoHash_ToString(CryptoHash_SHA_1));
   EXPECT_EQ(64u, CryptoHash_GetBlockSize(CryptoHash_SHA_256));
   EXPECT_EQ(32u, CryptoHash_GetOutputSize(CryptoHash_SHA_256));
   int nid = 0;
   EXPECT_TRUE(CryptoHashGetNid(CryptoHash_SHA_256, &nid));
   EXPECT_EQ(672, nid);
   EXPECT_TRUE(CryptoHashGetNid(CryptoHash_SHA_1, &nid));
   EXPECT_EQ(64, nid);
   // A copy that differs from the SHA-1 record only in its name, which shows that the name decides
   // and not the sizes or functions.
   CryptoHash other = *CryptoHash_SHA_1;
   other.name = "MD5";
   EXPECT_FALSE(CryptoHashGetNid(&other, &nid));

   // Starts out non-null so that the first failed lookup has to clear it for the check below to
   // pass.
   const CryptoKeyedHash* keyedHash = CryptoKeyedHash_HMAC_SHA_1;
   // Near misses: a missing hyphen, lower case, a trailing space and the empty name.
   for (const char* name : {"HMAC-SHA1", "hmac-sha-1", "HMAC-SHA-1 ", ""}) {
      EXPECT_EQ(CRYPTO_ERROR_UNKNOWN_ALGORITHM, CryptoKeyedHash_FromString(name, &keyedHash))
          << name;
      EXPECT_EQ(nullptr, keyedHash);
   }
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKeyedHash_FromString("HMAC-SHA-256", &keyedHash));
   EXPECT_EQ(32u, CryptoKeyedHash_GetOutputSize(keyedHash));
   EXPECT_STREQ("HMAC-SHA-1", CryptoKeyedHash_ToString(CryptoKeyedHash_HMAC_SHA_1));

   const CryptoPass2Key* algorithm = nullptr;
   EXPECT_EQ(CRYPTO_ERROR_UNKNOWN_ALGORITHM,
             CryptoPass2Key_FromString("PBKDF2-HMAC-SHA1", &algorithm));
   EXPECT_EQ(nullptr, algorithm);
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoPass2Key_FromString("PBKDF2-HMAC-SHA-1", &algorithm));
   EXPECT_STREQ("PBKDF2-HMAC-SHA-1", CryptoPass2Key_ToString(algorithm));
}

// A state copied out in the middle continues, in another running hash, to
// the same digest.
TEST(CryptoHash, StateCopiedOutContinuesElsewhere) {
   for (const CryptoHash* hash : {CryptoHash_SHA_1, CryptoHash_SHA_256}) {
      CryptoHashState* first = CryptoHash_Begin(hash);
      // 55 bytes stay below a block, so the copied state carries them all in its buffer. The 9
      // bytes added later make exactly 64 and trigger the first compression in each of the two
      // hashes.
      CryptoHash_Update(first, "The quick brown fox jumps over the lazy dog, twice over", 55);
      void* bytes = nullptr;
      size_t length = 0;
      ASSERT_EQ(CRYPTO_ERROR_SUCCESS, hash->getState(first, &bytes, &length));
      EXPECT_EQ(hash == CryptoHash_SHA_1 ? 92u : 104u, length);
      CryptoHashState* second = CryptoHash_Begin(hash);
      // One byte short is refused before anything is copied, so the same running hash can take the
      // full state next.
      EXPECT_EQ(CRYPTO_ERROR_BAD_BUFFER_SIZE, hash->setState(second, bytes, length - 1));
      ASSERT_EQ(CRYPTO_ERROR_SUCCESS, hash->setState(second, bytes, length));
      // Freed before the second hash goes on, which would fail if setState had kept the pointer
      // instead of copying.
      free(bytes);
      std::string a(hash->outputSize, '\0');
      std::string b(hash->outputSize, '\0');
      CryptoHash_Update(first, " and more", 9);
      CryptoHash_Update(second, " and more", 9);
      CryptoHash_End(first, reinterpret_cast<uint8_t*>(a.data()), a.size());
      CryptoHash_End(second, reinterpret_cast<uint8_t*>(b.data()), b.size());
      EXPECT_EQ(a, b);
      // Equal digests alone could both be wrong, so they are also compared with the message hashed
      // in one piece.
      EXPECT_EQ(Hex(HashInChunks(
                    hash, "The quick brown fox jumps over the lazy dog, twice over and more", 0)),
                Hex(a));
   }
}

TEST(CryptoPass2Key, RoundsBelowOneGiveOneAndFreeAMadeSalt) {
   const CryptoCipher* aes = nullptr;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoCipher_FromString("AES-128", &aes));
   FreshLogCapture log;
   uint8_t* salt = nullptr;
   // Both lengths start at 99, so the zeros expected below prove that the failing call resets
   // them.
   size_t saltLength = 99;
   uint8_t* key = nullptr;
   size_t keyLength = 99;
   EXPECT_EQ(CRYPTO_ERROR_OPERATION_FAILED,
             CryptoPass2Key_Compute(CryptoPass2Key_PBKDF2_HMAC_SHA_1, aes, 0, U8("pw"), 2, &salt,
                                    &saltLength, &key, &keyLength));
   EXPECT_EQ(
       std::vector<std::string>{
           "CryptoPass2Key_Compute: at least one round required (0 requested)\n"},
       log.Lines());
   EXPECT_EQ(nullptr, salt);
   EXPECT_EQ(0u, saltLength);
   EXPECT_EQ(nullptr, key);
   EXPECT_EQ(0u, keyLength);

   // A caller's salt stays the caller's.
   uint8_t mine[4] = {1, 2, 3, 4};
   // This salt lives on the stack, so a failing call that freed or replaced it would be an error;
   // pointer and length must come back unchanged.
   salt = mine;
   saltLength = sizeof mine;
   EXPECT_EQ(CRYPTO_ERROR_OPERATION_FAILED,
             CryptoPass2Key_Compute(CryptoPass2Key_PBKDF2_HMAC_SHA_1, aes, -5, U8("pw"), 2, &salt,
                                    &saltLength, &key, &keyLength));
   EXPECT_EQ(mine, salt);
   EXPECT_EQ(4u, saltLength);

   // The algorithm itself refuses too, and leaves a zeroed output.
   log.Clear();
   // Filled with nines so that the zeros found afterwards must have been written by the refused
   // call.
   uint8_t out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
   const CryptoPass2Key* pbkdf2 = CryptoPass2Key_PBKDF2_HMAC_SHA_1;
   EXPECT_EQ(CRYPTO_ERROR_OPERATION_FAILED,
             pbkdf2->compute(pbkdf2, 0, U8("pw"), 2, U8("s"), 1, out, sizeof out));
   // The prefix tells the two layers apart: this line comes from the algorithm, the earlier one
   // from CryptoPass2Key_Compute.
   EXPECT_EQ(std::vector<std::string>{"PBKDF2: at least one round required (0 requested)\n"},
             log.Lines());
   EXPECT_EQ(std::string(8, '\0'), Bytes(out, sizeof out));
}

TEST(CryptoPass2Key, ANewSaltAndTheSameSaltAgainGiveTheSameKey) {
   const CryptoCipher* aes = nullptr;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoCipher_FromString("AES-128", &aes));
   // Null asks for a new salt, which from then on belongs to the test.
   uint8_t* salt = nullptr;
   size_t saltLength = 0;
   uint8_t* first = nullptr;
   size_t firstLength = 0;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS,
             CryptoPass2Key_Compute(CryptoPass2Key_PBKDF2_HMAC_SHA_1, aes, 1000, U8("secret"), 6,
                                    &salt, &saltLength, &first, &firstLength));
   ASSERT_NE(nullptr, salt);
   EXPECT_EQ(8u, saltLength);
   EXPECT_EQ(16u, firstLength);
   uint8_t* again = nullptr;
   size_t againLength = 0;
   // A second pointer to the same buffer, because the call takes the address of the pointer. The
   // original stays at hand for the comparison and for the one free at the end.
   uint8_t* sameSalt = salt;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS,
             CryptoPass2Key_Compute(CryptoPass2Key_PBKDF2_HMAC_SHA_1, aes, 1000, U8("secret"), 6,
                                    &sameSalt, &saltLength, &again, &againLength));
   EXPECT_EQ(salt, sameSalt);
   EXPECT_EQ(Bytes(first, firstLength), Bytes(again, againLength));
   // Ties the two routes together: the bytes cut to the cipher's key size equal a direct
   // derivation of 16 bytes with the same salt and rounds.
   EXPECT_EQ(Hex(Pbkdf2("secret", Bytes(salt, saltLength), 1000, 16)), Hex(Bytes(first, 16)));

   // The key over those bytes.
   CryptoKey* key = nullptr;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS,
             CryptoPass2Key_ComputeKey(CryptoPass2Key_PBKDF2_HMAC_SHA_1, aes, 1000, U8("secret"), 6,
                                       &sameSalt, &saltLength, &key));
   // Compared before CryptoKey_Unref and not freed by the test, unlike the buffers that
   // CryptoPass2Key_Compute hands out.
   const uint8_t* keyBytes = nullptr;
   size_t keyLength = 0;
   CryptoKey_GetKeyData(key, &keyBytes, &keyLength);
   EXPECT_EQ(Bytes(first, firstLength), Bytes(keyBytes, keyLength));
   CryptoKey_Unref(key);
   free(salt);
   free(first);
   free(again);
}

TEST(CryptoPass2Key, AsymmetricCiphersAndRoundsPastTheLimitAreRefused) {
   const CryptoCipher* rsa = nullptr;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoCipher_FromString("RSA-1024", &rsa));
   uint8_t fixedSalt[8] = {};
   uint8_t* salt = fixedSalt;
   size_t saltLength = sizeof fixedSalt;
   uint8_t* key = nullptr;
   size_t keyLength = 0;
   // The refusal of an asymmetric cipher is reported with the out-of-memory code, and callers see
   // no other sign of the cause.
   EXPECT_EQ(CRYPTO_ERROR_NOMEM,
             CryptoPass2Key_Compute(CryptoPass2Key_PBKDF2_HMAC_SHA_1, rsa, 1000, U8("pw"), 2, &salt,
                                    &saltLength, &key, &keyLength));

   const CryptoCipher* aes = nullptr;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoCipher_FromString("AES-256", &aes));
   // A limit of 50 lets both sides of the bound be tested without a million rounds: 51 is refused
   // and 50 itself is accepted.
   CryptoTestSeam_SetRoundLimit(50);
   FreshLogCapture log;
   EXPECT_EQ(CRYPTO_ERROR_OPERATION_FAILED,
             CryptoPass2Key_Compute(CryptoPass2Key_PBKDF2_HMAC_SHA_1, aes, 51, U8("pw"), 2, &salt,
                                    &saltLength, &key, &keyLength));
   EXPECT_TRUE(log.Contains("CryptoPass2Key_Compute: 51 rounds requested, at most 50 accepted\n"));
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS,
             CryptoPass2Key_Compute(CryptoPass2Key_PBKDF2_HMAC_SHA_1, aes, 50, U8("pw"), 2, &salt,
                                    &saltLength, &key, &keyLength));
   // A 32-byte key takes two blocks.
   EXPECT_EQ(Hex(Pbkdf2("pw", std::string(8, '\0'), 50, 32)), Hex(Bytes(key, keyLength)));
   // Only the key bytes are freed: the salt pointer still refers to the local array, as a given
   // salt is never replaced.
   free(key);
   CryptoTestSeam_SetRoundLimit(0);
}

}  // namespace
