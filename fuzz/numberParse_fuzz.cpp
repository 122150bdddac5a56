// Fuzzes the number parsers, the hex reader and the base64 decoder of
// the class layers against plain models: every text either gives the
// model's value or throws a format (or range) exception the model expects.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/main/hexBase64.h"
#include "fundix/main/numberParse.h"

namespace {

enum Outcome { VALUE, FORMAT, RANGE };

template <typename T, typename Parse>
Outcome Try(Parse parse, const std::string& text, T* value) {
   try {
      *value = parse(text);
      return VALUE;
   } catch (const Fundix::NumberRangeException&) {
      return RANGE;
   } catch (const Fundix::NumberFormatException&) {
      return FORMAT;
   }
}

bool IsTrailingBlank(char c) {
   return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void CheckInt64(const std::string& text) {
   int64_t value = 0;
   Outcome outcome = Try<int64_t>(Fundix::ParseInt64, text, &value);
   bool sign = !text.empty() && (text[0] == '+' || text[0] == '-');
   bool allDigits = true;
   for (size_t i = sign ? 1 : 0; i < text.size(); i++) {
      allDigits &= text[i] >= '0' && text[i] <= '9';
   }
   if (!allDigits) {
      // A range error may come before the first bad byte is seen.
      if (outcome == VALUE) {
         abort();
      }
      return;
   }
   if (text.size() == (sign ? 1u : 0u)) {
      if (outcome != VALUE || value != 0) {
         abort();
      }
      return;
   }
   const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
   int64_t model = 0;
   std::from_chars_result r = std::from_chars(begin, text.data() + text.size(), model);
   Outcome expected = r.ec == std::errc::result_out_of_range ? RANGE : VALUE;
   if (outcome != expected || (expected == VALUE && value != model)) {
      abort();
   }
}

// The 32-bit parsers: the C library's conversion with the blanks allowed
// after it, then the range of the result type.
void CheckInt32(const std::string& text, int base, int64_t minimum, int64_t maximum) {
   int64_t value = 0;
   Outcome outcome;
   if (base == 16) {
      int32_t v = 0;
      outcome = Try<int32_t>(Fundix::ParseHexInt32, text, &v);
      value = v;
   } else if (minimum == 0) {
      uint32_t v = 0;
      outcome = Try<uint32_t>(Fundix::ParseUInt32, text, &v);
      value = v;
   } else if (minimum == INT8_MIN) {
      int8_t v = 0;
      outcome = Try<int8_t>(Fundix::ParseInt8, text, &v);
      value = v;
   } else {
      int32_t v = 0;
      outcome = Try<int32_t>(Fundix::ParseInt32, text, &v);
      value = v;
   }
   errno = 0;
   char* end = nullptr;
   int64_t model;
   bool wrapped = false;
   if (minimum == 0) {
      unsigned long u = strtoul(text.c_str(), &end, 10);
      model = (int64_t)u;
      // strtoul negates a number after a minus sign: only -0 stays in range.
      size_t sign = text.find_first_not_of(" \t\n\v\f\r");
      bool negative = sign != std::string::npos && text[sign] == '-';
      wrapped = u > UINT32_MAX || (negative && u != 0);
   } else {
      model = strtol(text.c_str(), &end, base);
   }
   bool overflow = errno == ERANGE;
   while (IsTrailingBlank(*end)) {
      end++;
   }
   bool rest = end != text.c_str() + text.size();
   Outcome expected = overflow ? RANGE
                      : rest   ? FORMAT
                      : wrapped || model < minimum || model > maximum ? RANGE
                                                                       : VALUE;
   if (outcome != expected || (expected == VALUE && value != model)) {
      abort();
   }
}

void CheckDouble(const std::string& text) {
   double value = 0;
   Outcome outcome = Try<double>(Fundix::ParseDouble, text, &value);
   // A number is there when the C library's scan finds one at the start;
   // strtod then reads the same number (what follows it is ignored).
   double scanned = 0;
   bool found = sscanf(text.c_str(), "%lf", &scanned) == 1;
   if (outcome != (found ? VALUE : FORMAT)) {
      abort();
   }
   if (found) {
      char* end = nullptr;
      double model = strtod(text.c_str(), &end);
      if (end == text.c_str() || !(value == model || (std::isnan(value) && std::isnan(model)))) {
         abort();
      }
   }
   float f = 0;
   if (Try<float>(Fundix::ParseFloat, text, &f) != outcome) {
      abort();
   }
}

void CheckHexAndBase64(const std::string& text) {
   std::vector<uint8_t> bytes;
   try {
      Fundix::HexToBytes(text, bytes);
      size_t digits = 0;
      for (char c : text) {
         digits += isxdigit((unsigned char)c) != 0;
      }
      if (bytes.size() * 2 != digits) {
         abort();
      }
   } catch (const Fundix::NumberFormatException&) {
   }
   try {
      Fundix::Base64Decode(text, bytes);
   } catch (const Fundix::Base64FormatException&) {
      if (!bytes.empty()) {
         abort();  // a failed decode leaves no partial bytes
      }
   }
   try {
      if (Fundix::Base64Decode(text).size() > text.size()) {
         abort();
      }
   } catch (const Fundix::Base64FormatException&) {
   }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   std::string text((const char*)data, size);
   CheckInt64(text);
   CheckInt32(text, 10, INT32_MIN, INT32_MAX);
   CheckInt32(text, 16, INT32_MIN, INT32_MAX);
   CheckInt32(text, 10, 0, UINT32_MAX);
   CheckInt32(text, 10, INT8_MIN, INT8_MAX);
   CheckDouble(text);
   CheckHexAndBase64(text);
   return 0;
}
