#include "lib/crypto/cryptoRandom.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <atomic>
#include <string>
#include <vector>

#include "lib/crypto/cryptoTesting.h"
#include "testing/crypto/cryptoPeers.h"
#include "testing/forkedChild.h"

namespace {

using TrevaloTesting::Bytes;
using TrevaloTesting::FromHex;
using TrevaloTesting::Hex;

// The generator written independently in python3: blocks of SHA-1's
// compression over key and 44 zero bytes, key = key + block + 1.
std::string ModelStream(const std::string& key, int blocks) {
   TrevaloTesting::ChildResult result = TrevaloTesting::Python(R"(
import struct, sys
def rol(x, n): return ((x << n) | (x >> (32 - n))) & 0xffffffff
def compress(block):
    h = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0]
    w = list(struct.unpack('>16I', block))
    for i in range(16, 80): w.append(rol(w[i-3] ^ w[i-8] ^ w[i-14] ^ w[i-16], 1))
    a, b, c, d, e = h
    for i in range(80):
        if i < 20: f, k = (b & c) | (~b & d), 0x5A827999
        elif i < 40: f, k = b ^ c ^ d, 0x6ED9EBA1
        elif i < 60: f, k = (b & c) | (b & d) | (c & d), 0x8F1BBCDC
        else: f, k = b ^ c ^ d, 0xCA62C1D6
        t = (rol(a, 5) + (f & 0xffffffff) + e + k + w[i]) & 0xffffffff
        e, d, c, b, a = d, c, rol(b, 30), a, t
    return struct.pack('>5I', *[(x + y) & 0xffffffff for x, y in zip(h, [a, b, c, d, e])])
key, out = bytes.fromhex(sys.argv[1]), b''
for _ in range(int(sys.argv[2])):
    x = compress(key + bytes(44))
    out += x
    key = ((int.from_bytes(key, 'big') + int.from_bytes(x, 'big') + 1) % 2**160).to_bytes(20, 'big')
print(out.hex())
)",
                                                               {Hex(key), std::to_string(blocks)});
   EXPECT_TRUE(result.Exited(0)) << result.err;
   return FromHex(result.out.substr(0, result.out.find('\n')));
}

// The key after a block: (key + block + 1) modulo 2^160, in python3.
std::string ModelNextKey(const std::string& key, const std::string& block) {
   TrevaloTesting::ChildResult result = TrevaloTesting::Python(
       "import sys\nk = int(sys.argv[1], 16) + int(sys.argv[2], 16) + 1\n"
       "print((k % 2**160).to_bytes(20, 'big').hex())",
       {Hex(key), Hex(block)});
   EXPECT_TRUE(result.Exited(0)) << result.err;
   return FromHex(result.out.substr(0, 40));
}

std::string Draw(size_t length) {
   std::string bytes(length, '\0');
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS, Crypto_RandomBytes(bytes.data(), length));
   return bytes;
}

void Seed(const std::string& seed) {
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, randSeed(&CryptoDefaultPRNG, seed.data(), seed.size()));
}

// A host source that counts its reads and hands out fixed bytes, or fails.
std::atomic<int> hostReads{0};
std::atomic<bool> hostFails{false};
const std::string hostBytes = "host-random-20-bytes";

bool FakeHost(void* buffer, size_t length) {
   hostReads++;
   if (hostFails) {
      return false;
   }
   memcpy(buffer, hostBytes.data(), std::min(length, hostBytes.size()));
   return true;
}

class FakeHostSource {
public:
   FakeHostSource() {
      hostReads = 0;
      hostFails = false;
      CryptoTestSeam_SetHostRandomSource(FakeHost);
   }
   ~FakeHostSource() { CryptoTestSeam_SetHostRandomSource(nullptr); }
};

std::string Xor(const std::string& a, const std::string& b) {
   std::string out = a;
   for (size_t i = 0; i < out.size(); i++) out[i] = static_cast<char>(a[i] ^ b[i]);
   return out;
}

std::string Sequence(int first) {
   std::string bytes;
   for (int i = 0; i < 20; i++) bytes += static_cast<char>(first + i);
   return bytes;
}

TEST(CryptoRandom, SeededStreamsRepeatAndFollowTheModel) {
   // The second seed carries through all 160 bits when the key is added.
   for (const std::string& seed : {Sequence(0), std::string(20, '\xff')}) {
      SCOPED_TRACE(Hex(seed));
      std::string model = ModelStream(seed, 4);
      for (int round = 0; round < 2; round++) {
         // Bytes past the first 20 of a longer seed are not used.
         Seed(seed + "ignored");
         // 45 bytes take three blocks and leave 15, which the next request
         // gets before a fourth block is made.
         std::string stream = Draw(45);
         stream += Draw(15);
         stream += Draw(20);
         EXPECT_EQ(Hex(model), Hex(stream));
      }
   }
}

