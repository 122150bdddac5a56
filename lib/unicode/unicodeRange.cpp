// Operations on code-point ranges of Unicode strings, and joining and
// formatting.
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/log/panic.h"
#include "lib/misc/util.h"
#include "lib/string/str.h"
#include "lib/unicode/unicode.h"
#include "lib/unicode/unicodeInternal.h"

namespace {

// A range of code points [start, end) clamped to a string of count code
// points: a start outside the string means its end, a negative length the
// rest of the string.
struct Range {
   int start;
   int end;
};

// Whatever is passed, the result keeps 0 <= start <= end <= count, so callers index without
// further checks. With count 3, start 1 and length -1 give [1, 3), and start 5 gives the empty [3,
// 3).
Range Clamp(int count, int start, int length) {
   Range range;
   range.start = start < 0 || start > count ? count : start;
   // The sum is taken in 64 bits because start 1 with length 0x7FFFFFFF would overflow an int.
   if (length < 0 || (int64_t)range.start + length > count) {
      range.end = count;
   } else {
      range.end = range.start + length;
   }
   return range;
}

// Besides counting, this is the validity check that ByteOffset depends on: a negative count marks
// bad UTF-8 and ends in a panic naming the operation.
int CountOrPanic(const char* str, const char* operation) {
   int count = CodeSet_LengthInCodePoints(str);
   if (count < 0) {
      Panic("%s: invalid UTF8 string @ %p\n", operation, (const void*)str);
   }
   return count;
}

// Byte offset of a code-point index in valid UTF-8.
size_t ByteOffset(const char* str, int index) {
   // The index may not exceed the number of code points from str on, which Clamp ensures. The walk
   // is linear, since code points differ in byte length.
   const char* end = str + strlen(str);
   const char* p = str;
   for (int i = 0; i < index; i++) {
      p += CodeSet_GetUtf8(p, end, nullptr);
   }
   return (size_t)(p - str);
}

char* CopyBytes(const char* bytes, size_t length) {
   char* copy = (char*)UTIL_SAFE_MALLOC(length + 1);
   memcpy(copy, bytes, length);
   copy[length] = '\0';
   return copy;
}

// The caller frees the array. Utf32Length and Find rely on its closing zero.
uint32_t* Utf32OrPanic(const char* str, const char* operation) {
   uint32_t* utf32 = nullptr;
   if (!CodeSet_UTF8ToUTF32(str, &utf32)) {
      Panic("%s: invalid UTF8 string @ %p\n", operation, (const void*)str);
   }
   return utf32;
}

int Utf32Length(const uint32_t* utf32) {
   int n = 0;
   while (utf32[n] != 0) {
      n++;
   }
   return n;
}

// Checks no bounds: the caller keeps at + needleLength inside the haystack.
bool SameAt(const uint32_t* haystack, int at, const uint32_t* needle, int needleLength) {
   return memcmp(haystack + at, needle, (size_t)needleLength * sizeof(uint32_t)) == 0;
}

// In UTF-32 an array index is a code-point index, so the result needs no conversion. It counts
// from the start of str, not of the range: "bc" in "abcabc" gives 1, or 4 when last is set.
int Find(const char* operation, bool last, const char* str, int strStart, int strLength,
         const char* strToFind, int strToFindStart, int strToFindLength) {
   uint32_t* haystack = Utf32OrPanic(str, operation);
   uint32_t* needleText = Utf32OrPanic(strToFind, operation);
   Range within = Clamp(Utf32Length(haystack), strStart, strLength);
   Range sought = Clamp(Utf32Length(needleText), strToFindStart, strToFindLength);
   const uint32_t* needle = needleText + sought.start;
   int needleLength = sought.end - sought.start;
   int result = -1;
   // A range shorter than the needle leaves -1. Past this test, within.end - needleLength is not
   // below within.start, so both loops stay inside the range.
   if (within.end - within.start >= needleLength) {
      if (needleLength == 0) {
         result = within.start;
      } else if (last) {
         for (int i = within.end - needleLength; i >= within.start; i--) {
            if (SameAt(haystack, i, needle, needleLength)) {
               result = i;
               break;
            }
         }
      } else {
         for (int i = within.start; i <= within.end - needleLength; i++) {
            if (SameAt(haystack, i, needle, needleLength)) {
               result = i;
               break;
            }
         }
      }
   }
   free(haystack);
   free(needleText);
   return result;
}

// Joining two bytes works on hosts of either byte order and at unaligned addresses: AC 20 gives
// 0x20AC.
utf16_t UnitAt(const char* utf16le, size_t index) {
   const uint8_t* bytes = (const uint8_t*)utf16le + 2 * index;
   return (utf16_t)(bytes[0] | (bytes[1] << 8));
}

// The value compared at a difference: a high surrogate followed by a low
// one stands for the pair's code point, so strings order by code point.
uint32_t ValueAt(const char* utf16le, size_t index) {
   uint32_t unit = UnitAt(utf16le, index);
   if (unit >= 0xD800 && unit <= 0xDBFF) {
      // Reading one unit further stays inside the string, as a high surrogate is not the
      // terminator. D83D DE00 gives 0x3D * 0x400 + 0x200 + 0x10000 = 0x1F600.
      uint32_t next = UnitAt(utf16le, index + 1);
      if (next >= 0xDC00 && next <= 0xDFFF) {
         return (unit - 0xD800) * 0x400 + (next - 0xDC00) + 0x10000;
      }
   }
   return unit;
}

char* Utf16OrPanic(const char* str) {
   char* utf16 = nullptr;
   if (!CodeSet_Utf8ToUtf16le(str, strlen(str), &utf16, nullptr)) {
      Panic("%s: invalid UTF8 string @ %p\n", "Unicode_CompareRange", (const void*)str);
   }
   return utf16;
}

}  // namespace

