/*
 * Runs each number parser over texts at the edges of its grammar and range. Check turns a parse
 * into one of three outcomes and compares it, with the value or the exception's message, to what
 * the table line states. The integer tests separate malformed texts from numbers that are too
 * large, since the two throw different exceptions; the tests of reals show that trailing text is
 * accepted there.
 */
#include "fundix/main/numberParse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "fundix/main/exception.h"

namespace {

enum Outcome { VALUE, FORMAT, RANGE };

// Parses text and compares how that ended with outcome; expected is left out for the error cases.
// An error that fails to come is noticed too, because a returned value is checked against VALUE.
// The range handler has to stand first: NumberRangeException derives from NumberFormatException,
// whose handler would otherwise take it.
template <typename T>
void Check(const std::function<T(const std::string&)>& parse, const std::string& text,
           Outcome outcome, T expected = T()) {
   try {
      T value = parse(text);
      // The unary plus promotes int8_t to int, so a failure prints a number instead of a
      // character.
      EXPECT_EQ(VALUE, outcome) << "'" << text << "' gave " << +value;
      EXPECT_EQ(expected, value) << "'" << text << "'";
   } catch (const Fundix::NumberRangeException& e) {
      EXPECT_EQ(RANGE, outcome) << "'" << text << "'";
      EXPECT_STREQ("Number range exception", e.what());
   } catch (const Fundix::NumberFormatException& e) {
      EXPECT_EQ(FORMAT, outcome) << "'" << text << "'";
      EXPECT_STREQ("Error formatting number", e.what());
   }
}

TEST(NumberParse, Int64) {
   std::function<int64_t(const std::string&)> parse = Fundix::ParseInt64;
   Check<int64_t>(parse, "", VALUE, 0);
   Check<int64_t>(parse, "-", VALUE, 0);
   Check<int64_t>(parse, "+42", VALUE, 42);
   Check<int64_t>(parse, "-17", VALUE, -17);
   Check<int64_t>(parse, "007", VALUE, 7);
   Check<int64_t>(parse, "9223372036854775807", VALUE, INT64_MAX);
   // The negative limit is 2^63, one more than the positive one, so this magnitude is accepted
   // with a minus sign and refused without it below.
   Check<int64_t>(parse, "-9223372036854775808", VALUE, INT64_MIN);
   // Overflow is a range error, not a wrapped value.
   Check<int64_t>(parse, "9223372036854775808", RANGE);
   Check<int64_t>(parse, "-9223372036854775809", RANGE);
   // Refused at the nineteenth digit: 999999999999999999 is already above (limit - 9) / 10, so the
   // multiplication that would pass the limit is not made.
   Check<int64_t>(parse, "99999999999999999999", RANGE);
   Check<int64_t>(parse, "1 2", FORMAT);
   // ParseInt64 skips no blanks, unlike the 32-bit parsers, so one on either side of the digit is
   // a format error.
   Check<int64_t>(parse, " 1", FORMAT);
   Check<int64_t>(parse, "1 ", FORMAT);
   Check<int64_t>(parse, "--1", FORMAT);
   Check<int64_t>(parse, "0x10", FORMAT);
   // The string's length is 2, so the loop reaches the NUL and refuses it as a character that is
   // no digit.
   Check<int64_t>(parse, std::string("1\0", 2), FORMAT);
}

TEST(NumberParse, Int32Family) {
   std::function<int32_t(const std::string&)> parse = Fundix::ParseInt32;
   Check<int32_t>(parse, " 12 ", VALUE, 12);
   Check<int32_t>(parse, "\t-12\r\n", VALUE, -12);
   Check<int32_t>(parse, "", VALUE, 0);
   Check<int32_t>(parse, "   ", VALUE, 0);
   Check<int32_t>(parse, "2147483647", VALUE, INT32_MAX);
   Check<int32_t>(parse, "-2147483648", VALUE, INT32_MIN);
   Check<int32_t>(parse, "2147483648", RANGE);
   Check<int32_t>(parse, "-2147483649", RANGE);
   // Too large for strtol itself, which reports ERANGE; 2147483648 above fits its 64 bits and is
   // caught by the later comparison with the 32-bit limits.
   Check<int32_t>(parse, "12345678901234567890", RANGE);
   Check<int32_t>(parse, "12a", FORMAT);
   Check<int32_t>(parse, "1 2", FORMAT);
   Check<int32_t>(parse, "abc", FORMAT);
   // strtol stops at the NUL, one byte before the end computed from size(), so the text counts as
   // having a rest.
   Check<int32_t>(parse, std::string("1\0", 2), FORMAT);

   std::function<int32_t(const std::string&)> hex = Fundix::ParseHexInt32;
   Check<int32_t>(hex, "ff", VALUE, 255);
   Check<int32_t>(hex, "0x10", VALUE, 16);
   Check<int32_t>(hex, "-0x10", VALUE, -16);
   Check<int32_t>(hex, "7fffffff", VALUE, INT32_MAX);
   // Read as the number 2147483648, not as the bit pattern of a negative int32_t.
   Check<int32_t>(hex, "80000000", RANGE);
   Check<int32_t>(hex, "fg", FORMAT);

   std::function<uint32_t(const std::string&)> unsigned32 = Fundix::ParseUInt32;
   Check<uint32_t>(unsigned32, "4294967295", VALUE, UINT32_MAX);
   Check<uint32_t>(unsigned32, "4294967296", RANGE);
   Check<uint32_t>(unsigned32, "-1", RANGE);  // not 4294967295
   Check<uint32_t>(unsigned32, "-0", VALUE, 0);
   Check<uint32_t>(unsigned32, "-18446744073709551615", RANGE);  // wraps to 1
   Check<uint32_t>(unsigned32, " -4294967295", RANGE);
   Check<uint32_t>(unsigned32, "99999999999999999999", RANGE);
   Check<uint32_t>(unsigned32, "1.5", FORMAT);

   std::function<uint16_t(const std::string&)> unsigned16 = Fundix::ParseUInt16;
   Check<uint16_t>(unsigned16, "65535", VALUE, 65535);
   Check<uint16_t>(unsigned16, "65536", RANGE);
   // ParseUInt16 goes through ParseUInt32, which refuses the wrapped 1 before the narrowing could
   // accept it.
   Check<uint16_t>(unsigned16, "-18446744073709551615", RANGE);
   std::function<int16_t(const std::string&)> signed16 = Fundix::ParseInt16;
   Check<int16_t>(signed16, "-32768", VALUE, -32768);
   Check<int16_t>(signed16, "32768", RANGE);
   std::function<int8_t(const std::string&)> signed8 = Fundix::ParseInt8;
   Check<int8_t>(signed8, "-128", VALUE, -128);
   Check<int8_t>(signed8, "127", VALUE, 127);
   Check<int8_t>(signed8, "128", RANGE);
   Check<int8_t>(signed8, "x", FORMAT);
}

TEST(NumberParse, Reals) {
   std::function<double(const std::string&)> parse = Fundix::ParseDouble;
   Check<double>(parse, "1.5", VALUE, 1.5);
   Check<double>(parse, " -2.25e2\n", VALUE, -225.0);
   Check<double>(parse, "0x1p3", VALUE, 8.0);
   // The leading number counts, whatever follows it; without one the text
   // is refused. The scan reads "0x" as a hexadecimal number cut short,
   // where strtod would take the 0.
   Check<double>(parse, "1.5abc", VALUE, 1.5);
   Check<double>(parse, "1.5 x", VALUE, 1.5);
   Check<double>(parse, "1e+", VALUE, 1.0);
   // sscanf gets a C string, so the scan ends at the NUL and the x is not seen.
   Check<double>(parse, std::string("1\0x", 3), VALUE, 1.0);
   Check<double>(parse, "", FORMAT);
   Check<double>(parse, "  ", FORMAT);
   Check<double>(parse, "e5", FORMAT);
   Check<double>(parse, "0x", FORMAT);
   Check<double>(parse, "-", FORMAT);
   // Reals have no range error: a number too large comes back as infinity.
   EXPECT_TRUE(std::isinf(Fundix::ParseDouble("1e999")));

   std::function<float(const std::string&)> parseFloat = Fundix::ParseFloat;
   Check<float>(parseFloat, "1.5", VALUE, 1.5f);
   Check<float>(parseFloat, "1.5abc", VALUE, 1.5f);
   Check<float>(parseFloat, "", FORMAT);
   // A NaN is unequal even to itself, so Check's comparison with an expected value could not pass.
   EXPECT_TRUE(std::isnan(Fundix::ParseFloat("nan")));
}

TEST(NumberParse, RangeErrorsAreFormatErrorsToo) {
   try {
      Fundix::ParseUInt16("70000");
      FAIL();
   } catch (const Fundix::NumberFormatException& e) {
      // A handler for the base class receives range errors as well, and the object caught by
      // reference keeps its own type.
      EXPECT_NE(nullptr, dynamic_cast<const Fundix::NumberRangeException*>(&e));
   }
}

}  // namespace
