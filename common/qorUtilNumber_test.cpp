#include "common/qorUtilNumber.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(NumberTexts, PrintAndRead) {
   EXPECT_EQ("-9223372036854775808", QorUtil_Int64ToString(std::numeric_limits<int64_t>::min()));
   EXPECT_EQ("0", QorUtil_Int64ToString(0));
   EXPECT_EQ("18446744073709551615", QorUtil_UInt64ToString(UINT64_MAX));
   EXPECT_EQ("00000000000000FF", QorUtil_UInt64ToHexString(255));
   EXPECT_EQ("FFFFFFFFFFFFFFFF", QorUtil_UInt64ToHexString(UINT64_MAX));
   EXPECT_EQ("-2147483648", QorUtil_IntToString(INT32_MIN));
   EXPECT_EQ("42", QorUtil_IntToString(42));
   const struct {
      const char* text;
      int64_t value;
   } reads[] = {{"123", 123},   {"  -45xyz", -45}, {"+7", 7},      {"abc", 0},
                {"", 0},        {"0x10", 0},       {"9223372036854775807", INT64_MAX}};
   for (const auto& c : reads) {
      EXPECT_EQ(c.value, QorUtil_StringToInt64(c.text)) << c.text;
   }
   EXPECT_EQ(std::string("a\0b", 3), QorUtil_CopyString(std::string("a\0b", 3)));
}

TEST(TriState, RoundTripsThroughTheOptionalBoolean) {
   static_assert(sizeof(Morvik::Optional<bool>) == 2);
   for (int32_t state = 0; state <= 2; ++state) {
      Morvik::Optional<bool> value = QorUtil_TriStateToOptionalBool(state);
      EXPECT_EQ(state != 0, value.IsSet());
      EXPECT_EQ(state == 2, value.Peek());
      EXPECT_EQ(state, QorUtil_OptionalBoolToTriState(value));
   }
}

TEST(TriStateDeathTest, AnyOtherValueIsNotReached) {
   EXPECT_DEATH(QorUtil_TriStateToOptionalBool(3), "NOT_REACHED qor/common/qorUtil:550");
   EXPECT_DEATH(QorUtil_TriStateToOptionalBool(-1), "NOT_REACHED qor/common/qorUtil:550");
}

}  // namespace
