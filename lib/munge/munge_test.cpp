#include "lib/munge/munge.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "lib/misc/mallocOwner.h"

namespace {

using Text = MallocOwner<char>;

const char kKey[] = "Tz8!rW2p";

std::string Scramble(const std::string& text, const char* key = kKey) {
   Text result(Munge_Scramble(text.c_str(), key));
   return result ? std::string(result.get()) : "<null>";
}

std::string Unscramble(const std::string& text, const char* key = kKey) {
   Text result(Munge_Unscramble(text.c_str(), key));
   return result ? std::string(result.get()) : "<null>";
}

TEST(Munge, ScrambledLengthFollowsWholeGroupsOfThreeWithoutFill) {
   const struct {
      const char* text;
      size_t length;
   } cases[] = {{"", 0}, {"a", 4}, {"ab", 4}, {"abc", 4}, {"abcd", 8}, {"abcdefg", 12}};
   for (const auto& c : cases) {
      std::string scrambled = Scramble(c.text);
      EXPECT_EQ(scrambled.size(), c.length) << c.text;
      EXPECT_EQ(scrambled.find('='), std::string::npos) << scrambled;
      EXPECT_EQ(Unscramble(scrambled), c.text);
   }
}

TEST(Munge, KnownBytes) {
   // "A" (0x41) ^ ('T' - 128 = 0xD4) = 0x95; the fill bytes meet 'z' - 128
   // and '8' - 128: 0xFA, 0xB8. Base64 of 95 FA B8 is "lfq4".
   EXPECT_EQ(Scramble("A"), "lfq4");
   // With a one-byte key of 0x80 every byte stays as it is.
   EXPECT_EQ(Scramble("Man", "\x80"), "TWFu");
   EXPECT_EQ(Unscramble("TWFu", "\x80"), "Man");
}

TEST(Munge, RefusesWhatIsNotAScrambledForm) {
   for (const char* bad : {"abcde", "abc=", "ab==", "ab c", "abc\xc3\xa9", "a-b_"}) {
      EXPECT_EQ(Unscramble(bad), "<null>") << bad;
   }
   EXPECT_EQ(Munge_Scramble(nullptr, kKey), nullptr);
   EXPECT_EQ(Munge_Scramble("x", ""), nullptr);
   EXPECT_EQ(Munge_Unscramble("lfq4", ""), nullptr);
   EXPECT_EQ(Munge_Unscramble(nullptr, kKey), nullptr);
}

TEST(Munge, AnotherKeyOfTheSameLengthGivesAnotherText) {
   std::string scrambled = Scramble("password");
   std::string other = Unscramble(scrambled, "Tz8!rW2q");
   EXPECT_NE(other, "<null>");
   EXPECT_NE(other, "password");
}

TEST(Munge, XpasKeyHasItsLongstandingDefault) {
   Text key(Munge_GetXpasKey());
   ASSERT_TRUE(key);
   EXPECT_STREQ(key.get(), kKey);
}

}  // namespace
