#include "lib/misc/wipe.h"

#include <string.h>

#include <cstdlib>

void Wipe_Bytes(void* bytes, size_t length) {
   if (bytes != nullptr && length > 0) {
      explicit_bzero(bytes, length);
   }
}

void Wipe_FreeText(char* text) {
   if (text != nullptr) {
      Wipe_FreeBytes(text, strlen(text));
   }
}

void Wipe_FreeBytes(void* bytes, size_t length) {
   if (bytes != nullptr) {
      Wipe_Bytes(bytes, length);
      std::free(bytes);
   }
}
