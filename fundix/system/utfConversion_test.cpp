/*
 * Checks the converters, the repair of invalid text and the UTF-7 style escaping against tables of
 * exact results, then through exhaustive or random round trips. The converter tables also pin down
 * how often a warning is logged: each case sets up its own log capture, converts, drains the
 * capture and counts the converter's message in what it got. The wide strings hold one UTF-16 code
 * unit per element, and entries such as 0x110000 and -1 compile only where wchar_t is signed and
 * wider than 16 bits.
 */
#include "fundix/system/utfConversion.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "testing/logCapture.h"

namespace Fundix::System {
namespace {

// Counts occurrences of the text, not whole lines, so whatever the logger writes around the
// message does not matter. The search resumes one character after each hit.
int CountLines(const std::string& text, const std::string& line) {
   int count = 0;
   for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
      ++count;
   }
   return count;
}

// Must match the converter's wording exactly. A changed message would fail the cases that expect a
// warning, but those that expect none would pass without checking anything.
const char kUtf8Warning[] = "UTF8ToUTF16: Invalid UTF-8 sequence during conversion.";
const char kUtf16Warning[] = "UTF16ToUTF8: Invalid UTF-16 sequence during conversion.";

// The lead byte decides how many bytes go: E2 asks for three, so in E2 82 'A' 'B' the A is
// swallowed and B survives. F0 9F 98 80 is U+1F600; less 0x10000 that leaves 0xF600, whose upper
// ten bits 0x3D and lower ten 0x200 give D83D DE00.
TEST(UtfConversionTest, Utf8ToUtf16ByLeadByte) {
   struct Case {
      std::string utf8;
      std::wstring utf16;
      int warnings;
   } cases[] = {
      {"A\xC3\xA9", {0x41, 0xE9}, 0},
      {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}, 0},
      {"\xE2\x82\xAC", {0x20AC}, 0},
      {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}, 0},
      {"\x80", {L'?'}, 1},
      {"a\xBFz", {L'a', L'?', L'z'}, 1},
      {"\xC3", {L'?'}, 1},                     // lead byte at the end
      {"\xC3" "AB", {L'?', L'B'}, 1},          // the byte after the lead goes with it
      {"\xE2\x82", {L'?'}, 1},
      {"\xE2" "A", {L'?'}, 1},
      {"\xE2\x82" "AB", {L'?', L'B'}, 1},
      {"\xF0\x9F", {L'?'}, 1},
      {"\xF0\x9F\x98", {L'?'}, 1},
      {"\xF0\x9F\x98" "AB", {L'?', L'B'}, 1},
      {"\xF8" "ABC", {L'?', L'B', L'C'}, 1},
      {"\xFF", {L'?'}, 1},
      // Overlong forms and encoded surrogates are decoded, not rejected.
      {std::string("\xC0\x80", 2), {0}, 0},
      {"\xE0\x81\x81", {0x41}, 0},
      {"\xED\xA0\x80", {0xD800}, 0},
      {"\xF0\x80\x81\x81", {0x41}, 0},
      // Beyond U+10FFFF no surrogate pair can carry the code point.
      {"\xF4\x90\x80\x80" "x", {L'?', L'x'}, 1},
      {"\xF7\xBF\xBF\xBF", {L'?'}, 1},
   };
   for (const Case& c : cases) {
      // Has to exist before the conversion, as it collects what is logged meanwhile.
      auto capture = std::make_unique<TrevaloTesting::LogCapture>();
      std::wstring got = UTF8ToUTF16(c.utf8);
      std::string warnings = TrevaloTesting::TakeRecords(capture);
      EXPECT_EQ(c.utf16, got) << testing::PrintToString(c.utf8);
      EXPECT_EQ(c.warnings, CountLines(warnings, kUtf8Warning))
         << testing::PrintToString(c.utf8);
   }
}

// 0x7F, 0x7FF and 0xFFFF are the last units that fit one, two and three bytes, and 0xD7FF and
// 0xE000 lie on either side of the surrogates. In D800 D800 'x' the second surrogate is consumed
// as the partner of the first, so both give one "?" and one warning.
TEST(UtfConversionTest, Utf16ToUtf8ByUnit) {
   struct Case {
      std::wstring utf16;
      std::string utf8;
      int warnings;
   } cases[] = {
      {{0x41, 0xE9}, "A\xC3\xA9", 0},
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", 0},
      {{0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFF},
       "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", 0},
      {{L'a', 0xDC00, L'b', L'c'}, "a?c", 1},    // the letter after the lone unit goes
      {{0xD800, 0xD800, L'x'}, "?x", 1},
      {{L'a', 0xD800}, "a?", 1},                // a surrogate at the end ends it
      {{L'a', 0x110000, L'b'}, "ab", 0},       // units above 0xFFFF vanish silently
      {{-1, L'z'}, "\xFFz", 0},                 // a negative unit gives its low byte
   };
   for (const Case& c : cases) {
      auto capture = std::make_unique<TrevaloTesting::LogCapture>();
      std::string got = UTF16ToUTF8(c.utf16);
      std::string warnings = TrevaloTesting::TakeRecords(capture);
      EXPECT_EQ(c.utf8, got) << testing::PrintToString(c.utf8);
      EXPECT_EQ(c.warnings, CountLines(warnings, kUtf16Warning))
         << testing::PrintToString(c.utf8);
   }
}

