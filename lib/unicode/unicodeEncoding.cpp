// Encoding numbers and names: lookup by name, the preferred name of a
// number, and the current encoding of the process.
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <pthread.h>

#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/hashTable.h"
#include "lib/misc/util.h"
#include "lib/unicode/unicode.h"
#include "lib/unicode/unicodeInternal.h"

namespace {

HashTable* lookupCache = nullptr;

// Per row: 0 not yet probed, 1 this host's iconv has it, 2 it has not.
std::atomic<uint8_t> rowAvailable[UNICODE_ENCODING_ROWS];
// Per available row: the index of the name iconv knows it by; written
// before rowAvailable says 1.
int converterNameIndex[UNICODE_ENCODING_ROWS];

// The probe's converters of an available row stay open for the process:
// glibc then keeps the encoding's module loaded instead of unloading and
// reloading it around conversions (its module list is guarded by locks of
// its own that ThreadSanitizer cannot see).
pthread_mutex_t probeLock = PTHREAD_MUTEX_INITIALIZER;
iconv_t pinnedConverters[UNICODE_ENCODING_ROWS][2];

std::atomic<int> currentEncoding{STRING_ENCODING_UNKNOWN};

const char* PreferredName(const UnicodeEncodingRow* row) {
   return row->names[row->preferredIndex];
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

bool UnicodeRowIsAvailable(const UnicodeEncodingRow* row) {
   const ptrdiff_t at = row - unicodeEncodingTable;
   std::atomic<uint8_t>& state = rowAvailable[at];
   uint8_t known = state.load(std::memory_order_acquire);
   if (known != 0) {
      return known == 1;
   }
   pthread_mutex_lock(&probeLock);
   known = state.load(std::memory_order_relaxed);
   if (known == 0) {
      // iconv may know the encoding by another name of the row than the
      // preferred one (ucs-2, cp737): every name is tried, the preferred
      // first, and the first that converts both ways is kept.
      known = 2;
      iconv_t* pinned = pinnedConverters[at];
      for (int i = -1; known == 2 && (i < 0 || row->names[i] != nullptr); i++) {
         if (i == row->preferredIndex) {
            continue;
         }
         int index = i < 0 ? row->preferredIndex : i;
         const char* name = row->names[index];
         pinned[0] = iconv_open("UTF-8", name);
         pinned[1] = iconv_open(name, "UTF-8");
         if (pinned[0] != (iconv_t)-1 && pinned[1] != (iconv_t)-1) {
            converterNameIndex[at] = index;
            known = 1;
            break;
         }
         for (int k = 0; k < 2; k++) {
            if (pinned[k] != (iconv_t)-1) {
               iconv_close(pinned[k]);
            }
         }
      }
      state.store(known, std::memory_order_release);
   }
   pthread_mutex_unlock(&probeLock);
   return known == 1;
}

const char* UnicodeConverterName(const UnicodeEncodingRow* row) {
   if (!UnicodeRowIsAvailable(row)) {
      return PreferredName(row);
   }
   return row->names[converterNameIndex[row - unicodeEncodingTable]];
}

bool UnicodeRowIsUsable(const UnicodeEncodingRow* row) {
   // The table follows the registry, but this host's iconv may lack an
   // encoding it names; such a row is reported unsupported, never a panic
   // at the first conversion.
   return row->supported && UnicodeRowIsAvailable(row);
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
