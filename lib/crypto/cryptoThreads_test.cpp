// Keys and the random generator shared between threads.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/crypto/cryptoHash.h"
#include "lib/crypto/cryptoKey.h"
#include "lib/crypto/cryptoRandom.h"
#include "lib/crypto/cryptoRsaDsa.h"
#include "lib/crypto/cryptoTesting.h"
#include "testing/crypto/cryptoPeers.h"

namespace {

using TrevaloTesting::U8;

constexpr int threadCount = 16;

// Every thread waits here until all have arrived, so the first AES key
// schedules are built at the same moment.
class StartLine {
public:
   void ArriveAndWait() {
      _arrived.fetch_add(1);
      while (_arrived.load() < threadCount) {
         std::this_thread::yield();
      }
   }

private:
   std::atomic<int> _arrived{0};
};

TEST(CryptoThreads, SharedKeysAndRandomBytesFromSixteenThreads) {
   CryptoTestSeam_ResetAesChoice();
   int choicesBefore = CryptoTestSeam_AesChoicesMade();

   std::string pem = TrevaloTesting::ReadWholeFile(TrevaloTesting::CryptoKeyPath("rsa1024.pem"));
   ASSERT_FALSE(pem.empty());
   CryptoKey* rsa = nullptr;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoRSA_Import(pem.data(), pem.size(), nullptr, &rsa));
   const CryptoCipher* aes = nullptr;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoCipher_FromString("AES-128", &aes));
   const CryptoKeyedHash* mac = CryptoKeyedHash_HMAC_SHA_1;

   StartLine start;
   StartLine created;
   std::atomic<int> failures{0};
   std::vector<std::vector<std::string>> drawn(threadCount);
   CryptoKey* shared[threadCount] = {};
   std::vector<std::thread> threads;
   for (int t = 0; t < threadCount; t++) {
      threads.emplace_back([&, t] {
         start.ArriveAndWait();
         // Every thread builds its first AES key at once.
         std::string keyBytes(16, static_cast<char>('a' + t));
         if (CryptoKey_Create(aes, U8(keyBytes), 16, &shared[t]) != CRYPTO_ERROR_SUCCESS) {
            failures++;
         }
         created.ArriveAndWait();
         CryptoKey* neighbour = shared[(t + 1) % threadCount];
         if (neighbour == nullptr) {
            return;
         }
         for (int round = 0; round < 20; round++) {
            std::string bytes(16, '\0');
            if (Crypto_RandomBytes(bytes.data(), bytes.size()) != CRYPTO_ERROR_SUCCESS) failures++;
            drawn[t].push_back(bytes);

            // The shared RSA key, held by a reference of this thread's own.
            CryptoKey* key = CryptoKey_Ref(rsa);
            std::string data = "thread " + std::to_string(t) + " round " + std::to_string(round);
            uint8_t* sealed = nullptr;
            size_t sealedLength = 0;
            uint8_t* plain = nullptr;
            size_t plainLength = 0;
            if (CryptoKey_EncryptWithMAC(key, mac, U8(data), data.size(), &sealed, &sealedLength) !=
                    CRYPTO_ERROR_SUCCESS ||
                CryptoKey_DecryptWithMAC(key, mac, sealed, sealedLength, &plain, &plainLength) !=
                    CRYPTO_ERROR_SUCCESS ||
                std::string(reinterpret_cast<char*>(plain), plainLength) != data) {
               failures++;
            }
            free(sealed);
            free(plain);
            CryptoKey_Unref(key);

            // The next thread's AES key, which that thread uses too.
            CryptoKey* own = CryptoKey_Ref(neighbour);
            if (CryptoKey_EncryptWithMAC(own, mac, U8(data), data.size(), &sealed, &sealedLength) !=
                    CRYPTO_ERROR_SUCCESS ||
                CryptoKey_DecryptWithMAC(own, mac, sealed, sealedLength, &plain, &plainLength) !=
                    CRYPTO_ERROR_SUCCESS) {
               failures++;
            }
            free(sealed);
            free(plain);
            CryptoKey_Unref(own);
         }
      });
   }
   for (std::thread& thread : threads) thread.join();
   EXPECT_EQ(0, failures.load());
   EXPECT_EQ(choicesBefore + 1, CryptoTestSeam_AesChoicesMade());

   // No two threads were handed the same bytes.
   std::set<std::string> distinct;
   for (const auto& perThread : drawn) distinct.insert(perThread.begin(), perThread.end());
   EXPECT_EQ(size_t{threadCount * 20}, distinct.size());
   for (CryptoKey* key : shared) CryptoKey_Unref(key);
   CryptoKey_Unref(rsa);
}

}  // namespace
