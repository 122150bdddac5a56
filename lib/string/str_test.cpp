/*
 * Checks bounded and allocating formatting, the copying functions and the control character tests
 * against results written out by hand. Tables drive the cases where single bytes decide: cuts
 * inside UTF-8 characters and malformed sequences. Panics are checked with death tests, which run
 * the failing call in a child process, so the buffers here keep their contents for the checks that
 * follow.
 */
#include "lib/string/str.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/deathTest.h"

namespace {

// Reaches Str_Vsnprintf directly. It has no printf format attribute, so the compiler does not
// check its calls, one of which has an empty format.
int Bounded(char* buffer, size_t capacity, const char* format, ...) {
   va_list args;
   va_start(args, format);
   int result = Str_Vsnprintf(buffer, capacity, format, args);
   va_end(args);
   return result;
}

// The UTF-8 boundary rule of a cut output: capacity, text, expected buffer
// and result.
TEST(StrVsnprintf, CutsOnlyAtCharacterBoundaries) {
   struct Case {
      size_t capacity;
      const char* text;
      const char* expected;
      int result;
   } cases[] = {
      {4, "ab\xC3\xA9", "ab", -1},
      {5, "ab\xC3\xA9", "ab\xC3\xA9", 4},
      {1, "x", "", -1},
      {1, "", "", 0},
      {2, "\xC3\xA9", "", -1},
      {3, "\xC3\xA9", "\xC3\xA9", 2},
      {3, "a\xE2\x82\xAC", "a", -1},
      {4, "a\xE2\x82\xAC", "a", -1},
      {5, "a\xE2\x82\xAC", "a\xE2\x82\xAC", 4},
      {5, "\xF0\x9F\x98\x80z", "\xF0\x9F\x98\x80", -1},
      {4, "\xF0\x9F\x98\x80", "", -1},
      {6, "abcdefgh", "abcde", -1},
      {3, "a\x80\x80\x80", "a\x80", -1},  // stray continuation bytes after ASCII stay
      {4, "abc", "abc", 3},
      {3, "abc", "ab", -1},
   };
   // In the row with capacity 4 and "a\xE2\x82\xAC", three bytes fit; the cut moves back over 0x82
   // to 0xE2, which needs three bytes and has two, so only "a" stays. In the row with stray bytes
   // the same walk ends at the ASCII "a", and both bytes stay.
   for (const Case& c : cases) {
      char buffer[16];
      // Filling the buffer with '#' leaves no NUL in it, so the string comparison below depends on
      // the terminator that the call writes.
      memset(buffer, '#', sizeof buffer);
      int result = Bounded(buffer, c.capacity, "%s", c.text);
      EXPECT_EQ(c.result, result) << "capacity " << c.capacity << " text " << c.text;
      EXPECT_STREQ(c.expected, buffer) << "capacity " << c.capacity << " text " << c.text;
   }
}

TEST(StrVsnprintf, ZeroCapacityTouchesNothing) {
   char buffer[4] = {'#', '#', '#', '\0'};
   EXPECT_EQ(-1, Bounded(buffer, 0, "%s", "abc"));
   EXPECT_STREQ("###", buffer);
   // Even empty output gives -1 here, since its NUL has no room.
   EXPECT_EQ(-1, Bounded(buffer, 0, ""));
}

TEST(StrAsprintf, GrowsItsOwnBuffer) {
   std::string text(200, 'x');
   size_t length = 0;
   char* result = Str_Asprintf(&length, "%s", text.c_str());
   ASSERT_NE(nullptr, result);
   EXPECT_EQ(200u, length);
   EXPECT_EQ(text, result);
   free(result);

   std::string big(100000, 'y');
   result = Str_SafeAsprintf(&length, "<%s|%s>", big.c_str(), "end");
   // The 6 extra characters are "<", "|", "end" and ">".
   EXPECT_EQ(big.size() + 6, length);
   EXPECT_EQ("<" + big + "|end>", result);
   free(result);

   // Empty output is still a new string that must be freed, not null, and it replaces the earlier
   // length with 0.
   result = Str_Asprintf(&length, "%s", "");
   EXPECT_STREQ("", result);
   EXPECT_EQ(0u, length);
   free(result);
}

TEST(StrAsprintf, FailureGivesNull) {
   // A character the C locale cannot convert fails the conversion.
   EXPECT_EQ(nullptr, Str_Asprintf(nullptr, "%lc", (wint_t)0x20AC));
}

TEST(StrDeathTest, SafeFunctionsPanicWhenTheBufferIsTooSmall) {
   char buffer[16];
   // Nine characters and the NUL need 10 bytes, so capacity 9 panics and 10 succeeds.
   EXPECT_DEATH(Str_Strcpy(buffer, "123456789", 9), "Buffer too small");
   EXPECT_STREQ("123456789", Str_Strcpy(buffer, "123456789", 10));
   EXPECT_DEATH(Str_Sprintf(buffer, 4, "%s", "abcd"), "str\\.cpp:[0-9]+ Buffer too small 0x");
   EXPECT_EQ(3, Str_Sprintf(buffer, 4, "%s", "abc"));
   EXPECT_DEATH(Str_SafeAsprintf(nullptr, "%lc", (wint_t)0x20AC),
                "NOT_IMPLEMENTED .*str\\.cpp:[0-9]+");
}

TEST(StrDeathTest, ConcatenationChecksTheCapacity) {
   char buffer[8] = "abc";
   // The calls build on each other: after this one the buffer holds 6 characters, and two more
   // would make 8, leaving no byte for the NUL.
   EXPECT_STREQ("abcdef", Str_Strcat(buffer, "def", sizeof buffer));
   EXPECT_DEATH(Str_Strcat(buffer, "gh", sizeof buffer), "Buffer too small");

   char small[8] = "abc";
   // n would overflow but the source itself fits: no panic.
   EXPECT_STREQ("abcde", Str_Strncat(small, sizeof small, "de", 100));
   // "abcde" and 5 more make 10, over the capacity of 8; with n as 2 the total is 7, and just "fg"
   // is added.
   EXPECT_DEATH(Str_Strncat(small, sizeof small, "fghij", 5), "Buffer too small");
   EXPECT_STREQ("abcdefg", Str_Strncat(small, sizeof small, "fghij", 2));
}

TEST(Str, LengthsAndCase) {
   EXPECT_EQ(3u, Str_Strlen("abc", 10));
   // With no NUL among the first two bytes, the maximum itself is the answer.
   EXPECT_EQ(2u, Str_Strlen("abc", 2));
   // The last two bytes are one accented capital letter, which neither function may change. The
   // text is changed in place, so the second call starts from the lowercase form.
   char text[] = "MiXeD 1\xC3\x89";
   EXPECT_STREQ("mixed 1\xC3\x89", Str_AsciiLower(text));
   EXPECT_STREQ("MIXED 1\xC3\x89", Str_AsciiUpper(text));
}

// What a person would see: C0, DEL and C1, whether in UTF-8 or as a byte
// of 8-bit text, but no byte of a UTF-8 character (U+0159 and U+2014 have
// second bytes in 0x80..0x9F). A protocol's line takes the C1 bytes.
TEST(Str, ControlCharacters) {
   struct Case {
      std::string text;
      bool holds;
      bool holdsAscii;
   };
   // The row with a NUL inside gives its length of 5, since a string built from the literal alone
   // would stop after "nul".
   const Case cases[] = {
      {"", false, false},
      {"52bb-9f \xC3\x89~", false, false},
      {"a\r\nPROXY x", true, true},
      {"tab\t", true, true},
      {std::string("nul\0x", 5), true, true},
      {"del\x7f", true, true},
      {"\x1f", true, true},
      {" ", false, false},
      {"csi\xC2\x9BH", true, false},
      {"osc\xC2\x9Dtitle", true, false},
      {"nel\xC2\x85", true, false},
      {"dcs\xC2\x90", true, false},
      {"\xC2\x80 \xC2\x9F", true, false},
      {"nbsp\xC2\xA0 r\xC5\x99 dash\xE2\x80\x94 \xF0\x9F\x98\x80", false, false},
      {"lone\x9BH", true, false},
      {"cut\xE2\x80", true, false},
      {"surrogate\xED\xA0\x80", true, false},
      {"overlong\xC0\x9B", true, false},
      {"latin1\xE9\xFF\xC2", false, false},
   };
   // Malformed sequences are read byte by byte: in "\xE2\x80" the first byte passes and 0x80
   // counts as a control, as does 0x9B after 0xC0. The bytes 0xE9, 0xFF and 0xC2 lie above 0x9F,
   // so that row holds none.
   for (const Case& c : cases) {
      EXPECT_EQ(c.holds, Str_HoldsControlCharacter(c.text.data(), c.text.size())) << c.text;
      EXPECT_EQ(c.holdsAscii, Str_HoldsAsciiControl(c.text.data(), c.text.size())) << c.text;
   }
}

// One escape per character: a C1 control in UTF-8 is read as one
// character of two bytes with its code point, a lone byte as itself.
TEST(Str, FirstCharacterTellsItsLengthAndControlValue) {
   struct Case {
      std::string text;
      size_t length;
      int control;
   };
   const Case cases[] = {
      {"a", 1, -1},
      {std::string("\0", 1), 1, 0},
      {"\x1b[", 1, 0x1B},
      {"\x7f", 1, 0x7F},
      {"\xC2\x9BH", 2, 0x9B},
      {"\xC2\x85", 2, 0x85},
      {"\xC2\xA0", 2, -1},
      {"\xC5\x99", 2, -1},
      {"\xE2\x80\x94", 3, -1},
      {"\xF0\x9F\x98\x80", 4, -1},
      {"\x9BH", 1, 0x9B},
      {"\x85\xC2", 1, 0x85},
      {"\xC2", 1, -1},
      {"\xE2\x80", 1, -1},
      {"\xE9t\xE9", 1, -1},
   };
   // Several rows carry bytes after the first character, which must not affect the result: "\x9BH"
   // reads as one byte of value 0x9B. A lone "\xC2" is an unfinished sequence, so it has length 1
   // and no control value.
   for (const Case& c : cases) {
      const StrCharacter read = Str_FirstCharacter(c.text.data(), c.text.size());
      EXPECT_EQ(c.length, read.length) << c.text;
      EXPECT_EQ(c.control, read.control) << c.text;
   }
}

}  // namespace
