// Fuzzes the code-point range operations of Unicode strings (substring,
// replace, find both ways, compare) against a plain model on code points.
// Input: four bytes of range numbers, then two texts split at the first
// 0xFF byte (which UTF-8 never holds). Texts that are not valid UTF-8 are
// skipped: the range operations refuse them with a panic by design.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/misc/codeset.h"
#include "lib/unicode/unicode.h"

namespace {

std::vector<uint32_t> CodePoints(const std::string& text) {
   std::vector<uint32_t> out;
   const char* end = text.data() + text.size();
   for (const char* p = text.data(); p < end;) {
      uint32_t cp = 0;
      p += CodeSet_GetUtf8(p, end, &cp);
      out.push_back(cp);
   }
   return out;
}

// The range rule: a start outside the string is its end, a negative length
// the rest.
void Clamp(int count, int start, int length, int* from, int* to) {
   *from = start < 0 || start > count ? count : start;
   *to = length < 0 || (int64_t)*from + length > count ? count : *from + length;
}

std::string Utf8(const std::vector<uint32_t>& cps, int from, int to) {
   std::vector<uint32_t> slice(cps.begin() + from, cps.begin() + to);
   slice.push_back(0);
   char* text = nullptr;
   if (!CodeSet_UTF32ToUTF8(slice.data(), &text)) {
      abort();
   }
   std::string out(text);
   free(text);
   return out;
}

int Range(uint8_t byte) {
   return byte >= 0xF0 ? -1 : byte % 24;
}

int ModelFind(const std::vector<uint32_t>& hay, int from, int to,
              const std::vector<uint32_t>& needle, int nFrom, int nTo, bool last) {
   int n = nTo - nFrom;
   if (to - from < n) {
      return -1;
   }
   if (n == 0) {
      return from;
   }
   int result = -1;
   for (int i = from; i <= to - n; i++) {
      if (std::equal(needle.begin() + nFrom, needle.begin() + nTo, hay.begin() + i)) {
         result = i;
         if (!last) {
            break;
         }
      }
   }
   return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   if (size < 4) {
      return 0;
   }
   int a = Range(data[0]);
   int b = Range(data[1]);
   int c = Range(data[2]);
   int d = Range(data[3]);
   std::string rest((const char*)data + 4, size - 4);
   size_t split = rest.find('\xFF');
   std::string s1 = rest.substr(0, split);
   std::string s2 = split == std::string::npos ? std::string() : rest.substr(split + 1);
   for (const std::string* s : {&s1, &s2}) {
      if (s->find('\0') != std::string::npos || !CodeSetIsStrictUtf8(s->data(), s->size())) {
         return 0;
      }
   }
   std::vector<uint32_t> cp1 = CodePoints(s1);
   std::vector<uint32_t> cp2 = CodePoints(s2);
   if (Unicode_LengthInCodePoints(s1.c_str()) != (int)cp1.size()) {
      abort();
   }

   int from1, to1, from2, to2;
   Clamp((int)cp1.size(), a, b, &from1, &to1);
   Clamp((int)cp2.size(), c, d, &from2, &to2);

   char* sub = Unicode_Substr(s1.c_str(), a, b);
   if (Utf8(cp1, from1, to1) != sub) {
      abort();
   }
   free(sub);

   char* replaced = Unicode_ReplaceRange(s1.c_str(), a, b, s2.c_str(), c, d);
   std::string expected = Utf8(cp1, 0, from1) + Utf8(cp2, from2, to2) +
                          Utf8(cp1, to1, (int)cp1.size());
   if (expected != replaced) {
      abort();
   }
   free(replaced);

   for (bool last : {false, true}) {
      int found = last ? Unicode_FindLastSubstrInRange(s1.c_str(), a, b, s2.c_str(), c, d)
                       : Unicode_FindSubstrInRange(s1.c_str(), a, b, s2.c_str(), c, d);
      if (found != ModelFind(cp1, from1, to1, cp2, from2, to2, last)) {
         abort();
      }
   }

   // Without folding, the order is the order of code points.
   std::vector<uint32_t> r1(cp1.begin() + from1, cp1.begin() + to1);
   std::vector<uint32_t> r2(cp2.begin() + from2, cp2.begin() + to2);
   int model = r1 < r2 ? -1 : r1 == r2 ? 0 : 1;
   if (Unicode_CompareRange(s1.c_str(), a, b, s2.c_str(), c, d, false) != model) {
      abort();
   }
   int forward = Unicode_CompareRange(s1.c_str(), a, b, s2.c_str(), c, d, true);
   int backward = Unicode_CompareRange(s2.c_str(), c, d, s1.c_str(), a, b, true);
   if (forward != -backward || (model == 0 && forward != 0) ||
       Unicode_CompareRange(s1.c_str(), a, b, s1.c_str(), a, b, true) != 0) {
      abort();
   }
   return 0;
}
