/*
 * Converts bytes to and from hexadecimal and base64 text. Hex is decoded here one digit at a time,
 * while base64 goes through a C library whose blocks are copied into strings and then released
 * with free. Malformed text is reported by exception, and the output vector is overwritten rather
 * than appended to.
 */
#include "fundix/main/hexBase64.h"

#include <cctype>
#include <cstdlib>

#include "fundix/main/exception.h"
#include "lib/misc/base64.h"
#include "lib/string/hexDigits.h"

namespace Fundix {

namespace {

std::string Encode(const void* data, size_t length) {
   // An empty vector may have a null data pointer, so zero length is answered before the encoder
   // sees it.
   if (length == 0) {
      return std::string();
   }
   char* text = nullptr;
   if (!Base64_EasyEncode(data, length, &text)) {
      throw std::bad_alloc();
   }
   std::string out(text);
   free(text);
   return out;
}

}  // namespace

void HexToBytes(const std::string& hex, std::vector<uint8_t>& bytes) {
   bytes.clear();
   bytes.reserve(hex.size() / 2);
   // Holds the first digit of an unfinished pair. -1 means none, since 0 is a valid digit.
   int high = -1;
   for (char c : hex) {
      // The cast matters: isspace is undefined for a negative char.
      if (isspace(static_cast<unsigned char>(c))) {
         continue;
      }
      int nibble = HexDigits_Value(c);
      if (nibble < 0) {
         throw NumberFormatException("Invalid hex digit");
      }
      if (high < 0) {
         high = nibble;
      } else {
         // For "1B", high is 1 and nibble is 11, giving 1 << 4 | 11 = 27.
         bytes.push_back(static_cast<uint8_t>(high << 4 | nibble));
         high = -1;
      }
   }
   if (high >= 0) {
      throw NumberFormatException("Odd number of hex digits");
   }
}

std::string Base64Encode(const std::vector<uint8_t>& bytes) {
   return Encode(bytes.data(), bytes.size());
}

std::string Base64Encode(const std::string& bytes) {
   return Encode(bytes.data(), bytes.size());
}

void Base64Decode(const std::string& text, std::vector<uint8_t>& bytes) {
   // Sized from the text first, then cut to the count the decoder reports.
   bytes.resize(Base64_DecodedLength(text.c_str(), text.size()));
   if (bytes.empty()) {
      return;
   }
   size_t decoded = 0;
   if (!Base64_Decode(text.c_str(), bytes.data(), bytes.size(), &decoded)) {
      bytes.clear();
      throw Base64FormatException();
   }
   bytes.resize(decoded);
}

std::string Base64Decode(const std::string& text) {
   uint8_t* block = nullptr;
   size_t length = 0;
   if (!Base64_EasyDecode(text.c_str(), &block, &length)) {
      throw Base64FormatException();
   }
   // Built with an explicit length so that zero bytes in the data survive.
   std::string out(reinterpret_cast<const char*>(block), length);
   free(block);
   return out;
}

}  // namespace Fundix
