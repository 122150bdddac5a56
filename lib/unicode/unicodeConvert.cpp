// Unicode strings to and from byte buffers in any encoding.
#include <cstdlib>
#include <cstring>

#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/escape.h"
#include "lib/misc/util.h"
#include "lib/unicode/unicode.h"
#include "lib/unicode/unicodeInternal.h"

namespace {

char* CopyBytes(const char* bytes, size_t length) {
   char* copy = (char*)UTIL_SAFE_MALLOC(length + 1);
   memcpy(copy, bytes, length);
   copy[length] = '\0';
   return copy;
}

// Control bytes, the backslash, DEL and every byte above it.
struct EscapeTable {
   int escape[256];
   constexpr EscapeTable() : escape() {
      for (int b = 0; b < 256; b++) {
         escape[b] = b <= 0x1F || b == 0x5C || b >= 0x7F;
      }
   }
};

constexpr EscapeTable escapeTable;

size_t ListLength(const void* const* list, ssize_t count) {
   if (count >= 0) {
      return (size_t)count;
   }
   size_t n = 0;
   while (list[n] != nullptr) {
      n++;
   }
   return n;
}

}  // namespace

const char* Unicode_GetUTF8(const char* str) {
   return str;
}

char* Unicode_Duplicate(const char* str) {
   return UTIL_SAFE_STRDUP(str);
}

void Unicode_Free(char* str) {
   free(str);
}

void Unicode_FreeList(char** list, ssize_t count) {
   if (list == nullptr) {
      return;
   }
   size_t n = ListLength((const void* const*)list, count);
   for (size_t i = 0; i < n; i++) {
      free(list[i]);
   }
   free(list);
}

ssize_t Unicode_UTF16Strlen(const utf16_t* utf16) {
   ssize_t n = 0;
   while (utf16[n] != 0) {
      n++;
   }
   return n;
}

ssize_t Unicode_LengthInBytes(const void* buffer, int encoding) {
   const char* bytes = (const char*)buffer;
   switch (Unicode_ResolveEncoding(encoding)) {
   case STRING_ENCODING_UTF16_LE:
   case STRING_ENCODING_UTF16_BE:
   case STRING_ENCODING_UTF16: {
      // The buffer may be unaligned: look at the units byte by byte.
      ssize_t n = 0;
      while (bytes[n] != 0 || bytes[n + 1] != 0) {
         n += 2;
      }
      return n;
   }
   case STRING_ENCODING_UTF32_LE:
   case STRING_ENCODING_UTF32_BE:
   case STRING_ENCODING_UTF32: {
      ssize_t n = 0;
      while (bytes[n] != 0 || bytes[n + 1] != 0 || bytes[n + 2] != 0 || bytes[n + 3] != 0) {
         n += 4;
      }
      return n;
   }
   default:
      return (ssize_t)strlen(bytes);
   }
}

char* Unicode_EscapeBuffer(const void* buffer, ssize_t lengthInBytes, int encoding) {
   if (lengthInBytes == -1) {
      lengthInBytes = Unicode_LengthInBytes(buffer, encoding);
   }
   return Escape_Do("\\x", escapeTable.escape, buffer, (size_t)lengthInBytes, nullptr);
}

char* Unicode_AllocWithLength(const void* buffer, ssize_t lengthInBytes, int encoding) {
   if (buffer == nullptr) {
      return nullptr;
   }
   encoding = Unicode_ResolveEncoding(encoding);
   if (lengthInBytes == -1) {
      lengthInBytes = Unicode_LengthInBytes(buffer, encoding);
   }
   const char* bytes = (const char*)buffer;
   if (encoding == STRING_ENCODING_UTF8) {
      // Same rule as the converter's lenient mode, without opening one.
      return CopyBytes(bytes, CodeSetUtf8ValidPrefix(bytes, (size_t)lengthInBytes));
   }
   const char* name = Unicode_EncodingEnumToName(encoding);
   const UnicodeEncodingRow* row = UnicodeRowOfEncoding(encoding);
   char* result = nullptr;
   if (!UnicodeRowIsAvailable(row) ||
       !CodeSet_GenericToGeneric(UnicodeConverterName(row), bytes, (size_t)lengthInBytes, "UTF-8",
                                 CSGTG_TRANSLIT, &result, nullptr)) {
      // Only an encoding this host's iconv lacks gets here: the caller gets
      // no string, the process lives.
      char* escaped = Unicode_EscapeBuffer(bytes, lengthInBytes, encoding);
      Log("%s: Couldn't convert invalid buffer [%s] from %s to Unicode.\n",
          "Unicode_AllocWithLength", escaped != nullptr ? escaped : "(couldn't escape bytes)",
          name);
      free(escaped);
      return nullptr;
   }
   return result;
}