TEST(UtfConversionTest, EveryCodePointSurvivesBothWays) {
   std::wstring all;
   // Ends only because wchar_t can hold 0x10000; with 16 bits u would wrap to 0. The first unit is
   // 0, so the round trip also shows that a NUL does not end the conversion.
   for (wchar_t u = 0; u <= 0xFFFF; ++u) {
      // Lone surrogates would come back as "?" and break the comparison.
      if (u < 0xD800 || u > 0xDFFF) all.push_back(u);
   }
   // Every high surrogate with a few low ones covers the whole astral range.
   for (wchar_t high = 0xD800; high <= 0xDBFF; ++high) {
      // First, middle and last low surrogate; the pairs run from U+10000 (D800 DC00) to U+10FFFF
      // (DBFF DFFF).
      for (wchar_t low : {0xDC00, 0xDE00, 0xDFFF}) {
         all.push_back(high);
         all.push_back(low);
      }
   }
   std::string utf8 = UTF16ToUTF8(all);
   EXPECT_EQ(all, UTF8ToUTF16(utf8));
   EXPECT_EQ(utf8, UTF16ToUTF8(UTF8ToUTF16(utf8)));
}

TEST(UtfConversionTest, EscapeInvalidUtf8ReplacesOnlyInvalidText) {
   std::string valid = "h\xC3\xA9llo\t\\";
   // Tab and backslash are escaped only in text that is invalid as a whole, so here they must
   // stay.
   EXPECT_FALSE(EscapeInvalidUtf8(valid));
   EXPECT_EQ("h\xC3\xA9llo\t\\", valid);

   struct Case {
      std::string text;
      std::string escaped;
   } cases[] = {
      {"a\xFF" "b\\\t\x7F", "a\\xFFb\\x5C\\x09\\x7F"},
      {"\xC3\xA9\xC3", "\\xC3\\xA9\\xC3"},
      {"\xC0\x80", "\\xC0\\x80"},          // overlong
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
   };
   // One bad byte causes the entire text to be escaped: in C3 A9 C3 the valid pair is written out
   // too. The check is stricter than UTF8ToUTF16, which decodes C0 80 and ED A0 80 without a
   // warning.
   for (Case& c : cases) {
      // The call rewrites its argument, and the failure message still needs the input.
      std::string text = c.text;
      EXPECT_TRUE(EscapeInvalidUtf8(text)) << testing::PrintToString(c.text);
      EXPECT_EQ(c.escaped, text);
   }
}

// E9 is 11101001: its first six bits, 58, give "6", and the last two, filled up with zeros to 16,
// give "Q". In "+6Q--" the first "-" closes the run and the second is the plain character itself.
TEST(UtfConversionTest, Utf7EscapingOfKnownTexts) {
   struct Case {
      std::string bytes;
      std::string escaped;
   } cases[] = {
      {"a\xE9" "b", "a+6Q-b"},
      {"+", "+Kw"},
      {"", ""},
      {"a+b", "a+Kw-b"},
      {std::string("\0\1\2", 3), "+AAEC"},
      {"\xE9-", "+6Q--"},
      {"x!~", "x+IX4"},
      {"1+1=2", "1+Kw-1+PQ-2"},
      {"\xFF\xFF\xFF\xFF", "+,,,,,w"},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(c.escaped, Utf7Encode(c.bytes)) << testing::PrintToString(c.bytes);
      EXPECT_EQ(c.bytes, Utf7Decode(c.escaped)) << c.escaped;
   }
   std::string direct =
      " '(),-./0123456789:?ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
   // Catches a character lost from or doubled in the list, which the comparison below would not
   // notice.
   EXPECT_EQ(73u, direct.size());
   EXPECT_EQ(direct, Utf7Encode(direct));
}

// The decoder accepts more than Utf7Encode writes: a plus is encoded as "+Kw", yet "+-" is read as
// one too. A lone "6" is 58, shifted up two bits to 0xE8. A high byte is dropped outside a run,
// but one that closes a run is kept.
TEST(UtfConversionTest, Utf7DecodeOfForeignText) {
   struct Case {
      std::string text;
      std::string bytes;
   } cases[] = {
      {"+-", "+"},
      {"a+-b", "a+b"},
      {"a\xE9z", "az"},            // high bytes outside a run are dropped
      {"+6Q!x", "\xE9!x"},          // any non-base64 byte closes a run and stays
      {"+6Q\xE9", "\xE9\xE9"},
      {"+6", "\xE8"},               // one character gives one byte
      {"+6Q", "\xE9"},
      {"+", ""},
      {"+-+6Q", "+\xE9"},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(c.bytes, Utf7Decode(c.text)) << testing::PrintToString(c.text);
   }
}

TEST(UtfConversionTest, Utf7RoundTripsAnyBytes) {
   std::string all;
   for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
   EXPECT_EQ(all, Utf7Decode(Utf7Encode(all)));

   // The fixed seed makes a failing round repeat on the next run.
   std::mt19937 random(7);
   for (int round = 0; round < 500; ++round) {
      // Lengths run from 0 to 39, so empty strings are covered.
      std::string bytes(random() % 40, '\0');
      for (char& b : bytes) {
         // Mostly plain characters, so runs start and end often.
         b = random() % 3 == 0 ? static_cast<char>(random()) : static_cast<char>('a' + random() % 3);
      }
      std::string escaped = Utf7Encode(bytes);
      for (char c : escaped) {
         ASSERT_TRUE(static_cast<unsigned char>(c) < 0x80) << escaped;
      }
      ASSERT_EQ(bytes, Utf7Decode(escaped)) << escaped;
   }
}

}  // namespace
}  // namespace Fundix::System
