// The hand-coded converters: UTF-8, UTF-16LE and UTF-32.
#include <cstdlib>
#include <cstring>

#include "lib/misc/codeset.h"
#include "lib/misc/util.h"
#include "lib/string/utf8Encode.h"

namespace {

bool IsSurrogate(uint32_t codePoint) {
   return codePoint >= 0xD800 && codePoint <= 0xDFFF;
}

}  // namespace

// codePoint may be null when only the length is wanted, and it is written only on success.
int CodeSet_GetUtf8(const char* p, const char* end, uint32_t* codePoint) {
   if (p >= end) {
      return 0;
   }
   unsigned lead = (unsigned char)*p;
   if (lead < 0x80) {
      if (codePoint != nullptr) {
         *codePoint = lead;
      }
      return 1;
   }
   // 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only begin overlong forms, and leads
   // from 0xF5 up would encode values above 0x10FFFF.
   if (lead < 0xC2 || lead > 0xF4) {
      return 0;
   }
   int length;
   uint32_t value;
   if (lead <= 0xDF) {
      length = 2;
      value = lead - 0xC0;
   } else if (lead <= 0xEF) {
      length = 3;
      value = lead - 0xE0;
   } else {
      length = 4;
      value = lead - 0xF0;
   }
   // Must come before the loop, which reads p[1] to p[length - 1] without looking at end.
   if (end - p < length) {
      return 0;
   }
   for (int i = 1; i < length; i++) {
      unsigned next = (unsigned char)p[i];
      if ((next & 0xC0) != 0x80) {
         return 0;
      }
      // Each continuation byte adds six bits. E2 82 AC starts with 2, then 2 * 64 + 2 = 130, then
      // 130 * 64 + 44 = 8364, which is 0x20AC.
      value = value * 64 + (next - 0x80);
   }
   // The limit is 0x800 for three bytes and 0x10000 for four, so E0 80 80 (value 0) fails. For two
   // bytes it is only 64, but the lead byte test has already removed the overlong forms.
   if (value < (1u << (5 * length - 4))) {
      return 0;  // overlong
   }
   if (codePoint != nullptr) {
      *codePoint = value;
   }
   return length;
}

int CodeSet_LengthInCodePoints(const char* utf8) {
   const char* end = utf8 + strlen(utf8);
   int count = 0;
   for (const char* p = utf8; p < end; count++) {
      int length = CodeSet_GetUtf8(p, end, nullptr);
      if (length == 0) {
         return -1;
      }
      p += length;
   }
   return count;
}

int CodeSetStrictUtf8Length(const char* p, const char* end) {
   uint32_t codePoint;
   int length = CodeSet_GetUtf8(p, end, &codePoint);
   // The length is tested first because codePoint has no value when decoding failed.
   if (length == 0 || IsSurrogate(codePoint) || codePoint > 0x10FFFF) {
      return 0;
   }
   return length;
}

size_t CodeSetUtf8ValidPrefix(const char* utf8, size_t size) {
   const char* end = utf8 + size;
   const char* p = utf8;
   while (p < end) {
      // A shortcut for ASCII; the strict check would also answer 1 for these bytes.
      if ((unsigned char)*p < 0x80) {
         p++;
         continue;
      }
      int length = CodeSetStrictUtf8Length(p, end);
      if (length == 0) {
         break;
      }
      p += length;
   }
   return (size_t)(p - utf8);
}

bool CodeSetIsStrictUtf8(const char* utf8, size_t size) {
   return CodeSetUtf8ValidPrefix(utf8, size) == size;
}

bool CodeSet_UTF8ToUTF32(const char* utf8, uint32_t** utf32) {
   *utf32 = nullptr;
   if (utf8 == nullptr) {
      return true;
   }
   // This pass validates the whole text, so the second pass below cannot get a length of 0 and
   // needs no error path.
   int count = CodeSet_LengthInCodePoints(utf8);
   if (count < 0) {
      return false;
   }
   uint32_t* out = (uint32_t*)UTIL_SAFE_MALLOC(((size_t)count + 1) * sizeof(uint32_t));
   const char* end = utf8 + strlen(utf8);
   const char* p = utf8;
   for (int i = 0; i < count; i++) {
      p += CodeSet_GetUtf8(p, end, &out[i]);
   }
   out[count] = 0;
   *utf32 = out;
   return true;
}

bool CodeSet_UTF32ToUTF8(const uint32_t* utf32, char** utf8) {
   *utf8 = nullptr;
   if (utf32 == nullptr) {
      return true;
   }
   size_t count = 0;
   while (utf32[count] != 0) {
      count++;
   }
   // Four bytes per code point is the UTF-8 maximum, plus one for the NUL.
   char* out = (char*)UTIL_SAFE_MALLOC(4 * count + 1);
   char* q = out;
   for (size_t i = 0; i < count; i++) {
      if (utf32[i] > 0x10FFFF) {
         free(out);
         return false;
      }
      q += Utf8Encode(utf32[i], q);
   }
   *q = '\0';
   *utf8 = out;
   return true;
}

