#include "lib/crypto/cryptoDict.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/crypto/cryptoInternal.h"
#include "lib/log/log.h"
#include "lib/misc/base64.h"
#include "lib/misc/wipe.h"
#include "lib/string/hexDigits.h"

const char CryptoDict_NotFound[1] = "";

namespace {

struct Entry {
   char* name;
   char* value;
};

char* CopyText(const char* text, size_t length) {
   char* copy = static_cast<char*>(malloc(length + 1));
   if (copy != nullptr) {
      memcpy(copy, text, length);
      copy[length] = '\0';
   }
   return copy;
}

bool IsSeparator(char c) { return c == '\n' || c == '\r' || c == ':'; }

bool NeedsEscape(unsigned char c) {
   return c < 0x20 || c == '%' || c == ':' || c == '=' || c >= 0x7f;
}

// The unescaped copy of length bytes and its size (a "%xx" inside may
// have made a NUL), or null when memory runs out.
char* Unescape(const char* text, size_t length, size_t* size) {
   char* out = static_cast<char*>(malloc(length + 1));
   *size = length + 1;
   if (out == nullptr) {
      return nullptr;
   }
   size_t n = 0;
   for (size_t i = 0; i < length; i++) {
      int high = text[i] == '%' && i + 2 < length ? HexDigits_Value(text[i + 1]) : -1;
      int low = high >= 0 ? HexDigits_Value(text[i + 2]) : -1;
      if (low >= 0) {
         out[n++] = (char)(high << 4 | low);
         i += 2;
      } else {
         out[n++] = text[i];
      }
   }
   out[n] = '\0';
   return out;
}

void AppendEscaped(char*& out, const char* text) {
   for (const char* p = text; *p != '\0'; p++) {
      unsigned char c = (unsigned char)*p;
      if (NeedsEscape(c)) {
         *out++ = '%';
         *out++ = kHexDigitsLower[c >> 4];
         *out++ = kHexDigitsLower[c & 15];
      } else {
         *out++ = (char)c;
      }
   }
}

size_t EscapedLength(const char* text) {
   size_t length = 0;
   for (const char* p = text; *p != '\0'; p++) {
      length += NeedsEscape((unsigned char)*p) ? 3 : 1;
   }
   return length;
}

}  // namespace

struct CryptoDict {
   std::vector<Entry> entries;
   // Name to place in entries; the views point at the entries' names.
   std::unordered_map<std::string_view, size_t> places;
   bool hadError = false;
};

CryptoError CryptoDict_Create(CryptoDict** dict) {
   *dict = new (std::nothrow) CryptoDict();
   return *dict != nullptr ? CRYPTO_ERROR_SUCCESS : CRYPTO_ERROR_NOMEM;
}

void CryptoDict_Free(CryptoDict* dict) {
   if (dict == nullptr) {
      return;
   }
   for (Entry& entry : dict->entries) {
      Wipe_FreeText(entry.name);
      Wipe_FreeText(entry.value);
   }
   delete dict;
}

CryptoError CryptoDict_Set(CryptoDict* dict, const char* name, const char* value) {
   char* valueCopy = CopyText(value, strlen(value));
   if (valueCopy == nullptr) {
      dict->hadError = true;
      return CRYPTO_ERROR_NOMEM;
   }
   auto found = dict->places.find(std::string_view(name));
   if (found != dict->places.end()) {
      Entry& entry = dict->entries[found->second];
      Wipe_FreeText(entry.value);
      entry.value = valueCopy;
      return CRYPTO_ERROR_SUCCESS;
   }
   char* nameCopy = CopyText(name, strlen(name));
   if (nameCopy == nullptr) {
      Wipe_FreeText(valueCopy);
      dict->hadError = true;
      return CRYPTO_ERROR_NOMEM;
   }
   try {
      dict->entries.push_back(Entry{nameCopy, valueCopy});
      try {
         dict->places.emplace(std::string_view(nameCopy), dict->entries.size() - 1);
      } catch (const std::bad_alloc&) {
         dict->entries.pop_back();
         throw;
      }
   } catch (const std::bad_alloc&) {
      Wipe_FreeText(nameCopy);
      Wipe_FreeText(valueCopy);
      dict->hadError = true;
      return CRYPTO_ERROR_NOMEM;
   }
   return CRYPTO_ERROR_SUCCESS;
}

CryptoError CryptoDict_SetUInt(CryptoDict* dict, const char* name, unsigned long value) {
   char text[32];
   snprintf(text, sizeof text, "%lu", value);
   return CryptoDict_Set(dict, name, text);
}

