// Feeds arbitrary bytes to the UTF-8/UTF-16 converters, the invalid-UTF-8
// repair and the UTF-7-style escaping. Valid input (as glibc's iconv judges
// it) must survive a round trip; escaping must always round-trip and give
// plain ASCII. Run with -close_fd_mask=2: every invalid sequence logs a
// warning line.
//   build-fuzz/fuzz/utfConversion_fuzz -max_total_time=60 -close_fd_mask=2 <corpus>
#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fundix/system/utfConversion.h"

using namespace Fundix::System;

namespace {

// Strict UTF-8 validity by an independent judge.
bool IconvAcceptsUtf8(const std::string& text) {
   iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
   if (cd == reinterpret_cast<iconv_t>(-1)) std::abort();
   std::vector<char> out(text.size() * 4 + 4);
   char* in = const_cast<char*>(text.data());
   size_t inLeft = text.size();
   char* outPtr = out.data();
   size_t outLeft = out.size();
   size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
   iconv_close(cd);
   return result != static_cast<size_t>(-1) && inLeft == 0;
}

bool IsWellFormedUtf16(const std::wstring& units) {
   for (size_t i = 0; i < units.size(); ++i) {
      wchar_t u = units[i];
      if (u < 0 || u > 0xFFFF || (u >= 0xDC00 && u <= 0xDFFF)) return false;
      if (u >= 0xD800 && u <= 0xDBFF) {
         if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
            return false;
         }
         ++i;
      }
   }
   return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   std::string bytes(reinterpret_cast<const char*>(data), size);

   std::wstring utf16 = UTF8ToUTF16(bytes);
   std::string back = UTF16ToUTF8(utf16);
   if (IconvAcceptsUtf8(bytes) && back != bytes) std::abort();

   std::wstring units(size / sizeof(wchar_t), L'\0');
   std::memcpy(units.data(), data, units.size() * sizeof(wchar_t));
   std::string fromUnits = UTF16ToUTF8(units);
   if (IsWellFormedUtf16(units) && UTF8ToUTF16(fromUnits) != units) std::abort();

   std::string repaired = bytes;
   bool replaced = EscapeInvalidUtf8(repaired);
   if (!replaced && repaired != bytes) std::abort();
   if (replaced) {
      for (char c : repaired) {
         if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
            std::abort();
         }
      }
   }

   std::string escaped = Utf7Encode(bytes);
   for (char c : escaped) {
      if (static_cast<unsigned char>(c) >= 0x80) std::abort();
   }
   if (Utf7Decode(escaped) != bytes) std::abort();
   Utf7Decode(bytes);
   return 0;
}