char** Unicode_AllocList(char** srcList, ssize_t count, int encoding) {
   size_t n = ListLength((const void* const*)srcList, count);
   size_t slots = count < 0 ? n + 1 : n;
   char** list = (char**)UTIL_SAFE_MALLOC((slots > 0 ? slots : 1) * sizeof(char*));
   for (size_t i = 0; i < n; i++) {
      list[i] = Unicode_AllocWithLength(srcList[i], -1, encoding);
   }
   if (count < 0) {
      list[n] = nullptr;
   }
   return list;
}

void* Unicode_GetAllocBytesWithLength(const char* str, int encoding, ssize_t lengthInBytes,
                                      size_t* retLength) {
   if (str == nullptr) {
      return nullptr;
   }
   encoding = Unicode_ResolveEncoding(encoding);
   size_t length = lengthInBytes == -1 ? strlen(str) : (size_t)lengthInBytes;
   switch (encoding) {
   case STRING_ENCODING_UTF8:
      // Text that is not UTF-8 has no UTF-8 form either: the caller gets
      // none (EINVAL in the path wrappers) rather than the raw bytes.
      if (!CodeSetIsStrictUtf8(str, length)) {
         return nullptr;
      }
      break;
   case STRING_ENCODING_US_ASCII:
      for (size_t i = 0; i < length; i++) {
         if ((unsigned char)str[i] >= 0x80) {
            return nullptr;
         }
      }
      break;
   case STRING_ENCODING_UTF16_LE: {
      char* out = nullptr;
      if (!CodeSet_Utf8ToUtf16le(str, length, &out, retLength)) {
         Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
      }
      return out;
   }
   default: {
      Unicode_EncodingEnumToName(encoding);  // an unknown number is not reached
      const UnicodeEncodingRow* row = UnicodeRowOfEncoding(encoding);
      char* out = nullptr;
      if (!UnicodeRowIsAvailable(row) ||
          !CodeSet_GenericToGeneric("UTF-8", str, length, UnicodeConverterName(row), CSGTG_NORMAL,
                                    &out, retLength)) {
         return nullptr;
      }
      return out;
   }
   }
   if (retLength != nullptr) {
      *retLength = length;
   }
   return CopyBytes(str, length);
}

void* Unicode_GetAllocBytes(const char* str, int encoding) {
   return Unicode_GetAllocBytesWithLength(str, encoding, -1, nullptr);
}

char** Unicode_GetAllocList(char* const* srcList, ssize_t count, int encoding) {
   size_t n = ListLength((const void* const*)srcList, count);
   size_t slots = count < 0 ? n + 1 : n;
   char** list = (char**)UTIL_SAFE_MALLOC((slots > 0 ? slots : 1) * sizeof(char*));
   for (size_t i = 0; i < n; i++) {
      list[i] = (char*)Unicode_GetAllocBytes(srcList[i], encoding);
      if (list[i] == nullptr && srcList[i] != nullptr) {
         Unicode_FreeList(list, (ssize_t)i);
         return nullptr;
      }
   }
   if (count < 0) {
      list[n] = nullptr;
   }
   return list;
}

bool Unicode_CanGetBytes(const char* str, int encoding) {
   if (str == nullptr) {
      return true;
   }
   void* bytes = Unicode_GetAllocBytes(str, encoding);
   free(bytes);
   return bytes != nullptr;
}

bool Unicode_IsBufferValid(const void* buffer, ssize_t lengthInBytes, int encoding) {
   if (buffer == nullptr) {
      return true;
   }
   encoding = Unicode_ResolveEncoding(encoding);
   const char* bytes = (const char*)buffer;
   if (encoding == STRING_ENCODING_US_ASCII) {
      for (ssize_t i = 0; lengthInBytes == -1 ? bytes[i] != '\0' : i < lengthInBytes; i++) {
         if ((unsigned char)bytes[i] >= 0x80) {
            return false;
         }
      }
      return true;
   }
   if (lengthInBytes == -1) {
      lengthInBytes = Unicode_LengthInBytes(buffer, encoding);
   }
   if (encoding == STRING_ENCODING_UTF8) {
      return CodeSetIsStrictUtf8(bytes, (size_t)lengthInBytes);
   }
   Unicode_EncodingEnumToName(encoding);  // an unknown number is not reached
   const UnicodeEncodingRow* row = UnicodeRowOfEncoding(encoding);
   return lengthInBytes == 0 ||
          (UnicodeRowIsAvailable(row) &&
           CodeSet_Validate(bytes, (size_t)lengthInBytes, UnicodeConverterName(row)));
}
