/*
 * Checks the name validators and the cutting functions against fixed tables of inputs and answers.
 * The validators get both accepted texts and texts that fail for one reason at a time. The two
 * byte-based cuts run over the same rows, so a row shows side by side where a plain byte cut
 * splits a character and where the UTF-8 cut steps back. Character counts and texts without a
 * usable lead byte have rows of their own.
 */
#include "common/qorUtilName.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Names, FileAndPrintableNames) {
   EXPECT_TRUE(QorUtil_IsValidFileName(""));
   EXPECT_TRUE(QorUtil_IsValidFileName("report 1.txt"));
   EXPECT_TRUE(QorUtil_IsValidFileName("caf\xc3\xa9"));
   for (const char* bad : {"a/b", "a\\b", "c:", "*", "?", "\"", "<", ">", "|", "\t", "\x1f"}) {
      EXPECT_FALSE(QorUtil_IsValidFileName(bad)) << bad;
   }
   // The length 3 is given because a string built from the bare literal would end at the NUL and
   // hold just "a", which is valid. With it the NUL is part of the name and fails as a byte below
   // 32.
   EXPECT_FALSE(QorUtil_IsValidFileName(std::string("a\0b", 3)));

   EXPECT_TRUE(QorUtil_IsValidPrintableName(""));
   EXPECT_TRUE(QorUtil_IsValidPrintableName("name-1_2.x ~!@$%^&*()"));
   for (const char* bad : {",", "/", "\\", "#", "+", "<", ">", ";", "=", "\"", "\x7f", "\xc3\xa9",
                           "\n"}) {
      EXPECT_FALSE(QorUtil_IsValidPrintableName(bad)) << bad;
   }
}

TEST(Names, EntityNames) {
   const struct {
      // A std::string rather than a char pointer, so that the row with an embedded NUL keeps its
      // three bytes.
      std::string name;
      bool valid;
   } cases[] = {
       {"name", true},
       {"a%2fb", true},
       {"a%2Fb", true},
       {"50%25", true},
       {"caf\xc3\xa9", true},
       {"in side", true},
       {" name", false},
       {"name ", false},
       {"a/b", false},
       {"a\\b", false},
       {"50%", false},   // "%" at the end
       {"5%2", false},   // one character after it
       {"%zz", false},
       {"%2g", false},
       {"a\tb", false},
       {"", false},
       {std::string(214, 'a'), false},  // 214 bytes, but more than 80 characters
       {std::string(80, 'a'), true},
       {std::string(81, 'a'), false},
       {std::string("a\0b", 3), false},
   };
   for (const auto& c : cases) {
      EXPECT_EQ(c.valid, QorUtil_IsValidEntityName(c.name)) << '"' << c.name << '"';
   }
}

TEST(Names, TruncationKeepsEscapesAndCharactersWhole) {
   // "\xc3\xa9" is one two-byte character, "\xe2\x82\xac" one of three.
   const struct {
      const char* text;
      size_t n;
      // What the byte cut leaves, which may end in half a character; the next field is what the
      // UTF-8 cut leaves of the same text at the same n. For "a", the three-byte character and "b"
      // cut at 3, byte 3 is the character's last byte. The byte cut keeps two of its bytes, while
      // the UTF-8 cut goes back two to the lead byte at index 1 and leaves "a".
      const char* bytes;
      const char* utf8;
   } cases[] = {
       {"abcdef", 4, "abcd", "abcd"},
       {"ab%2fcd", 4, "ab", "ab"},
       {"ab%2fcd", 3, "ab", "ab"},
       {"ab%2fcd", 5, "ab%2f", "ab%2f"},
       {"%2f", 1, "", ""},
       {"a%", 1, "a", "a"},
       {"a%", 2, "a%", "a%"},  // nothing to cut
       {"abc", 0, "", ""},
       {"abc", 9, "abc", "abc"},
       {"\xc3\xa9\xc3\xa9", 3, "\xc3\xa9\xc3", "\xc3\xa9"},
       {"\xc3\xa9\xc3\xa9", 1, "\xc3", ""},
       {"a\xe2\x82\xac" "b", 3, "a\xe2\x82", "a"},
       {"a\xe2\x82\xac" "b", 2, "a\xe2", "a"},
       {"\xc3\xa9%2f", 3, "\xc3\xa9", "\xc3\xa9"},
   };
   for (const auto& c : cases) {
      // The byte cut changes its argument in place, so each row works on a new string.
      std::string bytes = c.text;
      QorUtil_TruncateBytes(bytes, c.n);
      EXPECT_EQ(c.bytes, bytes) << c.text << " at " << c.n;
      EXPECT_EQ(c.utf8, QorUtil_TruncateUtf8Copy(c.text, c.n)) << c.text << " at " << c.n;
   }
   const struct {
      const char* text;
      size_t n;
      const char* chars;
   } counted[] = {{"\xc3\xa9\xc3\xa9", 1, "\xc3\xa9"},
                  {"a\xe2\x82\xac" "b", 2, "a\xe2\x82\xac"},
                  {"ab%2fcd", 3, "ab"},
                  {"\xc3\xa9%2f", 2, "\xc3\xa9"},  // the last character kept begins an escape
                  {"\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9"},
                  {"\x80\x80" "ab", 1, "\x80\x80" "a"},  // stray continuation bytes count for none
                  {"abc", 0, ""}};
   for (const auto& c : counted) {
      std::string chars = c.text;
      QorUtil_TruncateChars(chars, c.n);
      EXPECT_EQ(c.chars, chars) << c.text << " at " << c.n;
   }
}

TEST(Names, Utf8CutWithoutALeadByteLeavesTheText) {
   // Continuation bytes from the start: the search stops there.
   const std::string stray = "\x80\x80\x80\x80";
   // Byte 2 is a continuation byte; the search looks at bytes 1 and 0 and ends there, because
   // going back further would pass the start.
   EXPECT_EQ(stray, QorUtil_TruncateUtf8Copy(stray, 2));
   // More than five continuation bytes before the cut.
   const std::string longRun = "a\xf8\x80\x80\x80\x80\x80\x80" "b";
   // Byte 7 is a continuation byte and the search covers bytes 6 to 2, all of the same kind. The
   // lead byte at index 1 is six back, one too far.
   EXPECT_EQ(longRun, QorUtil_TruncateUtf8Copy(longRun, 7));
   // One byte earlier the lead byte is exactly five back, the last distance tried, so the cut
   // falls at index 1.
   EXPECT_EQ("a", QorUtil_TruncateUtf8Copy(longRun, 6));
}

}  // namespace