// Takes over the contents of db either way: they are detached for the caller or destroyed. On
// failure sizeOut is left untouched.
bool CodeSetDynBufFinalize(bool ok, DynBuf* db, char** bufOut, size_t* sizeOut) {
   static const char terminator[4] = {0, 0, 0, 0};
   if (!ok || !DynBuf_Append(db, terminator, sizeof terminator) || !DynBuf_Trim(db)) {
      DynBuf_Destroy(db);
      *bufOut = nullptr;
      return false;
   }
   if (sizeOut != nullptr) {
      *sizeOut = db->size - sizeof terminator;
   }
   *bufOut = (char*)DynBuf_Detach(db);
   return true;
}

bool CodeSet_Utf8ToUtf16le(const char* bufIn, size_t sizeIn, char** bufOut, size_t* sizeOut) {
   DynBuf db;
   DynBuf_Init(&db);
   const char* end = bufIn + sizeIn;
   bool ok = true;
   for (const char* p = bufIn; p < end;) {
      uint32_t codePoint;
      int length = CodeSet_GetUtf8(p, end, &codePoint);
      if (length == 0 || IsSurrogate(codePoint) || codePoint > 0x10FFFF) {
         ok = false;
         break;
      }
      p += length;
      uint64_t needed = db.size + (codePoint > 0xFFFF ? 4 : 2);
      // Memory is requested only when the next two or four bytes do not fit; size is advanced
      // after they are written.
      if (db.allocated < needed && !DynBufRealloc(&db, needed)) {
         ok = false;
         break;
      }
      uint8_t* out = (uint8_t*)db.data + db.size;
      if (codePoint <= 0xFFFF) {
         out[0] = (uint8_t)codePoint;
         out[1] = (uint8_t)(codePoint >> 8);
      } else {
         // 0xD7C0 is 0xD800 less 0x40, which takes off the 0x10000 offset after the shift. For
         // 0x1F600, high is 0x7D + 0xD7C0 = 0xD83D and low is 0x200 | 0xDC00 = 0xDE00.
         uint32_t high = (codePoint >> 10) + 0xD7C0;
         uint32_t low = (codePoint & 0x3FF) | 0xDC00;
         out[0] = (uint8_t)high;
         out[1] = (uint8_t)(high >> 8);
         out[2] = (uint8_t)low;
         out[3] = (uint8_t)(low >> 8);
      }
      db.size = needed;
   }
   return CodeSetDynBufFinalize(ok, &db, bufOut, sizeOut);
}

bool CodeSet_Utf16leToUtf8Db(const char* bufIn, size_t sizeIn, DynBuf* db) {
   if (sizeIn % 2 != 0) {
      return false;
   }
   const uint8_t* in = (const uint8_t*)bufIn;
   size_t units = sizeIn / 2;
   for (size_t i = 0; i < units; i++) {
      uint32_t codePoint = in[2 * i] | ((uint32_t)in[2 * i + 1] << 8);
      if (IsSurrogate(codePoint)) {
         // A pair must begin with a high surrogate and have a unit after it; testing this first
         // keeps the read of the low half inside the input.
         if (codePoint > 0xDBFF || i + 1 == units) {
            return false;
         }
         uint32_t low = in[2 * i + 2] | ((uint32_t)in[2 * i + 3] << 8);
         if (low < 0xDC00 || low > 0xDFFF) {
            return false;
         }
         // The constant is 0xD800 * 1024 + 0xDC00 - 0x10000, so a single subtraction removes both
         // surrogate bases and adds the offset back. D83D DE00 gives 0x1F600.
         codePoint = codePoint * 1024 + low - 0x35FDC00;
         // Skips the low half, in addition to the loop's own step.
         i++;
      }
      // Reserves four bytes, the longest UTF-8 form, before Utf8Encode writes straight into the
      // buffer.
      if (db->allocated < db->size + 4 && !DynBufRealloc(db, db->size + 4)) {
         return false;
      }
      db->size += Utf8Encode(codePoint, (char*)db->data + db->size);
   }
   return true;
}

bool CodeSet_Utf16leToUtf8(const char* bufIn, size_t sizeIn, char** bufOut, size_t* sizeOut) {
   DynBuf db;
   DynBuf_Init(&db);
   bool ok = CodeSet_Utf16leToUtf8Db(bufIn, sizeIn, &db);
   return CodeSetDynBufFinalize(ok, &db, bufOut, sizeOut);
}
