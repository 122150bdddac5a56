#include "lib/string/str.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/deathTest.h"

namespace {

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
   for (const Case& c : cases) {
      char buffer[16];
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
   EXPECT_EQ(big.size() + 6, length);
   EXPECT_EQ("<" + big + "|end>", result);
   free(result);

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
   EXPECT_DEATH(Str_Strcpy(buffer, "123456789", 9), "Buffer too small");
   EXPECT_STREQ("123456789", Str_Strcpy(buffer, "123456789", 10));
   EXPECT_DEATH(Str_Sprintf(buffer, 4, "%s", "abcd"), "str\\.cpp:[0-9]+ Buffer too small 0x");
   EXPECT_EQ(3, Str_Sprintf(buffer, 4, "%s", "abc"));
   EXPECT_DEATH(Str_SafeAsprintf(nullptr, "%lc", (wint_t)0x20AC),
                "NOT_IMPLEMENTED .*str\\.cpp:[0-9]+");
}

TEST(StrDeathTest, ConcatenationChecksTheCapacity) {
   char buffer[8] = "abc";
   EXPECT_STREQ("abcdef", Str_Strcat(buffer, "def", sizeof buffer));
   EXPECT_DEATH(Str_Strcat(buffer, "gh", sizeof buffer), "Buffer too small");

   char small[8] = "abc";
   // n would overflow but the source itself fits: no panic.
   EXPECT_STREQ("abcde", Str_Strncat(small, sizeof small, "de", 100));
   EXPECT_DEATH(Str_Strncat(small, sizeof small, "fghij", 5), "Buffer too small");
   EXPECT_STREQ("abcdefg", Str_Strncat(small, sizeof small, "fghij", 2));
}

TEST(Str, LengthsAndCase) {
   EXPECT_EQ(3u, Str_Strlen("abc", 10));
   EXPECT_EQ(2u, Str_Strlen("abc", 2));
   char text[] = "MiXeD 1\xC3\x89";
   EXPECT_STREQ("mixed 1\xC3\x89", Str_AsciiLower(text));
   EXPECT_STREQ("MIXED 1\xC3\x89", Str_AsciiUpper(text));
}

TEST(Str, ControlCharacters) {
   const std::pair<std::string, bool> cases[] = {
      {"", false},          {"52bb-9f \xC3\x89~", false}, {"a\r\nPROXY x", true},
      {"tab\t", true},      {std::string("nul\0x", 5), true},  {"del\x7f", true},
      {"\x1f", true},       {" ", false},
   };
   for (const auto& [text, holds] : cases) {
      EXPECT_EQ(holds, Str_HoldsControlCharacter(text.data(), text.size())) << text;
   }
}

}  // namespace
