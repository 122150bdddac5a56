/*
 * Checks the hex and base64 conversions against fixed texts, random round trips and malformed
 * input. The output vector is reused between calls, so leftovers from an earlier result would show
 * up as failures.
 */
#include "fundix/main/hexBase64.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fundix/main/exception.h"

namespace {

TEST(HexBase64, HexToBytes) {
   // Starts non-empty to show that earlier content is dropped.
   std::vector<uint8_t> bytes = {9};
   Fundix::HexToBytes("0a 1B", bytes);
   EXPECT_EQ((std::vector<uint8_t>{0x0a, 0x1b}), bytes);
   Fundix::HexToBytes("a\n b", bytes);  // white space even inside a pair
   EXPECT_EQ(std::vector<uint8_t>{0xab}, bytes);
   Fundix::HexToBytes("", bytes);
   EXPECT_TRUE(bytes.empty());
   try {
      // "ab" makes a full pair and "c" is left pending, so the error comes only at the end of the
      // text.
      Fundix::HexToBytes("abc", bytes);
      FAIL();
   } catch (const Fundix::NumberFormatException& e) {
      EXPECT_STREQ("Odd number of hex digits", e.what());
   }
   try {
      Fundix::HexToBytes("0g", bytes);
      FAIL();
   } catch (const Fundix::NumberFormatException& e) {
      EXPECT_STREQ("Invalid hex digit", e.what());
   }
}

TEST(HexBase64, Base64BothWays) {
   EXPECT_EQ("", Fundix::Base64Encode(std::vector<uint8_t>()));
   // Three bytes fill "Zm9v"; the single byte left over takes two characters and two fillers.
   EXPECT_EQ("Zm9vYg==", Fundix::Base64Encode(std::string("foob")));
   EXPECT_EQ("AP8=", Fundix::Base64Encode(std::vector<uint8_t>{0, 255}));
   // The length 3 is needed because a plain literal would end at the zero byte.
   EXPECT_EQ(std::string("a\0b", 3), Fundix::Base64Decode("YQBi"));

   std::vector<uint8_t> bytes = {1, 2};
   Fundix::Base64Decode("", bytes);
   EXPECT_TRUE(bytes.empty());
   Fundix::Base64Decode("Zm9vYg==", bytes);
   EXPECT_EQ((std::vector<uint8_t>{'f', 'o', 'o', 'b'}), bytes);

   // The fixed seed gives the same data on every run. Lengths 1 to 5 cover each remainder modulo
   // 3, hence each amount of filler.
   std::mt19937 random(7);
   for (size_t length : {1, 2, 3, 4, 5, 64, 1000}) {
      std::vector<uint8_t> data(length);
      for (uint8_t& b : data) {
         b = (uint8_t)random();
      }
      std::string text = Fundix::Base64Encode(data);
      std::vector<uint8_t> back;
      Fundix::Base64Decode(text, back);
      EXPECT_EQ(data, back);
      EXPECT_EQ(std::string(data.begin(), data.end()), Fundix::Base64Decode(text));
   }
   // One character outside the alphabet and one byte above ASCII, which is negative where char is
   // signed.
   for (const char* bad : {"Zm9v!g==", "Zm9v\x80g=="}) {
      EXPECT_THROW(Fundix::Base64Decode(std::string(bad), bytes), Fundix::Base64FormatException);
      // On the first pass the vector still held "foob", so this shows that a failed decode clears
      // it.
      EXPECT_TRUE(bytes.empty());
      EXPECT_THROW(Fundix::Base64Decode(std::string(bad)), Fundix::Base64FormatException);
   }
}

}  // namespace
