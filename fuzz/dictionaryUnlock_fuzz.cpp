// Fuzzes unlocking encrypted dictionaries: a dictionary holding a real key
// safe of a fixed user key ring and, as "encryption.data", the fuzzer's
// bytes (base64-encoded by the harness when the first byte's bit 0 is set,
// taken as the text otherwise). Dictionary_Unlock must either open it or
// fail leaving no key safe behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/crypto/cryptoKey.h"
#include "lib/crypto/cryptoTesting.h"
#include "lib/dict/dictionaryFile.h"
#include "lib/keyLocator/dictionaryLock.h"
#include "lib/keyLocator/keySafe.h"
#include "lib/log/log.h"
#include "lib/misc/base64.h"
#include "lib/misc/msg.h"
#include "lib/ssl/ssl.h"
#include "lib/unicode/unicode.h"

namespace {

void Discard(int, const char*) {}

KeySafeUserRing* g_ring = nullptr;
std::string g_safeText;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
   Log_SetOutputFunction(Discard);
   SSLLoadSharedLibraries(nullptr, nullptr, 0);
   CryptoTestSeam_SetRoundLimit(2000);
   KeySafeUserRing_Create(&g_ring);
   if (CryptoSecretList_Add(g_ring, "fuzz pass phrase", "AES-128") != KEYSAFE_ERROR_SUCCESS) {
      abort();
   }
   char* text = nullptr;
   size_t length = 0;
   CryptoKey* key = nullptr;
   KeySafe* safe = nullptr;
   if (KeySafe_Create(g_ring, &key, &safe, &text, &length) != KEYSAFE_ERROR_SUCCESS) {
      abort();
   }
   g_safeText = text;
   free(text);
   KeySafe_Destroy(safe);
   CryptoKey_Unref(key);
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   if (size == 0) {
      return 0;
   }
   std::string value;
   if ((data[0] & 1) != 0) {
      char* encoded = nullptr;
      if (!Base64_EasyEncode(data + 1, size - 1, &encoded)) {
         return 0;
      }
      value = encoded;
      free(encoded);
   } else {
      value.assign((const char*)data + 1, size - 1);
      value.resize(strlen(value.c_str()));
   }
   Dictionary* dict = Dictionary_Create();
   Dictionary_SetEncodingField(dict, STRING_ENCODING_UTF8);
   const char* safeText = g_safeText.c_str();
   const char* dataText = value.c_str();
   Dictionary_Set(dict, &safeText, DICT_ANY, "encryption.keySafe");
   Dictionary_Set(dict, &dataText, DICT_ANY, "encryption.data");
   bool opened = Dictionary_Unlock(dict, g_ring, nullptr);
   if (opened != (Dictionary_GetKeySafe(dict) != nullptr)) {
      abort();
   }
   Dictionary_Free(dict);
   Msg_Reset(false);
   return 0;
}
