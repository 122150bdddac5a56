#include "lib/misc/base64.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int8_t endOfData = -2;
constexpr int8_t skipped = -3;
constexpr int8_t invalid = -1;

struct DecodeTable {
   int8_t value[256];
   constexpr DecodeTable() : value() {
      for (int i = 0; i < 256; i++) {
         value[i] = invalid;
      }
      for (int i = 0; i < 64; i++) {
         value[(unsigned char)alphabet[i]] = (int8_t)i;
      }
      value[0] = endOfData;
      value[(unsigned char)'='] = endOfData;
      for (unsigned char c : {'\t', '\n', '\v', '\f', '\r', ' '}) {
         value[c] = skipped;
      }
   }
};

constexpr DecodeTable decodeTable;

}  // namespace

bool Base64_Encode(const void* src, size_t srcLength, char* dst, size_t dstCapacity,
                   size_t* length) {
   if ((srcLength + 2) / 3 * 4 >= dstCapacity) {
      if (length != nullptr) {
         *length = 0;
      }
      return false;
   }
   const uint8_t* in = (const uint8_t*)src;
   char* out = dst;
   size_t i = 0;
   for (; i + 3 <= srcLength; i += 3) {
      *out++ = alphabet[in[i] >> 2];
      *out++ = alphabet[((in[i] & 0x03) << 4) | (in[i + 1] >> 4)];
      *out++ = alphabet[((in[i + 1] & 0x0F) << 2) | (in[i + 2] >> 6)];
      *out++ = alphabet[in[i + 2] & 0x3F];
   }
   if (srcLength - i == 1) {
      *out++ = alphabet[in[i] >> 2];
      *out++ = alphabet[(in[i] & 0x03) << 4];
      *out++ = '=';
      *out++ = '=';
   } else if (srcLength - i == 2) {
      *out++ = alphabet[in[i] >> 2];
      *out++ = alphabet[((in[i] & 0x03) << 4) | (in[i + 1] >> 4)];
      *out++ = alphabet[(in[i + 1] & 0x0F) << 2];
      *out++ = '=';
   }
   *out = '\0';
   if (length != nullptr) {
      *length = (size_t)(out - dst);
   }
   return true;
}

bool Base64_ChunkDecode(const char* text, size_t textLength, uint8_t* dst, size_t dstCapacity,
                        size_t* length) {
   *length = 0;
   uint32_t bits = 0;
   int bitCount = 0;
   size_t produced = 0;
   for (size_t i = 0; i < textLength; i++) {
      int8_t value = decodeTable.value[(unsigned char)text[i]];
      if (value >= 0) {
         if (produced >= dstCapacity) {
            return false;
         }
         bits = (bits << 6) | (uint32_t)value;
         bitCount += 6;
         if (bitCount >= 8) {
            bitCount -= 8;
            dst[produced++] = (uint8_t)(bits >> bitCount);
         }
      } else if (value == skipped) {
         continue;
      } else if (value == endOfData) {
         break;
      } else {
         return false;
      }
   }
   *length = produced;
   return true;
}

bool Base64_Decode(const char* text, uint8_t* dst, size_t dstCapacity, size_t* length) {
   return Base64_ChunkDecode(text, SIZE_MAX, dst, dstCapacity, length);
}

size_t Base64_EncodedLength(const void*, size_t srcLength) {
   return (srcLength + 2) / 3 * 4 + 1;
}

size_t Base64_DecodedLength(const char* text, size_t textLength) {
   size_t n = textLength / 4 * 3;
   if (n > 2) {
      if (text[textLength - 1] == '=') {
         n--;
      }
      if (text[textLength - 2] == '=') {
         n--;
      }
   }
   return n;
}

bool Base64_EasyEncode(const void* src, size_t srcLength, char** text) {
   size_t size = Base64_EncodedLength(src, srcLength);
   char* out = (char*)malloc(size);
   if (out == nullptr || !Base64_Encode(src, srcLength, out, size, nullptr)) {
      free(out);
      *text = nullptr;
      return false;
   }
   *text = out;
   return true;
}

bool Base64_EasyDecode(const char* text, uint8_t** block, size_t* length) {
   size_t size = Base64_DecodedLength(text, strlen(text));
   uint8_t* out = (uint8_t*)malloc(size);
   if ((out == nullptr && size != 0) || !Base64_Decode(text, out, size, length)) {
      free(out);
      *block = nullptr;
      *length = 0;
      return false;
   }
   *block = out;
   return true;
}

bool Base64_ValidEncoding(const char* text, size_t length) {
   for (size_t i = 0; i < length; i++) {
      unsigned char c = (unsigned char)text[i];
      if (!isalnum(c) && c != '+' && c != '/' && c != '=') {
         return false;
      }
   }
   return true;
}
