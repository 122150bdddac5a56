// AES rows of the cipher table: key schedules built by the AES-NI entry
// points or by OpenSSL's portable AES, chosen once per process.
#include <atomic>
#include <mutex>
#include <new>

#include "lib/config/preference.h"
#include "lib/crypto/cryptoInternal.h"
#include "lib/crypto/cryptoRandom.h"
#include "lib/crypto/cryptoTesting.h"
#include "lib/log/log.h"
#include "lib/misc/hostinfo.h"
#include "lib/misc/wipe.h"
#include "lib/ssl/ssl.h"
#include "lib/ssl/sslEntry.h"

namespace {

// The implementation state: both key schedules, each on a 16-byte
// boundary, and which implementation built them.
struct AesState {
   alignas(16) AES_KEY encrypt;
   alignas(16) AES_KEY decrypt;
   bool ni;
};

enum Choice { undecided = 0, portable = 1, aesNi = 2 };

std::atomic<bool (*)(HostinfoCpuIdInfo*)> cpuidSource{Hostinfo_GetCpuid};
std::atomic<int> choice{undecided};
std::atomic<int> choicesMade{0};
std::mutex choiceMutex;

// AES-NI unless "crypto.noaesni" is set, CPUID cannot be read, the vendor
// is not Intel, or leaf 1 does not report the AES instructions (ECX bit
// 25). Made once, before the first key schedule, so no two keys ever mix
// the two implementations.
bool UseAesNi() {
   int made = choice.load(std::memory_order_acquire);
   if (made != undecided) {
      return made == aesNi;
   }
   std::lock_guard<std::mutex> hold(choiceMutex);
   made = choice.load(std::memory_order_relaxed);
   if (made == undecided) {
      HostinfoCpuIdInfo info = {};
      bool ni = !Preference_GetBool(false, "crypto.noaesni") && cpuidSource.load()(&info) &&
                info.vendor == CPUID_VENDOR_INTEL && (info.extendedFeatures & (1u << 25)) != 0;
      made = ni ? aesNi : portable;
      choicesMade.fetch_add(1, std::memory_order_relaxed);
      choice.store(made, std::memory_order_release);
   }
   return made == aesNi;
}

AesState* StateOf(CryptoKey* key) { return static_cast<AesState*>(key->implementation); }

}  // namespace

CryptoError CryptoAesInit(CryptoKey* key) {
   const CryptoCipher* cipher = key->cipher;
   if (key->keyLength != cipher->keySize) {
      Log("can't use %u-bit key with %u-bit cipher\n", (unsigned)(key->keyLength * 8),
          (unsigned)(cipher->keySize * 8));
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   AesState* state = new (std::nothrow) AesState();
   if (state == nullptr) {
      return CRYPTO_ERROR_NOMEM;
   }
   // Both implementations reach OpenSSL: the AES-NI entry points run over
   // its EVP AES.
   SSLLoadSharedLibraries(nullptr, nullptr, 0);
   state->ni = UseAesNi();
   int bits = (int)(key->keyLength * 8);
   int failed;
   if (state->ni) {
      failed = Ossl::aesni_set_encrypt_key(key->keyData, bits, &state->encrypt) |
               Ossl::aesni_set_decrypt_key(key->keyData, bits, &state->decrypt);
   } else {
      failed = Ossl::AES_set_encrypt_key(key->keyData, bits, &state->encrypt) |
               Ossl::AES_set_decrypt_key(key->keyData, bits, &state->decrypt);
   }
   key->implementation = state;
   if (failed != 0) {
      CryptoAesFree(key);
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   return CRYPTO_ERROR_SUCCESS;
}

CryptoError CryptoAesGenerate(const CryptoCipher* cipher, uint8_t** bytes, size_t* length) {
   *bytes = nullptr;
   *length = 0;
   uint8_t* key = static_cast<uint8_t*>(malloc(cipher->keySize));
   if (key == nullptr) {
      return CRYPTO_ERROR_NOMEM;
   }
   CryptoError result = Crypto_RandomBytes(key, cipher->keySize);
   if (result != CRYPTO_ERROR_SUCCESS) {
      Wipe_FreeBytes(key, cipher->keySize);
      return result;
   }
   *bytes = key;
   *length = cipher->keySize;
   return CRYPTO_ERROR_SUCCESS;
}

void CryptoAesFree(CryptoKey* key) {
   AesState* state = StateOf(key);
   if (state != nullptr) {
      Wipe_Bytes(state, sizeof *state);
      delete state;
      key->implementation = nullptr;
   }
}

void CryptoAesEcbEncrypt(CryptoKey* key, const uint8_t* in, uint8_t* out) {
   AesState* state = StateOf(key);
   if (state->ni) {
      Ossl::aesni_ecb_encrypt(in, out, AES_BLOCK_SIZE, &state->encrypt, AES_ENCRYPT);
   } else {
      Ossl::AES_ecb_encrypt(in, out, &state->encrypt, AES_ENCRYPT);
   }
}

void CryptoAesEcbDecrypt(CryptoKey* key, const uint8_t* in, uint8_t* out) {
   AesState* state = StateOf(key);
   if (state->ni) {
      Ossl::aesni_ecb_encrypt(in, out, AES_BLOCK_SIZE, &state->decrypt, AES_DECRYPT);
   } else {
      Ossl::AES_ecb_encrypt(in, out, &state->decrypt, AES_DECRYPT);
   }
}

void CryptoAesCbcEncrypt(CryptoKey* key, const uint8_t* in, uint8_t* out, uint8_t* iv,
                         size_t blocks) {
   AesState* state = StateOf(key);
   if (state->ni) {
      Ossl::aesni_cbc_encrypt(in, out, blocks * AES_BLOCK_SIZE, &state->encrypt, iv, AES_ENCRYPT);
   } else {
      Ossl::AES_cbc_encrypt(in, out, blocks * AES_BLOCK_SIZE, &state->encrypt, iv, AES_ENCRYPT);
   }
}

void CryptoAesCbcDecrypt(CryptoKey* key, const uint8_t* in, uint8_t* out, uint8_t* iv,
                         size_t blocks) {
   AesState* state = StateOf(key);
   if (state->ni) {
      Ossl::aesni_cbc_encrypt(in, out, blocks * AES_BLOCK_SIZE, &state->decrypt, iv, AES_DECRYPT);
   } else {
      Ossl::AES_cbc_encrypt(in, out, blocks * AES_BLOCK_SIZE, &state->decrypt, iv, AES_DECRYPT);
   }
}

void CryptoTestSeam_SetCpuidSource(bool (*source)(HostinfoCpuIdInfo* info)) {
   cpuidSource.store(source != nullptr ? source : Hostinfo_GetCpuid);
}

void CryptoTestSeam_ResetAesChoice(void) {
   std::lock_guard<std::mutex> hold(choiceMutex);
   choice.store(undecided, std::memory_order_release);
}

int CryptoTestSeam_AesChoicesMade(void) { return choicesMade.load(); }

bool CryptoTestSeam_AesUsesNi(void) { return UseAesNi(); }
