// Fuzzes reading and unlocking key safes: KeySafe_ImportAndUnlock of the
// fuzzer's text with a fixed user key ring (one pass-phrase entry,
// "AES-128"); with the first byte's bit 0 also through a state whose
// callback answers with a raw-key locator, so the pairs of roles, scripts
// and directories are tried too. A safe that opens hands out its key;
// one that does not leaves every output empty.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/crypto/cryptoKey.h"
#include "lib/crypto/cryptoTesting.h"
#include "lib/keyLocator/keyLocator.h"
#include "lib/keyLocator/keyLocatorTesting.h"
#include "lib/keyLocator/keySafe.h"
#include "lib/log/log.h"
#include "lib/ssl/ssl.h"

namespace {

void Discard(int, const char*) {}

KeySafeUserRing* g_ring = nullptr;
std::string g_pointer;

bool Answer(KeyLocatorState*, void*, const KeyLocatorIndirect* indirect, char** text,
            size_t* length) {
   if (indirect->type == KEYLOCATOR_TYPE_PHRASE) {
      *text = strdup("fuzz pass phrase");
   } else {
      *text = strdup(g_pointer.c_str());
   }
   *length = strlen(*text);
   return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
   Log_SetOutputFunction(Discard);
   SSLLoadSharedLibraries(nullptr, nullptr, 0);
   // Phrase parameters name their own round counts.
   CryptoTestSeam_SetRoundLimit(2000);
   KeySafeUserRing_Create(&g_ring);
   if (CryptoSecretList_Add(g_ring, "fuzz pass phrase", "AES-128") != KEYSAFE_ERROR_SUCCESS) {
      abort();
   }
   KeyLocator* raw = nullptr;
   KeyLocator_CreateRawKey(g_ring->first->key, &raw);
   char* text = nullptr;
   KeyLocator_Export(raw, &text);
   g_pointer = text;
   free(text);
   KeyLocator_Destroy(raw);
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   if (size < 1) {
      return 0;
   }
   KeyLocatorTesting::State state(true, Answer, nullptr);
   KeyLocatorState* chosen = (data[0] & 1) != 0 ? state.Get() : nullptr;
   KeySafe* safe = reinterpret_cast<KeySafe*>(1);
   CryptoKey* key = reinterpret_cast<CryptoKey*>(1);
   KeySafeError result = KeySafe_ImportAndUnlock(chosen, reinterpret_cast<const char*>(data + 1),
                                                 size - 1, g_ring, &safe, &key);
   if (result != KEYSAFE_ERROR_SUCCESS) {
      if (safe != nullptr || key != nullptr) __builtin_trap();
      return 0;
   }
   const char* safeData = nullptr;
   size_t length = 0;
   if (key == nullptr || KeySafe_GetData(safe, &safeData, &length) != KEYSAFE_ERROR_SUCCESS) {
      __builtin_trap();
   }
   char* text = nullptr;
   if (KeySafe_Export(safe, &text, &length) == KEYSAFE_ERROR_SUCCESS) {
      if (strlen(text) + 1 != length) __builtin_trap();
      free(text);
   }
   CryptoKey_Unref(key);
   KeySafe_Destroy(safe);
   return 0;
}
