/*
 * Pins the conversion between UTF-8 and UTF-16 units in both directions. Well-formed text must
 * survive either way, malformed UTF-8 turns into question marks with a logged warning, and
 * malformed UTF-16 is refused with an exception.
 */
#include "kdb/kdbString16.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "kdb/kdbLog.h"
#include "testing/logCapture.h"

namespace {

using JexKdb::FromString16;
using JexKdb::String16;
using JexKdb::ToString16;

// Takes raw code units without checking them, so a test can also spell a lone surrogate.
String16 Units(std::initializer_list<unsigned short> units) {
   return String16(units.begin(), units.end());
}

// The four-byte case needs a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper ten bits
// 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00.
TEST(KdbString16, ConvertsBothWays) {
   const struct {
      std::string utf8;
      String16 utf16;
   } cases[] = {
      {"", String16()},
      {"A", Units({0x41})},
      {"\xC3\xA9", Units({0x00E9})},
      {"\xE2\x82\xAC", Units({0x20AC})},
      {"\xF0\x9F\x98\x80", Units({0xD83D, 0xDE00})},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", Units({0x61, 0xE9, 0x20AC, 0xD83D, 0xDE00, 0x7A})},
   };
   for (const auto& c : cases) {
      EXPECT_EQ(ToString16(c.utf8), c.utf16) << c.utf8;
      EXPECT_EQ(FromString16(c.utf16), c.utf8) << c.utf8;
   }
}

TEST(KdbString16, MalformedUtf8BecomesQuestionMarksAndOneWarning) {
   JexKdb::FetchKdbLogger();
   const struct {
      std::string utf8;
      String16 utf16;
   } cases[] = {
      {"\xC3" "A", Units({'?'})},                   // the 0x41 goes with it
      {"\x80" "b", Units({'?', 'b'})},              // lone continuation byte
      {"x\xE2\x82", Units({'x', '?'})},             // cut three-byte form
      {"\xF0\x9F" "A", Units({'?', 'A'})},          // cut four-byte form, 2 consumed
      {"\xF8\x80" "c", Units({'?', 'c'})},          // no such lead byte
      {"ok\xC3", Units({'o', 'k', '?'})},           // lead byte at the end
   };
   for (const auto& c : cases) {
      // A fresh capture for each case makes the comparison below demand exactly one record, even
      // where several bytes were dropped.
      TrevaloTesting::LogCapture capture;
      EXPECT_EQ(ToString16(c.utf8), c.utf16);
      std::string records = capture.Records();
      EXPECT_EQ(records, "[warning] ToString16: Invalid UTF-8 sequence in : " + c.utf8 + "\n");
   }
   TrevaloTesting::LogCapture capture;
   // The masked form converts alike but logs only the byte count, here 3 for 'p', 'w' and 0xC3.
   EXPECT_EQ(JexKdb::ToString16Masked("pw\xC3"), Units({'p', 'w', '?'}));
   EXPECT_EQ(capture.Records(),
             "[warning] ToString16: Invalid UTF-8 sequence in : <masked text of 3 bytes>\n");
}

TEST(KdbString16, BrokenSurrogatesFailWholly) {
   // In turn: a high surrogate at the end, a low one first, a high one before a letter, and two
   // high ones.
   const String16 bad[] = {Units({0xD800}), Units({0xDC00, 0x0041}), Units({0x41, 0xD83D, 0x41}),
                           Units({0xD83D, 0xD83D})};
   for (const auto& units : bad) {
      try {
         FromString16(units);
         ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& e) {
         EXPECT_STREQ(e.what(), "Invalid UTF-16 sequence");
      }
   }
   EXPECT_EQ(FromString16(Units({0x41})), "A");
}

}  // namespace
