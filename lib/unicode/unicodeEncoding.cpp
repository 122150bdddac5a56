// Encoding numbers and names: lookup by name, the preferred name of a
// number, and the current encoding of the process.
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iconv.h>

#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/hashTable.h"
#include "lib/misc/util.h"
#include "lib/unicode/unicode.h"
#include "lib/unicode/unicodeInternal.h"

namespace {

HashTable* lookupCache = nullptr;

// Per row: 0 not yet probed, 1 usable, 2 not usable on this host.
std::atomic<uint8_t> rowUsable[UNICODE_ENCODING_ROWS];

std::atomic<int> currentEncoding{STRING_ENCODING_UNKNOWN};

const char* PreferredName(const UnicodeEncodingRow* row) {
   return row->names[row->preferredIndex];
}

bool IconvOpens(const char* to, const char* from) {
   iconv_t converter = iconv_open(to, from);
   if (converter == (iconv_t)-1) {
      return false;
   }
   iconv_close(converter);
   return true;
}

const UnicodeEncodingRow* RowByCodePage(const char* digits) {
   if (*digits == '\0') {
      return nullptr;
   }
   for (const char* p = digits; *p != '\0'; p++) {
      if (!isdigit((unsigned char)*p)) {
         return nullptr;
      }
   }
   long codePage = strtol(digits, nullptr, 10);
   for (const UnicodeEncodingRow& row : unicodeEncodingTable) {
      if (row.windowsCodePage == codePage) {
         return &row;
      }
   }
   return nullptr;
}

const UnicodeEncodingRow* RowByAlias(const char* name) {
   for (const UnicodeEncodingRow& row : unicodeEncodingTable) {
      for (int i = 0; row.names[i] != nullptr; i++) {
         if (strcmp(row.names[i], name) == 0) {
            return &row;
         }
      }
   }
   return nullptr;
}

const UnicodeEncodingRow* RowByNormalizedAlias(const char* name) {
   char* wanted = UnicodeNormalizeEncodingName(name);
   const UnicodeEncodingRow* found = nullptr;
   for (const UnicodeEncodingRow& row : unicodeEncodingTable) {
      for (int i = 0; found == nullptr && row.names[i] != nullptr; i++) {
         char* alias = UnicodeNormalizeEncodingName(row.names[i]);
         if (strcmp(alias, wanted) == 0) {
            found = &row;
         }
         free(alias);
      }
      if (found != nullptr) {
         break;
      }
   }
   free(wanted);
   return found;
}

int EncodingOfRow(const UnicodeEncodingRow* row) {
   return UnicodeRowIsUsable(row) ? row->encoding : STRING_ENCODING_UNKNOWN;
}

}  // namespace

char* UnicodeNormalizeEncodingName(const char* name) {
   char* out = (char*)UTIL_SAFE_MALLOC(strlen(name) + 1);
   char* q = out;
   for (const char* p = name; *p != '\0'; p++) {
      unsigned char c = (unsigned char)*p;
      if (isascii(c) && isalnum(c)) {
         *q++ = (char)tolower(c);
      }
   }
   *q = '\0';
   return out;
}

bool UnicodeRowIsUsable(const UnicodeEncodingRow* row) {
   if (!row->supported) {
      return false;
   }
   // The table follows the registry, but this host's iconv may lack an
   // encoding it names; such a row is reported unsupported, never a panic
   // at the first conversion.
   std::atomic<uint8_t>& state = rowUsable[row - unicodeEncodingTable];
   uint8_t known = state.load(std::memory_order_relaxed);
   if (known == 0) {
      const char* name = PreferredName(row);
      known = IconvOpens(name, "UTF-8") && IconvOpens("UTF-8", name) ? 1 : 2;
      state.store(known, std::memory_order_relaxed);
   }
   return known == 1;
}

const UnicodeEncodingRow* UnicodeRowOfEncoding(int encoding) {
   encoding = Unicode_ResolveEncoding(encoding);
   for (const UnicodeEncodingRow& row : unicodeEncodingTable) {
      if (row.encoding == encoding) {
         return &row;
      }
   }
   return nullptr;
}

int UnicodeIANALookup(const char* name) {
   HashTable* cache = HashTable_AllocOnce(&lookupCache, 128,
                                          HT_KEY_STRING_NOCASE | HT_ATOMIC | HT_COPY_KEY, nullptr);
   void* cached = nullptr;
   if (HashTable_Lookup(cache, name, &cached)) {
      return EncodingOfRow((const UnicodeEncodingRow*)cached);
   }
   const UnicodeEncodingRow* row = nullptr;
   if (strncmp(name, "windows-", 8) == 0 || strncmp(name, "Windows-", 8) == 0) {
      row = RowByCodePage(name + 8);
   }
   if (row == nullptr) {
      row = RowByAlias(name);
   }
   if (row == nullptr) {
      row = RowByNormalizedAlias(name);
   }
   if (row == nullptr) {
      Log("%s: Did not find an IANA match for encoding \"%s\"\n", "UnicodeIANALookup", name);
      return STRING_ENCODING_UNKNOWN;
   }
   HashTable_Insert(cache, name, (void*)row);
   return EncodingOfRow(row);
}

int Unicode_GetCurrentEncoding(void) {
   int encoding = currentEncoding.load(std::memory_order_relaxed);
   if (encoding == STRING_ENCODING_UNKNOWN) {
      encoding = UnicodeIANALookup(CodeSet_GetCurrentCodeSet());
      currentEncoding.store(encoding, std::memory_order_relaxed);
   }
   return encoding;
}

int Unicode_ResolveEncoding(int encoding) {
   return encoding == STRING_ENCODING_DEFAULT ? Unicode_GetCurrentEncoding() : encoding;
}

const char* Unicode_EncodingEnumToName(int encoding) {
   encoding = Unicode_ResolveEncoding(encoding);
   const UnicodeEncodingRow* row = UnicodeRowOfEncoding(encoding);
   if (row == nullptr) {
      Log("%s: Unknown encoding %d.\n", "Unicode_EncodingEnumToName", encoding);
      BASE_NOT_REACHED();
   }
   return PreferredName(row);
}
