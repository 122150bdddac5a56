// Fuzzes the reader of the crypto library's name/value texts and its
// getters: any text reads as a dictionary, the getters answer within the
// values, and what an export writes reads back to the same export.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/crypto/cryptoDict.h"
#include "lib/log/log.h"

namespace {

void Discard(int, const char*) {}

std::string Export(CryptoDict* dict, bool lineForm) {
   char* text = nullptr;
   size_t length = 0;
   if (CryptoDict_Export(dict, lineForm, &text, &length) != CRYPTO_ERROR_SUCCESS) {
      return std::string();
   }
   std::string out(text, length);
   free(text);
   return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
   Log_SetOutputFunction(Discard);
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   CryptoDict* dict = nullptr;
   if (CryptoDict_Import(reinterpret_cast<const char*>(data), size, &dict) !=
       CRYPTO_ERROR_SUCCESS) {
      return 0;
   }
   for (const char* name : {"type", "cipher", "key", "rounds", "salt", "data", ""}) {
      const char* value = CryptoDict_Get(dict, name);
      (void)strlen(value);
      unsigned long number = 0;
      CryptoDict_GetUInt(dict, name, &number);
      uint8_t* bytes = nullptr;
      size_t length = 0;
      if (CryptoDict_GetBase64(dict, name, &bytes, &length) == CRYPTO_ERROR_SUCCESS) {
         free(bytes);
      }
   }
   for (bool lineForm : {false, true}) {
      std::string text = Export(dict, lineForm);
      CryptoDict* again = nullptr;
      if (CryptoDict_Import(text.data(), text.size(), &again) != CRYPTO_ERROR_SUCCESS ||
          Export(again, lineForm) != text) {
         __builtin_trap();
      }
      CryptoDict_Free(again);
   }
   CryptoDict_Free(dict);
   return 0;
}
