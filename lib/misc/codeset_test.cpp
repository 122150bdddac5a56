/*
 * Compares the code set functions with literal byte strings for valid, invalid and cut off input,
 * in both strict and lenient mode. The current code set is fixed once a process has computed it,
 * so its cases each run in a child: the parent forks, sets the variables and executes this same
 * program again with a filter for one test, whose bracketed answer comes back through a pipe.
 * Successful conversions hand over heap blocks that the tests free, and several failures are
 * checked to leave a null pointer.
 */
#include "lib/misc/codeset.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testing/deathTest.h"

namespace {

// Takes an explicit size, so zero bytes inside UTF-16 data are kept and compared.
std::string Bytes(const char* data, size_t size) {
   return std::string(data, size);
}

// Prints the current code set; run by CurrentCodeSetWith in a fresh copy of
// the test program, as the value is fixed once a process has computed it.
TEST(CodeSetChild, PrintCurrentCodeSet) {
   // Skipped in a normal run; only the child made by CurrentCodeSetWith has this variable.
   if (getenv("TREVALO_CODESET_CHILD") == nullptr) {
      GTEST_SKIP() << "run by CurrentCodeSetFollowsTheFileNameVariables";
   }
   // Goes to stderr because that is the stream tied to the pipe. The progress lines of gtest use
   // brackets as well, but they go to stdout.
   fprintf(stderr, "[%s]\n", CodeSet_GetCurrentCodeSet());
}

// The current code set of a fresh process with these variables set (null:
// unset).
std::string CurrentCodeSetWith(const std::map<std::string, const char*>& environment) {
   int fds[2];
   EXPECT_EQ(0, pipe(fds));
   pid_t child = fork();
   if (child == 0) {
      close(fds[0]);
      dup2(fds[1], STDERR_FILENO);
      for (const auto& [name, value] : environment) {
         // Removing the variable matters, as the child would otherwise inherit the value from
         // whoever started the tests.
         if (value == nullptr) {
            unsetenv(name.c_str());
         } else {
            setenv(name.c_str(), value, 1);
         }
      }
      setenv("TREVALO_CODESET_CHILD", "1", 1);
      execl("/proc/self/exe", "test", "--gtest_filter=CodeSetChild.PrintCurrentCodeSet",
            (char*)nullptr);
      // Reached only when execl failed. _exit ends the copy without running the parent's exit
      // handlers, and 127 makes the status check below fail.
      _exit(127);
   }
   // The parent must close its own write end, or the read loop would never see the end of the
   // pipe.
   close(fds[1]);
   std::string output;
   char buffer[256];
   ssize_t n;
   // Reads to the end before waiting, so the child cannot get stuck on a full pipe.
   while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
      output.append(buffer, (size_t)n);
   }
   close(fds[0]);
   int status = 0;
   waitpid(child, &status, 0);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
   size_t open = output.find('[');
   size_t close = output.find("]\n", open);
   // The "?" for a missing answer matches no expected name, so such a case fails with a readable
   // message.
   return open == std::string::npos || close == std::string::npos
             ? "?"
             : output.substr(open + 1, close - open - 1);
}

// LC_ALL overrides the other locale variables, so the user's own settings have no influence.
// ANSI_X3.4-1968 is the C library's name for the ASCII of the "C" locale.
TEST(CodeSet, CurrentCodeSetFollowsTheFileNameVariables) {
   const char* unset = nullptr;
   struct Case {
      const char* fileNameEncoding;
      const char* brokenFileNames;
      const char* lcAll;
      const char* expected;
   } cases[] = {
      {"ISO-8859-15,UTF-8", unset, "C", "ISO-8859-15"},
      {"@locale", unset, "C", "ANSI_X3.4-1968"},
      {"@locale,UTF-8", unset, "C", "ANSI_X3.4-1968"},
      {"@locale", unset, "C.UTF-8", "UTF-8"},
      {"@locales", unset, "C", "@locales"},  // only the exact entry means the locale
      {"", unset, "C", "UTF-8"},
      {unset, unset, "C", "UTF-8"},
      {unset, "1", "C", "ANSI_X3.4-1968"},
      {"", "1", "C", "ANSI_X3.4-1968"},
      {"KOI8-R", "1", "C", "KOI8-R"},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(c.expected, CurrentCodeSetWith({{"G_FILENAME_ENCODING", c.fileNameEncoding},
                                                {"G_BROKEN_FILENAMES", c.brokenFileNames},
                                                {"LC_ALL", c.lcAll}}))
         << (c.fileNameEncoding != nullptr ? c.fileNameEncoding : "(unset)");
   }
}

