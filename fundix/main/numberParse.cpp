#include "fundix/main/numberParse.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "fundix/main/exception.h"

namespace Fundix {

namespace {

[[noreturn]] void ThrowFormat() {
   throw NumberFormatException("Error formatting number");
}

// Skips the blanks the parsers allow after a number; true when that reaches
// the end of the text (a NUL inside the text does not count as its end).
bool OnlyBlanksFrom(const std::string& text, const char* at) {
   while (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r') {
      at++;
   }
   return at == text.c_str() + text.size();
}

// The C library's long conversions work on 64 bits; a value that does not
// fit the 32-bit result is a range error like an overflow of the
// conversion itself.
long ParseLong(const std::string& text, int base) {
   errno = 0;
   char* end = nullptr;
   long value = strtol(text.c_str(), &end, base);
   bool rest = !OnlyBlanksFrom(text, end);
   if (errno == ERANGE) {
      throw NumberRangeException();
   }
   if (rest) {
      ThrowFormat();
   }
   if (value < std::numeric_limits<int32_t>::min() ||
       value > std::numeric_limits<int32_t>::max()) {
      throw NumberRangeException();
   }
   return value;
}

template <typename Narrow, typename Wide>
Narrow Narrowed(Wide value) {
   if (!std::in_range<Narrow>(value)) {
      throw NumberRangeException();
   }
   return static_cast<Narrow>(value);
}

// The C library's formatted scan of one number from the start of the text:
// leading white space skipped, the longest number taken, whatever follows
// it ignored.
template <typename Real>
Real ParseReal(const std::string& text, const char* format) {
   Real value = 0;
   if (sscanf(text.c_str(), format, &value) != 1) {
      ThrowFormat();
   }
   return value;
}

}  // namespace

int64_t ParseInt64(const std::string& text) {
   size_t i = 0;
   bool negative = false;
   if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
      negative = text[0] == '-';
      i = 1;
   }
   const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
   uint64_t value = 0;
   for (; i < text.size(); i++) {
      char c = text[i];
      if (c < '0' || c > '9') {
         ThrowFormat();
      }
      uint64_t digit = static_cast<uint64_t>(c - '0');
      if (value > (limit - digit) / 10) {
         throw NumberRangeException();
      }
      value = value * 10 + digit;
   }
   return negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

int32_t ParseInt32(const std::string& text) {
   return static_cast<int32_t>(ParseLong(text, 10));
}

int32_t ParseHexInt32(const std::string& text) {
   return static_cast<int32_t>(ParseLong(text, 16));
}

uint32_t ParseUInt32(const std::string& text) {
   errno = 0;
   char* end = nullptr;
   unsigned long value = strtoul(text.c_str(), &end, 10);
   bool rest = !OnlyBlanksFrom(text, end);
   if (errno == ERANGE) {
      throw NumberRangeException();
   }
   if (rest) {
      ThrowFormat();
   }
   // strtoul takes a minus sign and wraps, so a negative number can land
   // anywhere (-18446744073709551615 gives 1): any negative number but -0 is
   // out of range.
   size_t sign = text.find_first_not_of(" \t\n\v\f\r");
   bool negative = sign != std::string::npos && text[sign] == '-';
   if ((negative && value != 0) || value > std::numeric_limits<uint32_t>::max()) {
      throw NumberRangeException();
   }
   return static_cast<uint32_t>(value);
}

uint16_t ParseUInt16(const std::string& text) {
   return Narrowed<uint16_t>(ParseUInt32(text));
}

int16_t ParseInt16(const std::string& text) {
   return Narrowed<int16_t>(ParseInt32(text));
}

int8_t ParseInt8(const std::string& text) {
   return Narrowed<int8_t>(ParseInt32(text));
}

float ParseFloat(const std::string& text) {
   return ParseReal<float>(text, "%f");
}

double ParseDouble(const std::string& text) {
   return ParseReal<double>(text, "%lf");
}

}  // namespace Fundix
