#include "lib/munge/munge.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/config/preference.h"
#include "lib/misc/base64.h"
#include "lib/misc/wipe.h"

namespace {

// The authentication daemon unscrambles XPAS passwords with this key.
const char kDefaultXpasKey[] = "Tz8!rW2p";

bool IsBase64Character(char c) {
   return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
          c == '/';
}

void CombineWithKey(uint8_t* bytes, size_t length, const char* key, size_t keyLength) {
   for (size_t i = 0; i < length; ++i) {
      bytes[i] ^= static_cast<uint8_t>(static_cast<uint8_t>(key[i % keyLength]) - 128u);
   }
}

}  // namespace

char* Munge_Scramble(const char* text, const char* key) {
   if (text == nullptr || key == nullptr || key[0] == '\0') {
      return nullptr;
   }
   size_t keyLength = std::strlen(key);
   size_t length = std::strlen(text);
   size_t filled = (length + 2) / 3 * 3;
   // One byte more than needed, so an empty text still gets a buffer.
   auto* bytes = static_cast<uint8_t*>(std::calloc(filled + 1, 1));
   if (bytes == nullptr) {
      return nullptr;
   }
   std::memcpy(bytes, text, length);
   CombineWithKey(bytes, filled, key, keyLength);
   size_t capacity = filled / 3 * 4 + 1;
   auto* result = static_cast<char*>(std::malloc(capacity));
   if (result != nullptr && !Base64_Encode(bytes, filled, result, capacity, nullptr)) {
      std::free(result);
      result = nullptr;
   }
   Wipe_FreeBytes(bytes, filled + 1);
   return result;
}

char* Munge_Unscramble(const char* scrambled, const char* key) {
   if (scrambled == nullptr || key == nullptr || key[0] == '\0') {
      return nullptr;
   }
   size_t length = std::strlen(scrambled);
   if (length % 4 != 0) {
      return nullptr;
   }
   for (size_t i = 0; i < length; ++i) {
      if (!IsBase64Character(scrambled[i])) {
         return nullptr;
      }
   }
   size_t decodedLength = length / 4 * 3;
   auto* result = static_cast<char*>(std::malloc(decodedLength + 1));
   if (result == nullptr) {
      return nullptr;
   }
   size_t decoded = 0;
   if (!Base64_Decode(scrambled, reinterpret_cast<uint8_t*>(result), decodedLength + 1, &decoded) ||
       decoded != decodedLength) {
      Wipe_FreeBytes(result, decodedLength + 1);
      return nullptr;
   }
   CombineWithKey(reinterpret_cast<uint8_t*>(result), decodedLength, key, std::strlen(key));
   result[decodedLength] = '\0';
   return result;
}

char* Munge_GetXpasKey(void) {
   char* key = Preference_GetString(kDefaultXpasKey, "authd.xpasKey");
   if (key != nullptr && key[0] == '\0') {
      // An empty key would scramble nothing.
      std::free(key);
      key = nullptr;
   }
   if (key == nullptr) {
      key = strdup(kDefaultXpasKey);
   }
   return key;
}