TEST(CodeSet, CurrentCodeSetIsKeptOnceComputed) {
   // Clearing the variables only has an effect if nothing in this process has asked for the code
   // set yet; otherwise the earlier answer stands.
   unsetenv("G_FILENAME_ENCODING");
   unsetenv("G_BROKEN_FILENAMES");
   const char* first = CodeSet_GetCurrentCodeSet();
   setenv("G_FILENAME_ENCODING", "ISO-8859-1", 1);
   // Both sides are char pointers, so this compares addresses: the second call must return the
   // very same block.
   EXPECT_EQ(first, CodeSet_GetCurrentCodeSet());
   EXPECT_STREQ("UTF-8", first);
   EXPECT_EQ(nullptr, CodeSet_GetAltPathName(nullptr));
}

TEST(CodeSet, GetUtf8FollowsTheValidityRule) {
   struct Case {
      std::string bytes;
      int length;
      uint32_t codePoint;
   } cases[] = {
      {"A", 1, 0x41},
      {"\xC3\xA9", 2, 0xE9},
      {"\xE2\x82\xAC", 3, 0x20AC},
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\xC0\x80", 0, 0},          // overlong
      {"\xC1\xBF", 0, 0},          // overlong
      {"\xE0\x80\x80", 0, 0},      // overlong
      {"\xF0\x80\x80\x80", 0, 0},  // overlong
      {"\xF5\x80\x80\x80", 0, 0},  // lead byte
      {"\x80", 0, 0},              // lone continuation
      {"\xE2\x82", 0, 0},          // cut by the end
      {"\xE2\x41\x41", 0, 0},      // not a continuation
      // No upper bound and no surrogate test at this level.
      {"\xF4\x90\x80\x80", 4, 0x110000},
      {"\xED\xA0\x80", 3, 0xD800},
   };
   for (const Case& c : cases) {
      uint32_t codePoint = 0;
      // The end comes from the string's size, so the cut sequence is stopped by end and not by a
      // NUL.
      int length = CodeSet_GetUtf8(c.bytes.data(), c.bytes.data() + c.bytes.size(), &codePoint);
      EXPECT_EQ(c.length, length) << testing::PrintToString(c.bytes);
      // A rejected sequence writes no code point, so there is nothing to compare.
      if (c.length != 0) {
         EXPECT_EQ(c.codePoint, codePoint);
      }
   }
   // Sequences of one, two, three and four bytes count as one code point each.
   EXPECT_EQ(4, CodeSet_LengthInCodePoints("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
   EXPECT_EQ(-1, CodeSet_LengthInCodePoints("ab\x80"));
   EXPECT_EQ(0, CodeSet_LengthInCodePoints(""));
}

TEST(CodeSet, Utf16leEdgeCases) {
   char* out = nullptr;
   size_t size = 0;
   // U+1F600 becomes the pair D83D DE00, each unit stored with its low byte first.
   ASSERT_TRUE(CodeSet_Utf8ToUtf16le("\xF0\x9F\x98\x80", 4, &out, &size));
   EXPECT_EQ(Bytes("\x3D\xD8\x00\xDE", 4), Bytes(out, size));
   EXPECT_EQ(0, memcmp(out + size, "\0\0\0\0", 4));  // ended by four zero bytes
   free(out);

   EXPECT_FALSE(CodeSet_Utf8ToUtf16le("\xED\xA0\x80", 3, &out, &size));
   // out still held the freed block from above, so the null must have been written by the failing
   // call.
   EXPECT_EQ(nullptr, out);
   EXPECT_FALSE(CodeSet_Utf8ToUtf16le("\xF4\x90\x80\x80", 4, &out, &size));

   ASSERT_TRUE(CodeSet_Utf8ToUtf16le("", 0, &out, &size));
   EXPECT_EQ(0u, size);
   free(out);

   // The sizes are given because the literals contain zero bytes. One literal is split before "A",
   // since A is a hex digit and would be taken into the \xD8 escape.
   struct Case {
      std::string utf16;
      bool ok;
      std::string utf8;
   } cases[] = {
      {std::string("A\0\xE9\0", 4), true, "A\xC3\xA9"},
      {std::string("\x3D\xD8\x00\xDE", 4), true, "\xF0\x9F\x98\x80"},
      {std::string("A\0B", 3), false, ""},            // odd size
      {std::string("\x00\xDC", 2), false, ""},        // lone low surrogate
      {std::string("A\0\x00\xD8", 4), false, ""},     // high surrogate last
      {std::string("\x00\xDC\x3D\xD8", 4), false, ""},  // reversed pair
      {std::string("\x3D\xD8" "A\0", 4), false, ""},  // high without low
      {std::string(), true, ""},
   };
   for (const Case& c : cases) {
      bool ok = CodeSet_Utf16leToUtf8(c.utf16.data(), c.utf16.size(), &out, &size);
      EXPECT_EQ(c.ok, ok) << testing::PrintToString(c.utf16);
      if (ok) {
         EXPECT_EQ(c.utf8, Bytes(out, size));
         free(out);
      } else {
         EXPECT_EQ(nullptr, out);
      }
   }
}

TEST(CodeSet, Utf16leToUtf8DbKeepsWhatItAppendedOnFailure) {
   DynBuf db;
   DynBuf_Init(&db);
   ASSERT_TRUE(DynBuf_Append(&db, "x", 1));
   // The valid "A" is converted before the lone low surrogate is met, and it stays behind the "x"
   // that was there already.
   EXPECT_FALSE(CodeSet_Utf16leToUtf8Db("A\0\x00\xDC", 4, &db));
   EXPECT_EQ("xA", Bytes((const char*)db.data, db.size));
   DynBuf_Destroy(&db);
}

TEST(CodeSet, Utf32Conversions) {
   uint32_t* utf32 = nullptr;
   ASSERT_TRUE(CodeSet_UTF8ToUTF32("a\xE2\x82\xAC", &utf32));
   EXPECT_EQ(0x61u, utf32[0]);
   EXPECT_EQ(0x20ACu, utf32[1]);
   EXPECT_EQ(0u, utf32[2]);
   free(utf32);
   EXPECT_FALSE(CodeSet_UTF8ToUTF32("a\xC0\x80", &utf32));
   EXPECT_EQ(nullptr, utf32);
   // A null text is a success with a null result, unlike the empty array below, which gives an
   // allocated empty string.
   EXPECT_TRUE(CodeSet_UTF8ToUTF32(nullptr, &utf32));
   EXPECT_EQ(nullptr, utf32);

   char* utf8 = nullptr;
   // 0x110000 is the first value above the Unicode range. The 0x41 before it makes the failure
   // come after output has already been written.
   const uint32_t tooLarge[] = {0x41, 0x110000, 0};
   EXPECT_FALSE(CodeSet_UTF32ToUTF8(tooLarge, &utf8));
   EXPECT_EQ(nullptr, utf8);
   const uint32_t empty[] = {0};
   ASSERT_TRUE(CodeSet_UTF32ToUTF8(empty, &utf8));
   EXPECT_STREQ("", utf8);
   free(utf8);
   // Takes both ends of each length: 0x7F is the last one-byte value, 0x80 and 0x7FF need two
   // bytes, 0x800 and 0xFFFF three, 0x10000 and 0x10FFFF four.
   const uint32_t all[] = {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF, 0};
   ASSERT_TRUE(CodeSet_UTF32ToUTF8(all, &utf8));
   EXPECT_STREQ("\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
                utf8);
   free(utf8);
   EXPECT_TRUE(CodeSet_UTF32ToUTF8(nullptr, &utf8));
}

TEST(CodeSet, GenericConversionStrictAndLenient) {
   // Split after \xFF because c and d are hex digits and would lengthen the escape.
   const char invalid[] = "ab\xC3\xA9\xFF" "cd";
   char* out = nullptr;
   size_t size = 0;
   EXPECT_FALSE(CodeSet_GenericToGeneric("UTF-8", invalid, sizeof invalid - 1, "ISO-8859-1",
                                         CSGTG_NORMAL, &out, &size));
   EXPECT_EQ(nullptr, out);
   // The lenient mode ends at the 0xFF byte, so the valid "cd" after it is dropped as well.
   ASSERT_TRUE(CodeSet_GenericToGeneric("UTF-8", invalid, sizeof invalid - 1, "ISO-8859-1",
                                        CSGTG_TRANSLIT, &out, &size));
   EXPECT_EQ("ab\xE9", Bytes(out, size));
   free(out);

   // A sequence cut off by the end of the input is invalid input too: the
   // lenient mode keeps what came before it, the strict mode fails.
   const char cut[] = "ab\xE2\x82";
   ASSERT_TRUE(CodeSet_GenericToGeneric("UTF-8", cut, 4, "UTF-16LE", CSGTG_TRANSLIT, &out, &size));
   EXPECT_EQ(Bytes("a\0b\0", 4), Bytes(out, size));
   free(out);
   EXPECT_FALSE(CodeSet_GenericToGeneric("UTF-8", cut, 4, "UTF-16LE", CSGTG_NORMAL, &out, &size));

   // Being lenient covers bad input only; a code set that iconv does not know still fails.
   EXPECT_FALSE(CodeSet_GenericToGeneric("no-such-code-set", "a", 1, "UTF-8", CSGTG_TRANSLIT,
                                         &out, &size));
   EXPECT_EQ(nullptr, out);
}

TEST(CodeSet, GenericToGenericDbAppends) {
   DynBuf db;
   DynBuf_Init(&db);
   ASSERT_TRUE(DynBuf_Append(&db, ">", 1));
   ASSERT_TRUE(CodeSet_GenericToGenericDb("ISO-8859-1", "\xE9", 1, "UTF-8", CSGTG_NORMAL, &db));
   EXPECT_EQ(">\xC3\xA9", Bytes((const char*)db.data, db.size));
   DynBuf_Destroy(&db);
}

TEST(CodeSet, LongOutputGrowsTheBuffer) {
   // Each 0xE9 becomes two bytes, so the result is twice as long as the input and needs many
   // rounds of growth. The check at 199998 covers the last character and the four zero bytes after
   // it.
   std::string latin1(100000, '\xE9');
   char* out = nullptr;
   size_t size = 0;
   ASSERT_TRUE(CodeSet_GenericToGeneric("ISO-8859-1", latin1.data(), latin1.size(), "UTF-8",
                                        CSGTG_NORMAL, &out, &size));
   ASSERT_EQ(200000u, size);
   EXPECT_EQ(0, memcmp(out + 199998, "\xC3\xA9\0\0\0\0", 6));
   free(out);
}

TEST(CodeSet, StatefulTargetEndsInItsInitialState) {
   // "日本" and an ASCII letter in ISO-2022-JP: the output must shift back
   // to ASCII at the end, or readers see the rest as kanji.
   const char text[] = "\xE6\x97\xA5\xE6\x9C\xAC";
   char* out = nullptr;
   size_t size = 0;
   ASSERT_TRUE(CodeSet_GenericToGeneric("UTF-8", text, sizeof text - 1, "ISO-2022-JP",
                                        CSGTG_NORMAL, &out, &size));
   // ESC $ B selects kanji, the next four bytes are the two characters, and ESC ( B returns to
   // ASCII: 3 + 4 + 3 = 10 bytes.
   EXPECT_EQ(Bytes("\x1B$BF|K\\\x1B(B", 10), Bytes(out, size));
   free(out);
}

TEST(CodeSet, CurrentConversionsAndValidation) {
   char* out = nullptr;
   size_t size = 0;
   ASSERT_TRUE(CodeSet_CurrentToUtf8("caf\xC3\xA9", 5, &out, &size));
   EXPECT_EQ("caf\xC3\xA9", Bytes(out, size));
   free(out);
   // These cases rely on UTF-8 being the current code set; in ISO-8859-1 the single byte 0xE9
   // would be valid.
   EXPECT_FALSE(CodeSet_CurrentToUtf8("caf\xE9", 4, &out, &size));
   ASSERT_TRUE(CodeSet_Utf8ToCurrent("x", 1, &out, &size));
   free(out);

   // An empty buffer passes under an unknown name, while one byte under the same name fails below.
   EXPECT_TRUE(CodeSet_Validate("", 0, "no-such-code-set"));
   EXPECT_TRUE(CodeSet_Validate("caf\xC3\xA9", 5, "UTF-8"));
   EXPECT_FALSE(CodeSet_Validate("caf\xE9", 4, "UTF-8"));
   EXPECT_TRUE(CodeSet_Validate("caf\xE9", 4, "ISO-8859-1"));
   EXPECT_FALSE(CodeSet_Validate("\xA5", 1, "ISO-8859-3"));  // a hole in the table
   EXPECT_FALSE(CodeSet_Validate("x", 1, "no-such-code-set"));
}

TEST(CodeSetDeathTest, ValidatingMoreThan2GiBIsNotImplemented) {
   // The size is one above the limit of 0x7FFFFFFF. It is tested before the buffer is read, so the
   // short literal is enough.
   EXPECT_DEATH(CodeSet_Validate("x", 0x80000000u, "UTF-8"), "NOT_IMPLEMENTED .*codesetIconv");
}

}  // namespace
