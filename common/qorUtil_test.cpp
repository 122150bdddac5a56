/*
 * Checks the QorUtil helpers against fixed inputs and results: unit conversions, name limits,
 * state merging and small predicates. The cases share no state, and many sit on the edge where a
 * result changes.
 */
#include "common/qorUtil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(QorUtil, UnitConversionsRoundUp) {
   EXPECT_EQ(QorUtil_BytesToMB(0), 0);
   EXPECT_EQ(QorUtil_BytesToMB(1), 1);
   EXPECT_EQ(QorUtil_BytesToMB(1048576), 1);
   // Rounding up adds one less than the unit first: 1048577 + 1048575 = 2097152, and >> 20 gives
   // 2.
   EXPECT_EQ(QorUtil_BytesToMB(1048577), 2);
   EXPECT_EQ(QorUtil_ToMB(1048577), 2);
   EXPECT_EQ(QorUtil_BytesToMB(-1048577), -1);  // -2 >> 20: the shift rounds down
   EXPECT_EQ(QorUtil_BytesToKB(1), 1);
   EXPECT_EQ(QorUtil_BytesToKB(1024), 1);
   EXPECT_EQ(QorUtil_BytesToKB(1025), 2);
   EXPECT_EQ(QorUtil_BytesToKB(-2046), 0);  // -1023 / 1024 truncates toward zero
   EXPECT_EQ(QorUtil_KBToMB(1025), 2);
   EXPECT_EQ(QorUtil_MBToBytes(3), 3 << 20);
   EXPECT_EQ(QorUtil_KBToBytes(3), 3 << 10);
   EXPECT_EQ(QorUtil_MBToKB(3), 3 << 10);
}

TEST(QorUtil, NameLengthCountsBytesAndCharacters) {
   EXPECT_FALSE(QorUtil_IsValidNameLength(""));
   EXPECT_FALSE(QorUtil_IsValidNameLength(std::string(215, 'a').c_str()));
   EXPECT_TRUE(QorUtil_IsValidNameLength(std::string(80, 'a').c_str()));
   EXPECT_FALSE(QorUtil_IsValidNameLength(std::string(81, 'a').c_str()));
   std::string twoByte;
   for (int i = 0; i < 80; ++i) {
      twoByte += "\xC3\xA9";
   }
   EXPECT_TRUE(QorUtil_IsValidNameLength(twoByte.c_str()));
   std::string threeByte;
   for (int i = 0; i < 80; ++i) {
      threeByte += "\xE2\x82\xAC";  // 240 bytes
   }
   // Again 80 characters, like the 160 bytes accepted above, so here the byte count is what fails.
   EXPECT_FALSE(QorUtil_IsValidNameLength(threeByte.c_str()));
   // The literal is split because \xA9b would be read as one hex escape. Four bytes make three
   // characters.
   EXPECT_EQ(QorUtil_Utf8Length("a\xC3\xA9" "b"), 3);
}

TEST(QorUtil, MergeStateAndSmallTests) {
   const struct {
      int32_t current, next, merged;
   } cases[] = {{0, 2, 2}, {2, 1, 2}, {1, 3, 3}, {3, 0, 3}, {1, 0, 1},
                {2, 2, 2}, {5, 4, 5}, {4, 5, 4}, {0, 7, 7}};
   // The result is not simply the larger state: 4 then 5 keeps 4, and 5 then 4 keeps 5.
   for (const auto& c : cases) {
      EXPECT_EQ(QorUtil_MergeState(c.current, c.next), c.merged) << c.current << "," << c.next;
   }
   EXPECT_TRUE(QorUtil_IsWithinOne(5, 6));
   EXPECT_TRUE(QorUtil_IsWithinOne(6, 5));
   EXPECT_FALSE(QorUtil_IsWithinOne(5, 7));
   // The distance wraps around: 0 - UINT64_MAX is 1 in unsigned arithmetic.
   EXPECT_TRUE(QorUtil_IsWithinOne(UINT64_MAX, 0));
   for (char c : std::string("09afAF")) {
      EXPECT_TRUE(QorUtil_IsHexDigit(c));
   }
   // Apart from g and G, these are ASCII neighbours of the digit and letter ranges.
   for (char c : std::string("gG/:@`")) {
      EXPECT_FALSE(QorUtil_IsHexDigit(c));
   }
   EXPECT_TRUE(QorUtil_True());
   EXPECT_FALSE(QorUtil_False());
}

}  // namespace