// Unlike the range operations, this hands the negative count of invalid UTF-8 to the caller
// instead of panicking.
int Unicode_LengthInCodePoints(const char* str) {
   return CodeSet_LengthInCodePoints(str);
}

char* Unicode_Substr(const char* str, int start, int length) {
   Range range = Clamp(CountOrPanic(str, "Unicode_Substr"), start, length);
   size_t from = ByteOffset(str, range.start);
   // Counting from the byte offset already found avoids walking the prefix twice.
   size_t to = from + ByteOffset(str + from, range.end - range.start);
   return CopyBytes(str + from, to - from);
}

// Builds the result from three substrings: "hello" with range 1, 3 replaced by "XY" is "h" + "XY"
// + "o". A length of 0 inserts. An invalid source panics under the name Unicode_Substr.
char* Unicode_ReplaceRange(const char* destination, int destinationStart, int destinationLength,
                           const char* source, int sourceStart, int sourceLength) {
   int count = CountOrPanic(destination, "Unicode_ReplaceRange");
   Range replaced = Clamp(count, destinationStart, destinationLength);
   char* before = Unicode_Substr(destination, 0, replaced.start);
   char* middle = Unicode_Substr(source, sourceStart, sourceLength);
   char* after = Unicode_Substr(destination, replaced.end, -1);
   // The cast matters: a variadic argument has no declared type, and va_arg reads the terminator
   // as a const char*.
   char* result = Unicode_Join(before, middle, after, (const char*)nullptr);
   free(before);
   free(middle);
   free(after);
   return result;
}

// Returns -1, 0 or 1. Case is folded one UTF-16 unit at a time, so strings are equal when their
// folded units are.
int Unicode_CompareRange(const char* str1, int str1Start, int str1Length, const char* str2,
                         int str2Start, int str2Length, bool ignoreCase) {
   char* sub1 = Unicode_Substr(str1, str1Start, str1Length);
   char* sub2 = Unicode_Substr(str2, str2Start, str2Length);
   char* utf16a = Utf16OrPanic(sub1);
   char* utf16b = Utf16OrPanic(sub2);
   int result = 0;
   for (size_t i = 0;; i++) {
      utf16_t a = UnitAt(utf16a, i);
      utf16_t b = UnitAt(utf16b, i);
      if (ignoreCase) {
         a = UnicodeFoldCase(a);
         b = UnicodeFoldCase(b);
      }
      if (a != b) {
         // As a bare unit, D800 of U+10000 would sort before U+FF21; taking the pair's value puts
         // it after.
         uint32_t valueA = a >= 0xD800 && a <= 0xDBFF ? ValueAt(utf16a, i) : a;
         uint32_t valueB = b >= 0xD800 && b <= 0xDBFF ? ValueAt(utf16b, i) : b;
         result = valueA < valueB ? -1 : 1;
         break;
      }
      // Both units are equal here, so one zero ends both strings. A string that is a prefix of the
      // other has already differed, its zero sorting first.
      if (a == 0) {
         break;
      }
   }
   free(utf16a);
   free(utf16b);
   free(sub1);
   free(sub2);
   return result;
}

int Unicode_FindSubstrInRange(const char* str, int strStart, int strLength,
                              const char* strToFind, int strToFindStart, int strToFindLength) {
   return Find("Unicode_FindSubstrInRange", false, str, strStart, strLength, strToFind,
               strToFindStart, strToFindLength);
}

int Unicode_FindLastSubstrInRange(const char* str, int strStart, int strLength,
                                  const char* strToFind, int strToFindStart,
                                  int strToFindLength) {
   return Find("Unicode_FindLastSubstrInRange", true, str, strStart, strLength, strToFind,
               strToFindStart, strToFindLength);
}

// The arguments must end with a null const char*. A null first argument gives null, not an empty
// string; otherwise the caller frees the result.
char* Unicode_Join(const char* first, ...) {
   if (first == nullptr) {
      return nullptr;
   }
   size_t total = 0;
   va_list args;
   va_start(args, first);
   for (const char* s = first; s != nullptr; s = va_arg(args, const char*)) {
      total += strlen(s);
   }
   va_end(args);
   char* result = (char*)UTIL_SAFE_MALLOC(total + 1);
   char* q = result;
   // The measuring pass used up the argument list, so copying starts it afresh.
   va_start(args, first);
   for (const char* s = first; s != nullptr; s = va_arg(args, const char*)) {
      size_t length = strlen(s);
      memcpy(q, s, length);
      q += length;
   }
   va_end(args);
   *q = '\0';
   return result;
}

char* Unicode_Format(const char* format, ...) {
   va_list args;
   va_start(args, format);
   char* result = Str_Vasprintf(nullptr, format, args);
   va_end(args);
   return result;
}
