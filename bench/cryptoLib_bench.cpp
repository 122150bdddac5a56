// Encrypting and decrypting 1 MiB in the crypto library's MAC-protected
// format (AES-128 CBC, HMAC-SHA-1 of the plaintext) against the same work
// done with the loaded libcrypto's EVP aes-128-cbc and HMAC-SHA1. The
// library's AES runs once with the AES-NI entry points and once with the
// portable AES_* functions (both chosen through the CPUID seam); its SHA-1
// is its own. Prints the ratio of libcrypto's time to the library's for each
// (at least 0.8 is the aim: the library within a fifth of libcrypto).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/recordingReporter.h"
#include "lib/crypto/cryptoHash.h"
#include "lib/crypto/cryptoKey.h"
#include "lib/crypto/cryptoTesting.h"
#include "lib/misc/hostinfo.h"
#include "lib/ssl/ssl.h"
#include "lib/ssl/sslEntry.h"

namespace {

constexpr size_t dataSize = 1 << 20;

const std::vector<uint8_t>& Data() {
   static const std::vector<uint8_t> data = [] {
      std::vector<uint8_t> bytes(dataSize);
      for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
      return bytes;
   }();
   return data;
}

const uint8_t keyBytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

bool IntelWithAes(HostinfoCpuIdInfo* info) {
   info->vendor = CPUID_VENDOR_INTEL;
   info->extendedFeatures = 1u << 25;
   return true;
}

bool WithoutAes(HostinfoCpuIdInfo* info) {
   info->vendor = CPUID_VENDOR_AMD;
   info->extendedFeatures = 0;
   return true;
}

// An AES-128 key built with the implementation that the CPUID source
// leads to.
CryptoKey* KeyFor(bool (*source)(HostinfoCpuIdInfo*)) {
   CryptoTestSeam_SetCpuidSource(source);
   CryptoTestSeam_ResetAesChoice();
   const CryptoCipher* cipher = nullptr;
   CryptoCipher_FromString("AES-128", &cipher);
   CryptoKey* key = nullptr;
   CryptoKey_Create(cipher, keyBytes, sizeof keyBytes, &key);
   CryptoTestSeam_SetCpuidSource(nullptr);
   CryptoTestSeam_ResetAesChoice();
   return key;
}

void RunLibrary(benchmark::State& state, CryptoKey* key) {
   const std::vector<uint8_t>& data = Data();
   for (auto _ : state) {
      uint8_t* sealed = nullptr;
      size_t sealedLength = 0;
      uint8_t* plain = nullptr;
      size_t plainLength = 0;
      if (CryptoKey_EncryptWithMAC(key, CryptoKeyedHash_HMAC_SHA_1, data.data(), data.size(),
                                   &sealed, &sealedLength) != CRYPTO_ERROR_SUCCESS ||
          CryptoKey_DecryptWithMAC(key, CryptoKeyedHash_HMAC_SHA_1, sealed, sealedLength, &plain,
                                   &plainLength) != CRYPTO_ERROR_SUCCESS ||
          plainLength != data.size()) {
         state.SkipWithError("round trip failed");
      }
      free(sealed);
      free(plain);
   }
   state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(dataSize));
}

void BM_LibraryAesNi(benchmark::State& state) {
   static CryptoKey* key = KeyFor(IntelWithAes);
   RunLibrary(state, key);
}

void BM_LibraryPortableAes(benchmark::State& state) {
   static CryptoKey* key = KeyFor(WithoutAes);
   RunLibrary(state, key);
}

// The same work with libcrypto: IV, CBC with PKCS #7 padding, HMAC-SHA1 of
// the plaintext; then decryption and the MAC compared.
void BM_Libcrypto(benchmark::State& state) {
   const std::vector<uint8_t>& data = Data();
   const EVP_CIPHER* cipher = Ossl::EVP_aes_128_cbc();
   const EVP_MD* sha1 = Ossl::EVP_sha1();
   uint8_t iv[16] = {};
   for (auto _ : state) {
      std::vector<uint8_t> sealed(16 + data.size() + 16 + 20);
      memcpy(sealed.data(), iv, 16);
      EVP_CIPHER_CTX* context = Ossl::EVP_CIPHER_CTX_new();
      int written = 0;
      int last = 0;
      Ossl::EVP_EncryptInit_ex(context, cipher, nullptr, keyBytes, iv);
      Ossl::EVP_EncryptUpdate(context, sealed.data() + 16, &written, data.data(),
                              static_cast<int>(data.size()));
      Ossl::EVP_EncryptFinal_ex(context, sealed.data() + 16 + written, &last);
      size_t cipherLength = static_cast<size_t>(written + last);
      unsigned int macLength = 0;
      Ossl::HMAC(sha1, keyBytes, sizeof keyBytes, data.data(), data.size(),
                 sealed.data() + 16 + cipherLength, &macLength);

      std::vector<uint8_t> plain(cipherLength);
      Ossl::EVP_DecryptInit_ex(context, cipher, nullptr, keyBytes, sealed.data());
      Ossl::EVP_DecryptUpdate(context, plain.data(), &written, sealed.data() + 16,
                              static_cast<int>(cipherLength));
      Ossl::EVP_DecryptFinal_ex(context, plain.data() + written, &last);
      Ossl::EVP_CIPHER_CTX_free(context);
      uint8_t mac[20];
      Ossl::HMAC(sha1, keyBytes, sizeof keyBytes, plain.data(), static_cast<size_t>(written + last),
                 mac, &macLength);
      if (memcmp(mac, sealed.data() + 16 + cipherLength, 20) != 0) {
         state.SkipWithError("MAC differs");
      }
   }
   state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(dataSize));
}

BENCHMARK(BM_LibraryAesNi)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_LibraryPortableAes)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Libcrypto)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
   SSLLoadSharedLibraries(nullptr, nullptr, 0);
   TrevaloBench::RecordingReporter reporter;
   if (!TrevaloBench::RunInterleavedBenchmarks(argc, argv, reporter)) {
      return 1;
   }
   double evp = reporter.MedianReal("BM_Libcrypto/repeats:5");
   double ni = reporter.MedianReal("BM_LibraryAesNi/repeats:5");
   double portable = reporter.MedianReal("BM_LibraryPortableAes/repeats:5");
   if (evp > 0 && ni > 0 && portable > 0) {
      std::printf(
          "libcrypto time / library time, AES-NI entry points = %.2fx (%.2f ms / %.2f ms)\n",
          evp / ni, evp, ni);
      std::printf("libcrypto time / library time, portable AES       = %.2fx (%.2f ms / %.2f ms)\n",
                  evp / portable, evp, portable);
   }
   return 0;
}
