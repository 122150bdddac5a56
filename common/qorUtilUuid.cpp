#include "common/qorUtilUuid.h"

#include <cstdio>

#include "common/qorUtilInternal.h"

using QorUtilInternal::IsAsciiAlnum;
using QorUtilInternal::Logger;

namespace {

constexpr size_t kUuidLength = 36;
constexpr size_t kUuidDigits = 32;

std::string KeepAlnum(const std::string& text) {
   std::string kept;
   kept.reserve(text.size());
   for (char c : text) {
      if (IsAsciiAlnum(c)) {
         kept += c;
      }
   }
   return kept;
}

bool IsHyphenPosition(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

void LogConverted(const char* format, const std::string& from, const std::string& to) {
   Fundix::Service::Log2(Logger(), Fundix::Service::Level::Verbose, format, from, to);
}

}  // namespace

bool QorUtil_IsValidUuid(const std::string& text) {
   Fundix::Service::Log1(Logger(), Fundix::Service::Level::Verbose,
                         "[QorUtil] Checking the format of uuid %1", text);
   if (text.size() != kUuidLength) {
      return false;
   }
   for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (IsHyphenPosition(i)) {
         if (c != '-') {
            return false;
         }
      } else if (!IsAsciiAlnum(c) && static_cast<unsigned char>(c) < 128) {
         return false;
      }
   }
   return true;
}

bool QorUtil_IsSpacedUuid(const std::string& text) {
   // The values are not kept: only whether all sixteen fields convert.
   unsigned int f[16];
   return std::sscanf(text.c_str(), "%x %x %x %x %x %x %x %x-%x %x %x %x %x %x %x %x", &f[0],
                      &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7], &f[8], &f[9], &f[10],
                      &f[11], &f[12], &f[13], &f[14], &f[15]) == 16;
}

std::string QorUtil_ConvertUuidToJexFormat(const std::string& text) {
   const std::string kept = KeepAlnum(text);
   const size_t n = kept.size();
   if (n > kUuidDigits) {
      Fundix::Service::LogTextIfEnabled(
          Logger(), Fundix::Service::Level::Warning,
          "[QorUtil_ConvertUuidToJexFormat] UUID length should not be > 128 bits or 32 chars");
   }
   std::string result;
   result.reserve(n + n / 4);
   for (size_t i = 0; i < n; ++i) {
      if (i >= 8 && i + 12 <= n && i % 4 == 0) {
         result += '-';
      }
      result += kept[i];
   }
   LogConverted("[QorUtil] Converted uuid %1 to %2.", text, result);
   return result;
}

std::string QorUtil_ConvertUuidToSpacedFormat(const std::string& text) {
   std::string result = KeepAlnum(text);
   const size_t n = result.size();
   size_t inserted = 0;
   for (size_t i = 1; i < n; ++i) {
      // A separator goes before every even index, except the one that is
      // the last character of the text so far ("abc" stays whole).
      if (i % 2 != 0 || i == result.size() - 1) {
         continue;
      }
      result.insert(i + inserted, 1, i % 16 == 0 ? '-' : ' ');
      ++inserted;
   }
   LogConverted("[QorUtil] Converted uuid %1 to %2.", text, result);
   return result;
}

std::string QorUtil_ConvertDiskUuid(const std::string& text) {
   std::string result;
   result.reserve(text.size());
   size_t p = text.find_first_not_of(' ');
   while (p != std::string::npos) {
      // A group of one digit, before a blank or at the very end, gets its
      // leading zero.
      if (p + 1 == text.size() || text[p + 1] == ' ') {
         result += '0';
         result += text[p];
         p = text.find_first_not_of(' ', p + 1);
      } else {
         result.append(text, p, 2);
         p = text.find_first_not_of(' ', p + 2);
      }
   }
   LogConverted("[QorUtil] Converted disk uuid %1 to %2.", text, result);
   return result;
}
