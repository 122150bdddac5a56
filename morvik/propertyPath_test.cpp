#include "morvik/propertyPath.h"

#include <gtest/gtest.h>

#include <string>

namespace Morvik {
namespace {

int Sign(int32_t value) { return (value > 0) - (value < 0); }

TEST(PropertyPathTest, IdentifierCharactersOrderAfterEverythingElse) {
   using namespace std::string_literals;
   struct Case {
      std::string a;
      std::string b;
      int32_t expected;
   } cases[] = {
      {"", "", 0},
      {"abc", "abc", 0},
      {"abc", "abcd", -1},
      {"abcd", "abc", 1},
      {"", "a", -1},
      {"a.b", "a_b", '.' - '_' * 255},  // 46 - 24225
      {"a.b", "ab", '.' - 'b' * 255},   // 46 - 24990
      {"a9", "aA", '9' - 'A' * 255},    // digits before letters
      {"aZ", "a_", ('Z' - '_') * 255},  // upper case before "_" ...
      {"a_", "aa", ('_' - 'a') * 255},  // ... and "_" before lower case
      {"a{", "aa", '{' - 'a' * 255},    // "{" is no identifier character
      {"a\xff", "aa", 255 - 'a' * 255},
      {"a\xff", "a~", 255 - '~'},
      // A NUL in b where the bytes differ answers the length of a minus the
      // position; a NUL in a ranks 0.
      {"ab", "a\0c"s, 2 - 1},
      {"abcd", "a\0"s, 4 - 1},
      {"a\0c"s, "ab", 0 - 'b' * 255},
      // Byte-equal paths are equal, NUL bytes included.
      {"a\0c"s, "a\0c"s, 0},
      {"\0"s, "\0"s, 0},
      {"a\0"s, "a\0c"s, -1},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(c.expected, ComparePropertyPaths(c.a, c.b))
         << testing::PrintToString(c.a) << " / " << testing::PrintToString(c.b);
      EXPECT_EQ(-Sign(c.expected), Sign(ComparePropertyPaths(c.b, c.a)))
         << testing::PrintToString(c.b) << " / " << testing::PrintToString(c.a);
   }
}

TEST(PropertyPathTest, TheOrderIsTotalOverEveryPairOfShortPaths) {
   // Every path of up to two bytes over an alphabet that holds NUL, digits,
   // punctuation, both cases, "_" and a high byte.
   const std::string alphabet("\0.9A_a{\xff", 8);
   std::vector<std::string> paths = {""};
   for (char x : alphabet) {
      paths.push_back(std::string(1, x));
      for (char y : alphabet) paths.push_back(std::string{x, y});
   }
   for (const std::string& a : paths) {
      for (const std::string& b : paths) {
         int ab = Sign(ComparePropertyPaths(a, b));
         ASSERT_EQ(-ab, Sign(ComparePropertyPaths(b, a)));
         ASSERT_EQ(a == b, ab == 0);
         for (const std::string& c : paths) {
            if (ab < 0 && Sign(ComparePropertyPaths(b, c)) < 0) {
               ASSERT_LT(ComparePropertyPaths(a, c), 0);
            }
         }
      }
   }
}

}  // namespace
}  // namespace Morvik
