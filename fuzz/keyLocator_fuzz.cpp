// Fuzzes the key-locator text: KeyLocator_Import of the fuzzer's text, then
// what it read is written (KeyLocator_Export), read again and written
// again. Every text that reads writes a text that reads; without raw keys
// (whose protected form takes a new salt each time) the second text is the
// first one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/crypto/cryptoTesting.h"
#include "lib/keyLocator/keyLocator.h"
#include "lib/log/log.h"
#include "lib/ssl/ssl.h"

namespace {

void Discard(int, const char*) {}

bool HasRawKey(const KeyLocator* node) {
   if (node == nullptr) return false;
   if (node->type == KEYLOCATOR_TYPE_RAWKEY) return true;
   for (const KeyLocator* child = node->firstChild; child != nullptr; child = child->next) {
      if (HasRawKey(child)) return true;
   }
   return node->pair != nullptr && HasRawKey(node->pair->inner);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
   Log_SetOutputFunction(Discard);
   SSLLoadSharedLibraries(nullptr, nullptr, 0);
   // Raw keys name their own round counts.
   CryptoTestSeam_SetRoundLimit(2000);
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   std::string text(reinterpret_cast<const char*>(data), size);
   KeyLocator* first = nullptr;
   if (KeyLocator_Import(text.c_str(), &first) != KEYLOCATOR_SUCCESS) {
      if (first != nullptr) __builtin_trap();
      return 0;
   }
   char* written = nullptr;
   if (KeyLocator_Export(first, &written) != KEYLOCATOR_SUCCESS) {
      __builtin_trap();
   }
   KeyLocator* second = nullptr;
   if (KeyLocator_Import(written, &second) != KEYLOCATOR_SUCCESS) {
      __builtin_trap();
   }
   char* again = nullptr;
   if (KeyLocator_Export(second, &again) != KEYLOCATOR_SUCCESS) {
      __builtin_trap();
   }
   if (!HasRawKey(first) && strcmp(written, again) != 0) {
      __builtin_trap();
   }
   KeyLocator* copy = nullptr;
   if (KeyLocator_Clone(second, &copy) != KEYLOCATOR_SUCCESS) {
      __builtin_trap();
   }
   KeyLocator_Destroy(copy);
   free(written);
   free(again);
   KeyLocator_Destroy(first);
   KeyLocator_Destroy(second);
   return 0;
}
