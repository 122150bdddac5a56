/*
 * Checks both digit alphabets for the values 0 to 15, and the digit reader for all 256 byte
 * values.
 */
#include "lib/string/hexDigits.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace {

// The C library as the peer: snprintf writes the digits, strtol reads them.
TEST(HexDigits, AgreeWithTheCLibrary) {
   for (int value = 0; value < 16; value++) {
      char lower[2];
      char upper[2];
      snprintf(lower, sizeof lower, "%x", value);
      snprintf(upper, sizeof upper, "%X", value);
      EXPECT_EQ(lower[0], kHexDigitsLower[value]);
      EXPECT_EQ(upper[0], kHexDigitsUpper[value]);
   }
   // The terminator at index 16 proves that each alphabet ends after its 16 digits.
   EXPECT_EQ('\0', kHexDigitsLower[16]);
   EXPECT_EQ('\0', kHexDigitsUpper[16]);
   for (int byte = 0; byte < 256; byte++) {
      const char c = static_cast<char>(byte);
      const char text[2] = {c, '\0'};
      // strtol gives 0 for a non-digit as well as for '0', so isxdigit decides first which bytes
      // must give -1.
      const int expected = isxdigit(byte) ? static_cast<int>(strtol(text, nullptr, 16)) : -1;
      EXPECT_EQ(expected, HexDigits_Value(c)) << byte;
   }
}

}  // namespace