CryptoError CryptoDict_SetBase64(CryptoDict* dict, const char* name, const uint8_t* bytes,
                                 size_t length) {
   size_t size = Base64_EncodedLength(bytes, length);
   char* text = static_cast<char*>(malloc(size));
   if (text == nullptr) {
      dict->hadError = true;
      return CRYPTO_ERROR_NOMEM;
   }
   if (!Base64_Encode(bytes, length, text, size, nullptr)) {
      Log("base-64 encoding failed\n");
      Wipe_FreeBytes(text, size);
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   CryptoError result = CryptoDict_Set(dict, name, text);
   Wipe_FreeBytes(text, size);
   return result;
}

bool CryptoDict_HadError(const CryptoDict* dict) { return dict->hadError; }

const char* CryptoDict_Get(const CryptoDict* dict, const char* name) {
   auto found = dict->places.find(std::string_view(name));
   return found != dict->places.end() ? dict->entries[found->second].value : CryptoDict_NotFound;
}

CryptoError CryptoDict_GetUInt(const CryptoDict* dict, const char* name, unsigned long* value) {
   *value = 0;
   const char* text = CryptoDict_Get(dict, name);
   if (text == CryptoDict_NotFound) {
      return CRYPTO_ERROR_NAME_NOT_FOUND;
   }
   if (text[0] == '\0') {
      return CRYPTO_ERROR_SUCCESS;
   }
   // strtoul would also take leading blanks and a sign.
   if (!isdigit((unsigned char)text[0])) {
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   char* end = nullptr;
   errno = 0;
   unsigned long number = strtoul(text, &end, 0);
   if (*end != '\0' || errno == ERANGE) {
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   *value = number;
   return CRYPTO_ERROR_SUCCESS;
}

CryptoError CryptoDict_GetBase64(const CryptoDict* dict, const char* name, uint8_t** bytes,
                                 size_t* length) {
   *bytes = nullptr;
   *length = 0;
   const char* text = CryptoDict_Get(dict, name);
   if (text == CryptoDict_NotFound) {
      return CRYPTO_ERROR_NAME_NOT_FOUND;
   }
   size_t capacity = Base64_DecodedLength(text, strlen(text));
   CryptoBuffer decoded(capacity);
   if (!decoded.Ok()) {
      return CRYPTO_ERROR_NOMEM;
   }
   size_t decodedLength = 0;
   if (!Base64_Decode(text, decoded.Data(), capacity, &decodedLength)) {
      Log("base-64 decoding failed\n");
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   *length = decodedLength;
   *bytes = decoded.Release();
   return CRYPTO_ERROR_SUCCESS;
}

CryptoError CryptoDict_Export(const CryptoDict* dict, bool lineForm, char** text, size_t* length) {
   *text = nullptr;
   *length = 0;
   size_t size = 0;
   for (const Entry& entry : dict->entries) {
      size += EscapedLength(entry.name) + 1 + EscapedLength(entry.value) + 1;
   }
   char* out = static_cast<char*>(malloc(size + 1));
   if (out == nullptr) {
      return CRYPTO_ERROR_NOMEM;
   }
   char* p = out;
   for (size_t i = 0; i < dict->entries.size(); i++) {
      if (i > 0 && !lineForm) {
         *p++ = ':';
      }
      AppendEscaped(p, dict->entries[i].name);
      *p++ = '=';
      AppendEscaped(p, dict->entries[i].value);
      if (lineForm) {
         *p++ = '\n';
      }
   }
   *p = '\0';
   *text = out;
   *length = (size_t)(p - out);
   return CRYPTO_ERROR_SUCCESS;
}

CryptoError CryptoDict_Import(const char* text, size_t length, CryptoDict** dict) {
   CryptoDict* made = nullptr;
   CryptoError result = CryptoDict_Create(&made);
   size_t i = 0;
   while (result == CRYPTO_ERROR_SUCCESS && i < length) {
      if (IsSeparator(text[i])) {
         i++;
         continue;
      }
      size_t start = i;
      while (i < length && !IsSeparator(text[i])) {
         i++;
      }
      const char* entry = text + start;
      size_t entryLength = i - start;
      const char* equals = static_cast<const char*>(memchr(entry, '=', entryLength));
      size_t nameLength = equals != nullptr ? (size_t)(equals - entry) : entryLength;
      size_t valueLength = equals != nullptr ? entryLength - nameLength - 1 : 0;
      size_t nameSize = 0;
      size_t valueSize = 0;
      char* name = Unescape(entry, nameLength, &nameSize);
      char* value = Unescape(equals != nullptr ? equals + 1 : "", valueLength, &valueSize);
      result = name != nullptr && value != nullptr ? CryptoDict_Set(made, name, value)
                                                   : CRYPTO_ERROR_NOMEM;
      Wipe_FreeBytes(name, nameSize);
      Wipe_FreeBytes(value, valueSize);
   }
   if (result != CRYPTO_ERROR_SUCCESS) {
      CryptoDict_Free(made);
      made = nullptr;
   }
   *dict = made;
   return result;
}