TEST(CryptoRandom, HostBytesAreMixedIntoTheKeyAtTheBlockAfterANullSeed) {
   FakeHostSource host;
   Seed(Sequence(40));
   std::string before = Draw(7);
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, randSeed(&CryptoDefaultPRNG, nullptr, 0));
   EXPECT_EQ(0, hostReads);
   // What was buffered goes first; the next block reads the host once.
   std::string model = ModelStream(Sequence(40), 1);
   EXPECT_EQ(Hex(model.substr(7)), Hex(Draw(13)));
   EXPECT_EQ(0, hostReads);
   std::string next = Draw(40);
   EXPECT_EQ(1, hostReads);
   // The key after one block, with the host bytes xor-ed in.
   std::string keyAfterOne = ModelNextKey(Sequence(40), model);
   EXPECT_EQ(Hex(ModelStream(Xor(keyAfterOne, hostBytes), 2)), Hex(next));
   EXPECT_EQ(CryptoDefaultPRNG.seedSize(&CryptoDefaultPRNG), 20u);
}

TEST(CryptoRandom, AnUnreadableHostGivesOneAndZeroesAndIsTriedAgain) {
   FakeHostSource host;
   Seed(Sequence(1));
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, randSeed(&CryptoDefaultPRNG, nullptr, 0));
   hostFails = true;
   std::string buffer(32, '\xaa');
   EXPECT_EQ(CRYPTO_ERROR_OPERATION_FAILED, Crypto_RandomBytes(buffer.data(), buffer.size()));
   EXPECT_EQ(std::string(32, '\0'), buffer);
   EXPECT_EQ(1, hostReads);
   hostFails = false;
   Draw(1);
   EXPECT_EQ(2, hostReads);
   // A request for nothing makes no block.
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, randSeed(&CryptoDefaultPRNG, nullptr, 0));
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS, Crypto_RandomBytes(nullptr, 0));
   EXPECT_EQ(2, hostReads);
}

TEST(CryptoRandom, AShortSeedGivesThreeAndChangesNothing) {
   Seed(Sequence(7));
   std::string first = Draw(7);
   std::string shortSeed = Sequence(100).substr(0, 19);
   EXPECT_EQ(CRYPTO_ERROR_BAD_BUFFER_SIZE,
             randSeed(&CryptoDefaultPRNG, shortSeed.data(), shortSeed.size()));
   EXPECT_EQ(Hex(ModelStream(Sequence(7), 2)), Hex(first + Draw(33)));
}

TEST(CryptoRandom, AForkedChildDrawsOtherBytesThanItsParent) {
   Seed(Sequence(3));
   Draw(5);  // the parent has 15 bytes buffered
   FakeHostSource host;
   TrevaloTesting::ChildResult child = TrevaloTesting::RunInChild([] {
      // The child's first block reads the host.
      std::string bytes = Draw(40);
      printf("%s %d", Hex(bytes).c_str(), hostReads.load());
      fflush(stdout);
   });
   ASSERT_TRUE(child.Exited(0)) << child.err;
   std::string parent = Draw(40);
   EXPECT_EQ(Hex(ModelStream(Sequence(3), 3).substr(5, 40)), Hex(parent));
   ASSERT_EQ(82u, child.out.size());
   EXPECT_EQ(" 1", child.out.substr(80));
   EXPECT_EQ(0, hostReads);
   EXPECT_NE(Hex(parent), child.out.substr(0, 80));
   // The child went on from the parent's key with the host bytes mixed in.
   std::string keyAfterOne = ModelNextKey(Sequence(3), ModelStream(Sequence(3), 1));
   EXPECT_EQ(Hex(ModelStream(Xor(keyAfterOne, hostBytes), 2)), child.out.substr(0, 80));
   // Nor does the child hand out what the parent drew before the fork.
   EXPECT_EQ(std::string::npos, child.out.find(Hex(parent.substr(0, 15))));
}

TEST(CryptoRandom, TheRandMethodServesOpenSslFromTheGenerator) {
   const RAND_METHOD* method = CryptoRand_Method();
   EXPECT_EQ(1, method->status());
   TrevaloTesting::FreshLogCapture log;
   EXPECT_EQ(1, method->seed("abc", 3));
   EXPECT_EQ(std::vector<std::string>{"seeding not supported\n"}, log.Lines());
   Seed(Sequence(9));
   std::string bytes(30, '\0');
   EXPECT_EQ(1, method->bytes(reinterpret_cast<unsigned char*>(bytes.data()), 25));
   EXPECT_EQ(1, method->pseudorand(reinterpret_cast<unsigned char*>(bytes.data()) + 25, 5));
   EXPECT_EQ(Hex(ModelStream(Sequence(9), 2).substr(0, 30)), Hex(bytes));
   method->add("x", 1, 1.0);
   method->cleanup();
   EXPECT_EQ(0, method->bytes(reinterpret_cast<unsigned char*>(bytes.data()), -1));
}

TEST(CryptoRandomDeathTest, TheReservedOperationIsFatal) {
   EXPECT_DEATH(CryptoDefaultPRNG.reserved(&CryptoDefaultPRNG), "NOT_REACHED");
}

}  // namespace
