// The printf engine against the C library's snprintf on a generated table of
// conversions, flags, widths and precisions, and the engine's own rules.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/string/str.h"
#include "testing/builtLocale.h"

namespace {

// Formats through Str_Vasprintf with no length wanted and copies the result, so the allocated
// string can be freed here. A failure becomes the same "<failed>" text that Theirs uses, so a
// format that both engines refuse compares equal.
std::string Ours(const char* format, ...) {
   va_list args;
   va_start(args, format);
   char* text = Str_Vasprintf(nullptr, format, args);
   va_end(args);
   std::string result = text != nullptr ? text : "<failed>";
   free(text);
   return result;
}

// vsnprintf cuts output longer than the buffer without returning a negative number, so the formats
// compared must stay below 4096 characters. The longest here is "%.400f" of a huge value: a sign,
// 309 digits, the point and 400 decimals, 711 in all.
std::string Theirs(const char* format, ...) {
   va_list args;
   va_start(args, format);
   char buffer[4096];
   int n = vsnprintf(buffer, sizeof buffer, format, args);
   va_end(args);
   return n < 0 ? "<failed>" : std::string(buffer);
}

// Pairs with an overridden flag belong here too: '-' cancels '0', and '+' wins over the space, in
// whichever order they stand.
const char* const flagSets[] = {"", "-", "+", " ", "#", "0", "-+", "+0", " 0", "#0", "-#", "+ ",
                                "-0"};
// Width 1 is mostly shorter than the text and must not cut it; 25 forces padding on most integers.
const char* const widths[] = {"", "1", "7", "25"};
// A lone "." means precision 0, the same as ".0", while "" leaves the conversion's default (6 for
// the floating-point ones).
const char* const precisions[] = {"", ".", ".0", ".1", ".3", ".12", ".20"};

// Flag combinations the C standard leaves undefined for a conversion.
bool Undefined(char conv, const std::string& flags, const std::string& prec) {
   // The '0' flag is defined for these conversions only, so 'c' and 's' lose the 5 flag sets that
   // hold a '0'.
   bool numeric = std::string("diouxXeEfFgG").find(conv) != std::string::npos;
   if (!numeric && flags.find('0') != std::string::npos) {
      return true;
   }
   // '#' has no meaning for these, which drops "#", "#0" and "-#": 'd' keeps 10 of the 13 flag
   // sets, and 'c' and 's' keep 6.
   if (std::string("dicsu").find(conv) != std::string::npos && flags.find('#') != std::string::npos) {
      return true;
   }
   return conv == 'c' && !prec.empty();
}

// glibc's "%#g" loses the kept zeros when rounding carries into a new digit
// (999999.5 gives "1.e+06" instead of "1.00000e+06"); checked on its own.
template <typename Value>
bool GlibcRoundingDefect(char conv, const std::string& flags, Value value) {
   // The test must be a constexpr one: with Value as const char*, the comparison with 999999.5
   // would not compile.
   if constexpr (std::is_same_v<Value, double>) {
      return (conv == 'g' || conv == 'G') && flags.find('#') != std::string::npos &&
             value == 999999.5;
   }
   return false;
}

// Value must be the type that the length modifier reads after argument promotion, since it goes
// through "...": int for "hh" and "h", long for "l". The count goes up by one per comparison made,
// so the caller can tell that the skips did not empty the table.
template <typename Value>
void CompareTable(const std::vector<char>& conversions, const char* length,
                  const std::vector<Value>& values, int* compared) {
   for (char conv : conversions) {
      for (const char* flags : flagSets) {
         for (const char* width : widths) {
            for (const char* prec : precisions) {
               if (Undefined(conv, flags, prec)) {
                  continue;
               }
               // Flags "-0", width "7", precision ".3", length "l" and 'd' make "[%-07.3ld]". The
               // brackets show in a failure message where padding starts and ends.
               std::string format =
                  std::string("[%") + flags + width + prec + length + conv + "]";
               for (Value value : values) {
                  if (GlibcRoundingDefect(conv, flags, value)) {
                     continue;
                  }
                  std::string expected = Theirs(format.c_str(), value);
                  std::string actual = Ours(format.c_str(), value);
                  // A mismatch leaves this function at once, but the calling test goes on with its
                  // next table.
                  ASSERT_EQ(expected, actual) << "format " << format;
                  (*compared)++;
               }
            }
         }
      }
   }
}

TEST(BsdVsnprintf, AgreesWithCLibraryOnIntegers) {
   int compared = 0;
   CompareTable<int>({'d', 'i', 'u', 'o', 'x', 'X'}, "",
                     {0, 1, -1, 7, 42, -42, 255, 100000, INT_MAX, INT_MIN}, &compared);
   // The argument arrives as an int and must be narrowed by the engine: for "hh", 300 prints as 44
   // and 128 as -128 with 'd'; for "h" below, 70000 prints as 4464.
   CompareTable<int>({'d', 'u', 'x'}, "hh", {0, 127, 128, 255, 300, -1}, &compared);
   CompareTable<int>({'d', 'u', 'o'}, "h", {0, 32767, 32768, 65535, 70000, -5}, &compared);
   CompareTable<long>({'d', 'u', 'x'}, "l", {0L, -1L, LONG_MAX, LONG_MIN, 1234567890123L},
                      &compared);
   CompareTable<long long>({'d', 'i', 'o', 'X'}, "ll", {0LL, LLONG_MIN, LLONG_MAX, -99LL},
                           &compared);
   CompareTable<intmax_t>({'d'}, "j", {INTMAX_MIN, 5}, &compared);
   CompareTable<size_t>({'u', 'x'}, "z", {(size_t)0, SIZE_MAX, (size_t)4096}, &compared);
   CompareTable<ptrdiff_t>({'d'}, "t", {(ptrdiff_t)-3, PTRDIFF_MAX}, &compared);
   // The first table alone makes 19320 comparisons: 3 conversions with 10 flag sets and 3 with 13,
   // times 4 widths, 7 precisions and 10 values.
   EXPECT_GT(compared, 10000);
}

TEST(BsdVsnprintf, AgreesWithCLibraryOnFloatingPoint) {
   int compared = 0;
   // The values sit on edges: 0.5, 1.5 and 2.5 are ties at precision 0 (giving 0, 2 and 2),
   // 9.9999999 carries into a new digit at ".3", and 0.0001 and 0.00001 lie on either side of the
   // point where %g changes to an exponent.
   CompareTable<double>(
      {'e', 'E', 'f', 'F', 'g', 'G'}, "",
      {0.0, -0.0, 1.0, -1.0, 0.5, 1.5, 2.5, 0.125, 12345.678, 0.0001, 0.00001, 1e-10,
       123456789.0, 1e20, 1e100, 9.9999999, 0.099999, 0.3333333333333333, 999999.5, 1e308,
       DBL_MAX, DBL_MIN, 5e-324, HUGE_VAL, -HUGE_VAL, NAN, -NAN},
      &compared);
   CompareTable<double>({'f', 'e', 'g'}, "l", {3.25, -7e-7}, &compared);
   EXPECT_GT(compared, 10000);
}

// Digits come from a correctly rounded conversion: random bit patterns (every
// magnitude, subnormals included) and exact binary fractions (decimal ties,
// which round to even) at short and long precisions, the longest beyond
// what the engine keeps on its stack.
TEST(BsdVsnprintf, AgreesWithCLibraryOnRandomDoubles) {
   // The fixed seed gives the same values on each run, so a failure can be repeated.
   std::mt19937_64 random(20240611);
   const char* const formats[] = {"%.0e", "%.3e", "%e", "%.16e", "%.40E", "%.0f", "%.2f", "%f",
                                  "%.17f", "%.400f", "%.1g", "%g", "%.15g", "%.17G", "%.30g"};
   for (int i = 0; i < 3000; i++) {
      double value;
      if (i % 2 == 0) {
         // Any 64 bits form a double, so infinities and NaNs can turn up here as well.
         uint64_t bits = random();
         std::memcpy(&value, &bits, sizeof value);
      } else {
         // The numerator runs from -1000000 to 1000000 and is divided by a power of two up to
         // 2^15, which a double holds exactly. 5 divided by 2 is 2.5, a true tie that "%.0f"
         // prints as "2".
         int64_t numerator = (int64_t)(random() % 2000001) - 1000000;
         value = std::ldexp((double)numerator, -(int)(random() % 16));
      }
      for (const char* format : formats) {
         ASSERT_EQ(Theirs(format, value), Ours(format, value)) << format << " of " << value;
      }
   }
}

TEST(BsdVsnprintf, AgreesWithCLibraryOnCharactersStringsAndCounts) {
   int compared = 0;
   CompareTable<int>({'c'}, "", {'a', ' ', '~'}, &compared);
   CompareTable<const char*>({'s'}, "", {"", "a", "hello", "a longer text of some length"},
                             &compared);
   // Formats without a conversion leave the 3 unread, which C permits; "%5d%%" uses it.
   for (const char* format : {"%%", "a%%b", "%5d%%", "plain text", ""}) {
      EXPECT_EQ(Theirs(format, 3), Ours(format, 3)) << format;
   }
   // %n prints nothing and stores the characters produced so far: 3 after "abc" for both engines,
   // then 6 through the long long pointer of %lln.
   int theirs = 0, ours = 0;
   long long oursLong = 0;
   Theirs("abc%ndef", &theirs);
   Ours("abc%ndef%lln", &ours, &oursLong);
   EXPECT_EQ(theirs, ours);
   EXPECT_EQ(6, oursLong);
   // 'c' gives 72 comparisons (6 flag sets, 4 widths, no precision, 3 values) and 's' 672.
   EXPECT_GT(compared, 100);
}

TEST(BsdVsnprintf, OwnConversionRules) {
   // Expected texts are spelled out because many of these conversions differ from the C library or
   // are not in it. Here %p prints bare uppercase digits, an unknown conversion such as %5y prints
   // its letter padded to the width, and %D, %U and %O read a long. A plain %s after %1$s takes
   // the argument that follows it.
   struct Case {
      // For strings the precision counts UTF-8 bytes and never splits a character: "%.3S" keeps
      // "a" and the two bytes of U+00E9, while "%.3s" of "a" and a three-byte character keeps only
      // "a".
      std::string actual;
      std::string expected;
   } cases[] = {
      {Ours("%p", (void*)0x1f), "1F"},
      {Ours("%p", (void*)0xabcdef12), "ABCDEF12"},
      {Ours("%2$s %1$s", "a", "b"), "b a"},
      {Ours("%3$d %1$d %2$d", 1, 2, 3), "3 1 2"},
      {Ours("%1$*2$d|", 5, 4), "   5|"},
      {Ours("%2$.*1$f", 2, 3.14159), "3.14"},
      {Ours("%1$s %s", "x", "y"), "x y"},
      {Ours("%9$d %8$d %7$d %6$d %5$d %4$d %3$d %2$d %1$d", 1, 2, 3, 4, 5, 6, 7, 8, 9),
       "9 8 7 6 5 4 3 2 1"},
      {Ours("%e", 12345.678), "1.234568e+04"},
      {Ours("%#g|%#.3G", 999999.5, 99.95), "1.00000e+06|100."},
      {Ours("%G", HUGE_VAL), "INF"},
      {Ours("%g", 0.0001), "0.0001"},
      {Ours("%g", 0.00001), "1e-05"},
      {Ours("%S", (wchar_t*)nullptr), "(null)"},
      {Ours("%s", (char*)nullptr), "(null)"},
      {Ours("%S", L"a\u00e9\u20ac\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {Ours("%.3S", L"a\u00e9\u20ac"), "a\xC3\xA9"},
      {Ours("%ls|%lc", L"wide", (wint_t)L'Z'), "wide|Z"},
      {Ours("%C", (wint_t)L'q'), "q"},
      {Ours("%.3s", "a\xE2\x82\xAC"), "a"},
      {Ours("%.4s", "a\xE2\x82\xAC"), "a\xE2\x82\xAC"},
      {Ours("%I64d %I32d %Id", (long long)-5000000000LL, 7, (size_t)9), "-5000000000 7 9"},
      {Ours("%D %U %O", 10L, 11UL, 8UL), "10 11 10"},
      {Ours("%a|%5y|%A", 1.0), "a|    y|A"},
      {Ours("%#x %#X %#o %#o", 0, 255, 0, 8), "0 0XFF 0 010"},
      {Ours("%'d", 1234567), "1234567"},
      {Ours("%Lf", 1.5L), "1.500000"},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(c.expected, c.actual);
   }
}

TEST(BsdVsnprintf, NegativeStarWidthAndPrecision) {
   // A negative width from '*' means the '-' flag with width 6, giving "[42    ]"; a negative
   // precision counts as none given, so 2.5 prints as "2.500000".
   EXPECT_EQ(Theirs("[%*d]", -6, 42), Ours("[%*d]", -6, 42));
   EXPECT_EQ(Theirs("[%.*f]", -1, 2.5), Ours("[%.*f]", -1, 2.5));
   EXPECT_EQ(Theirs("[%-*.*s]", 8, 3, "abcdef"), Ours("[%-*.*s]", 8, 3, "abcdef"));
}

TEST(BsdVsnprintf, GroupsDigitsByTheLocale) {
   // A locale with "," and groups of 3, made from the system's definitions.
   TrevaloTesting::BuiltLocale built("en_US", "UTF-8");
   if (!built.Built()) {
      GTEST_SKIP() << "localedef cannot build en_US";
   }
   {
      // The inner block limits how long this locale stays set; the check after the block relies on
      // its end bringing back ungrouped output.
      TrevaloTesting::NumericLocale numeric("en_US.UTF-8");
      ASSERT_TRUE(numeric.Set());
      EXPECT_EQ("1,234,567", Ours("%'d", 1234567));
      EXPECT_EQ("-1,234,567", Ours("%'i", -1234567));
      EXPECT_EQ("123", Ours("%'u", 123u));
      EXPECT_EQ("1,234,567.50", Ours("%'.2f", 1234567.5));
      // Grouping touches only the integer part: the first value becomes "98,765,432.125", 14
      // characters padded to 15. %'g of 1234567.0 takes the exponent form, which has nothing to
      // group.
      EXPECT_EQ(Theirs("%'15.3f|%'g|%'d", 98765432.125, 1234567.0, 1000),
                Ours("%'15.3f|%'g|%'d", 98765432.125, 1234567.0, 1000));
   }
   EXPECT_EQ("1234567", Ours("%'d", 1234567));
}

}  // namespace
