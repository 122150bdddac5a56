/*
 * Checks encoding lookup, conversion and the code-point range operations with fixed cases and
 * against two outside references, the host's iconv -l list and ICU's case folding. Encodings
 * appear as bare numbers: 0 is UTF-8, 1 UTF-16LE, 7 US-ASCII, 8 Latin-1, 35 windows-1252, and -2
 * stands for unknown or unsupported. Tests that count log lines clear a shared vector, install
 * Collect as the log output and pass nullptr when done. Inputs that end the process are in death
 * tests, which run the call in a child process and match its error output.
 */
#include "lib/unicode/unicode.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/log/log.h"
#include "lib/unicode/unicodeInternal.h"
#include "lib/unicode/unicodeTable.h"
#include "testing/deathTest.h"

namespace {

std::vector<std::string> logged;

void Collect(int, const char* line) {
   logged.emplace_back(line);
}

// Keeps zero bytes, at which a comparison of C strings would stop; UTF-16 results contain them.
std::string Bytes(const void* data, size_t size) {
   return std::string((const char*)data, size);
}

std::string Upper(std::string text) {
   for (char& c : text) {
      // The cast matters because toupper is undefined for negative values other than EOF, which a
      // plain char above 0x7F may be.
      c = (char)toupper((unsigned char)c);
   }
   return text;
}

// The names `iconv -l` lists, upper-cased.
std::set<std::string> IconvNames() {
   std::set<std::string> names;
   FILE* pipe = popen("iconv -l", "r");
   EXPECT_NE(nullptr, pipe);
   char line[4096];
   while (fgets(line, sizeof line, pipe) != nullptr) {
      char* save = nullptr;
      for (char* word = strtok_r(line, ", \n", &save); word != nullptr;
           word = strtok_r(nullptr, ", \n", &save)) {
         std::string name(word);
         // glibc lists names with trailing slashes, so "UTF-8//" becomes "UTF-8" and can match a
         // table name.
         while (!name.empty() && name.back() == '/') {
            name.pop_back();
         }
         names.insert(Upper(name));
      }
   }
   // popen succeeds even when the shell finds no iconv command; only the exit status shows that.
   EXPECT_EQ(0, pclose(pipe));
   return names;
}

// The encodings the table marks supported.
const std::set<int>& DesignedSupported() {
   // Built on first use and then shared, as the lookup test asks for it again for every number.
   // The numbers that form long runs, 33 to 41 and 305 to 314, are added by loops.
   static const std::set<int> numbers = [] {
      std::set<int> s = {0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,
                         14,  15,  16,  17,  18,  19,  20,  22,  24,  27,  29,  56,  62,  103,
                         104, 106, 107, 133, 134, 144, 145, 146, 147, 157, 159, 170, 188, 191,
                         193, 231, 232, 233, 235, 253, 256, 257, 293, 316, 318, 319, 320, 321,
                         323};
      for (int n = 33; n <= 41; n++) {
         s.insert(n);
      }
      for (int n = 305; n <= 314; n++) {
         s.insert(n);
      }
      return s;
   }();
   return numbers;
}

// The table has 325 rows but 324 different numbers, because 13 occurs in two rows. 324 distinct
// values with a minimum of 0 and a maximum of 323 also prove that the numbering has no gaps.
TEST(Unicode, TableHasItsShape) {
   std::set<int> numbers;
   int rowsOf13 = 0;
   for (const UnicodeEncodingRow& row : unicodeEncodingTable) {
      numbers.insert(row.encoding);
      rowsOf13 += row.encoding == 13;
      EXPECT_EQ(DesignedSupported().count(row.encoding) == 1, row.supported)
         << row.names[row.preferredIndex];
   }
   EXPECT_EQ(324u, numbers.size());
   EXPECT_EQ(0, *numbers.begin());
   EXPECT_EQ(323, *numbers.rbegin());
   EXPECT_EQ(2, rowsOf13);
   // Checking three columns of one row catches values that have slipped into a neighbouring field.
   const UnicodeEncodingRow& ascii = unicodeEncodingTable[0];
   EXPECT_EQ(3, ascii.mibEnum);
   EXPECT_EQ(20127, ascii.windowsCodePage);
   EXPECT_EQ(7, ascii.encoding);
}

// Compares the lookup with what the iconv command reports, so the expected result follows the host
// instead of a fixed list.
TEST(Unicode, SupportedMeansThisHostsIconvHasIt) {
   std::set<std::string> iconvNames = IconvNames();
   // With an empty or badly split list, the loop would expect every encoding to be unsupported, so
   // the test stops here.
   ASSERT_GT(iconvNames.size(), 100u);
   int supported = 0;
   for (int n = 0; n <= 323; n++) {
      // This is the preferred name even where iconv knows the encoding only by an alias, hence the
      // search through all names below.
      const char* name = Unicode_EncodingEnumToName(n);
      // iconv may know it by any name of its row.
      bool inIconv = false;
      // The scan does not stop at the first match, so both rows of encoding 13 contribute their
      // names.
      for (const UnicodeEncodingRow& row : unicodeEncodingTable) {
         for (int i = 0; row.encoding == n && row.names[i] != nullptr; i++) {
            inIconv = inIconv || iconvNames.count(Upper(row.names[i])) == 1;
         }
      }
      bool designed = DesignedSupported().count(n) == 1;
      int found = UnicodeIANALookup(name);
      // Reported supported exactly when designed so and iconv lists one of
      // its names.
      EXPECT_EQ(designed && inIconv ? n : STRING_ENCODING_UNKNOWN, found) << name;
      if (found == n) {
         supported++;
         // Only a non-null result is required: in UTF-16, for example, these three bytes are not
         // the text "abc".
         char* text = Unicode_AllocWithLength("abc", 3, n);
         EXPECT_NE(nullptr, text) << name;
         free(text);
      } else if (designed) {
         // Designed but missing here: converting from it never panics.
         logged.clear();
         Log_SetOutputFunction(Collect);
         EXPECT_EQ(nullptr, Unicode_AllocWithLength("abc", 3, n)) << name;
         EXPECT_EQ(nullptr, Unicode_GetAllocBytes("abc", n)) << name;
         EXPECT_FALSE(Unicode_IsBufferValid("abc", 3, n)) << name;
         Log_SetOutputFunction(nullptr);
         // Three calls were made but one line is expected: Unicode_AllocWithLength reports the
         // failure, while the other two fail silently.
         ASSERT_EQ(1u, logged.size());
         EXPECT_EQ(std::string("Unicode_AllocWithLength: Couldn't convert invalid buffer [abc] "
                               "from ") +
                      name + " to Unicode.\n",
                   logged[0]);
      }
   }
   // The Unicode forms, ASCII, the ISO-8859 family, the Windows code pages
   // and a few more are there on every glibc.
   EXPECT_GE(supported, 40);
}

// The names take different routes through the lookup. "windows-20127" is read as code page 20127,
// which row 0 holds, giving 7. "WINDOWS1252" has no dash after the prefix, so it is matched by
// alias or by normalised name. "ASMO-708" and "ISO-8859-6" both lead to 13.
TEST(Unicode, LookupByCodePageAliasAndNormalisedName) {
   logged.clear();
   Log_SetOutputFunction(Collect);
   struct Case {
      const char* name;
      int encoding;
   } cases[] = {
      {"windows-1252", 35}, {"Windows-1252", 35}, {"cp1252", 35},     {"CP1252", 35},
      {"WINDOWS1252", 35},  {"windows-20127", 7}, {"US-ASCII", 7},    {"ANSI_X3.4-1968", 7},
      {"utf8", 0},          {"UTF-8", 0},         {"latin1", 8},      {"ISO_8859-15", 20},
      {"ASMO-708", 13},     {"ISO-8859-6", 13},   {"Shift_JIS", 27},  {"UTF-16LE", 1},
      {"EUC-JP", -2},       {"ISO-8859-16", -2},  {"SCSU", -2},       {"windows-99999", -2},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(c.encoding, UnicodeIANALookup(c.name)) << c.name;
      // The second call must agree with the first, now that a name that was found is in the cache.
      // For "windows-99999" it repeats the search and logs again.
      EXPECT_EQ(c.encoding, UnicodeIANALookup(c.name)) << c.name << " (cached)";
   }
   // Known but unsupported names are not reported; unknown ones are, every
   // time, as nothing is cached for them.
   EXPECT_EQ(2u, logged.size());
   EXPECT_EQ(-2, UnicodeIANALookup("x-no-such-set"));
   Log_SetOutputFunction(nullptr);
   // The third line comes from "x-no-such-set"; the first two are the two lookups of
   // "windows-99999".
   ASSERT_EQ(3u, logged.size());
   EXPECT_EQ("UnicodeIANALookup: Did not find an IANA match for encoding \"windows-99999\"\n",
             logged[0]);
   EXPECT_EQ("UnicodeIANALookup: Did not find an IANA match for encoding \"x-no-such-set\"\n",
             logged[2]);
}

// Rows that this host's iconv knows only by an alias (ucs-2, ucs-4, cp737,
// cp949), not by the preferred name: they are supported, keep their
// preferred name, and convert both ways under the alias.
TEST(Unicode, ARowIsSupportedUnderAnyOfItsNames) {
   // Each name is the preferred one of its row, so it must come back unchanged from the number.
   struct Case {
      const char* name;
      int encoding;
   } cases[] = {
       {"ISO-10646-UCS-2", 133},
       {"ISO-10646-UCS-4", 134},
       {"Windows-737", 257},
       {"windows-949-2000", 318},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(c.encoding, UnicodeIANALookup(c.name));
      EXPECT_STREQ(c.name, Unicode_EncodingEnumToName(c.encoding));
      size_t length = 0;
      // The length -1 takes the whole string. The byte count returned is passed on below, since
      // these encodings may put zero bytes inside the text.
      void* bytes = Unicode_GetAllocBytesWithLength("Ab", c.encoding, -1, &length);
      ASSERT_NE(nullptr, bytes);
      EXPECT_TRUE(Unicode_IsBufferValid(bytes, (ssize_t)length, c.encoding));
      char* text = Unicode_AllocWithLength(bytes, (ssize_t)length, c.encoding);
      ASSERT_NE(nullptr, text);
      // Going to bytes and back uses both converters, so a name that iconv accepts in one
      // direction only would fail here.
      EXPECT_STREQ("Ab", text);
      free(text);
      free(bytes);
   }
}

// Number 13 has two rows, and the first one in the table supplies the name.
TEST(Unicode, NamesOfNumbers) {
   EXPECT_STREQ("UTF-8", Unicode_EncodingEnumToName(0));
   EXPECT_STREQ("UTF-16LE", Unicode_EncodingEnumToName(1));
   EXPECT_STREQ("US-ASCII", Unicode_EncodingEnumToName(7));
   EXPECT_STREQ("ISO-8859-6", Unicode_EncodingEnumToName(13));
   EXPECT_STREQ("windows-1252", Unicode_EncodingEnumToName(35));
   EXPECT_STREQ("ibm-874", Unicode_EncodingEnumToName(323));
   // The current encoding: UTF-8 without the file-name variables.
   EXPECT_EQ(0, Unicode_GetCurrentEncoding());
   // -1 asks for the current encoding and resolves to 0 here; other numbers pass through
   // unchanged, as 35 does.
   EXPECT_EQ(0, Unicode_ResolveEncoding(-1));
   EXPECT_EQ(35, Unicode_ResolveEncoding(35));
   EXPECT_STREQ("UTF-8", Unicode_EncodingEnumToName(-1));
}

// 324 is one past the highest number in the table. The message is logged before the process ends,
// so both parts must appear in this order.
TEST(UnicodeDeathTest, UnknownEncodingNumberIsNotReached) {
   EXPECT_DEATH(Unicode_EncodingEnumToName(324),
                "Unicode_EncodingEnumToName: Unknown encoding 324.*NOT_REACHED");
}

// Decoding is lenient: at the first invalid or cut sequence it returns the text before it, not
// null.
TEST(Unicode, BuffersToStrings) {
   EXPECT_EQ(nullptr, Unicode_AllocWithLength(nullptr, 3, 0));
   // The bytes are std::string so that a case can hold zeros. With length -1 the text ends at a
   // zero as wide as the encoding's unit: in UTF-16LE "a\0b\0\0\0x\0" stops after b, and the
   // single zero bytes inside do not end it.
   struct Case {
      std::string bytes;
      ssize_t length;
      int encoding;
      const char* expected;
   } cases[] = {
      {"caf\xC3\xA9", -1, 0, "caf\xC3\xA9"},
      {"ab\xC3" "cd", -1, 0, "ab"},  // invalid input ends the text
      {"ab\xE2\x82", -1, 0, "ab"},   // so does a cut sequence
      {"abc", 2, 0, "ab"},
      {std::string("a\0b\0\0\0x\0", 8), -1, 1, "ab"},
      {std::string("\xE9\0\xAC\x20", 4), 4, 1, "\xC3\xA9\xE2\x82\xAC"},
      {std::string("\0a\0b", 4), 4, 2, "ab"},
      {std::string("a\0\0\0\0\0\0\0", 8), -1, 4, "a"},
      {"caf\xE9", -1, 8, "caf\xC3\xA9"},
      {"caf\xE9", -1, 7, "caf"},  // US-ASCII stops at the first high byte
      {"\x80", -1, 35, "\xE2\x82\xAC"},
   };
   for (const Case& c : cases) {
      char* text = Unicode_AllocWithLength(c.bytes.data(), c.length, c.encoding);
      ASSERT_NE(nullptr, text);
      EXPECT_STREQ(c.expected, text) << testing::PrintToString(c.bytes);
      Unicode_Free(text);
   }
}

// Encoding is strict, unlike decoding: one character without a form in the target encoding makes
// the whole result null.
TEST(Unicode, StringsToBuffers) {
   size_t length = 0;
   void* bytes = Unicode_GetAllocBytesWithLength("caf\xC3\xA9", 1, -1, &length);
   // The reported length leaves out the terminator. Four characters take 8 bytes, and reading 2
   // more shows the zero unit after them.
   EXPECT_EQ(Bytes("c\0a\0f\0\xE9\0\0\0", 10), Bytes(bytes, length + 2));
   free(bytes);
   bytes = Unicode_GetAllocBytesWithLength("caf\xC3\xA9", 8, -1, &length);
   EXPECT_EQ("caf\xE9", Bytes(bytes, length));
   free(bytes);
   // The input length counts bytes of the UTF-8 string: 3 cuts before the two-byte é.
   bytes = Unicode_GetAllocBytesWithLength("caf\xC3\xA9", 0, 3, &length);
   EXPECT_STREQ("caf", (const char*)bytes);
   EXPECT_EQ(3u, length);
   free(bytes);

   EXPECT_EQ(nullptr, Unicode_GetAllocBytes(nullptr, 0));
   // A null string counts as convertible although Unicode_GetAllocBytes returns null for it, so a
   // null result alone does not tell failure from null input.
   EXPECT_TRUE(Unicode_CanGetBytes(nullptr, 7));
   EXPECT_EQ(nullptr, Unicode_GetAllocBytes("caf\xC3\xA9", 7));
   EXPECT_FALSE(Unicode_CanGetBytes("caf\xC3\xA9", 7));
   EXPECT_TRUE(Unicode_CanGetBytes("cafe", 7));
   EXPECT_EQ(nullptr, Unicode_GetAllocBytes("\xE2\x82\xAC", 8));  // no euro sign in Latin-1
   EXPECT_TRUE(Unicode_CanGetBytes("\xE2\x82\xAC", 35));
   // Bytes that are not UTF-8 have no UTF-8 form.
   EXPECT_EQ(nullptr, Unicode_GetAllocBytes("ab\xFF", 0));
   // ED A0 80 would encode the surrogate U+D800, which UTF-8 does not allow.
   EXPECT_FALSE(Unicode_CanGetBytes("\xED\xA0\x80", 0));
}

// The same kind of invalid string gives null for UTF-8 above, but is fatal when the target is
// UTF-16.
TEST(UnicodeDeathTest, InvalidStringToUtf16IsFatal) {
   EXPECT_DEATH(Unicode_GetAllocBytes("a\xFF", 1), "MEM_ALLOC .*unicodeConvert");
}

// A count of -1 means up to the null entry, and the resulting list then ends with null too.
TEST(Unicode, Lists) {
   char a[] = "a";
   char e[] = "\xE9";
   char* latin1[] = {a, e, nullptr};
   char** list = Unicode_AllocList(latin1, -1, 8);
   EXPECT_STREQ("a", list[0]);
   EXPECT_STREQ("\xC3\xA9", list[1]);
   EXPECT_EQ(nullptr, list[2]);
   char** back = Unicode_GetAllocList(list, -1, 8);
   ASSERT_NE(nullptr, back);
   EXPECT_STREQ("\xE9", back[1]);
   EXPECT_EQ(nullptr, back[2]);
   Unicode_FreeList(back, -1);
   // One string that cannot be converted makes the whole list null, even though "a" alone would
   // fit.
   EXPECT_EQ(nullptr, Unicode_GetAllocList(list, 2, 7));  // é is not ASCII
   Unicode_FreeList(list, -1);

   // The explicit count takes only the first of the two strings; the same count goes to
   // Unicode_FreeList.
   list = Unicode_AllocList(latin1, 1, 8);
   EXPECT_STREQ("a", list[0]);
   Unicode_FreeList(list, 1);
   Unicode_FreeList(nullptr, -1);
}

TEST(Unicode, ValidityLengthsAndEscapes) {
   EXPECT_TRUE(Unicode_IsBufferValid(nullptr, -1, 0));
   EXPECT_TRUE(Unicode_IsBufferValid("abc", -1, 7));
   EXPECT_FALSE(Unicode_IsBufferValid("ab\xC3\xA9", -1, 7));
   // Only the first two bytes are examined, so the é behind them does not matter.
   EXPECT_TRUE(Unicode_IsBufferValid("ab\xC3\xA9", 2, 7));
   EXPECT_TRUE(Unicode_IsBufferValid("ab\xC3\xA9", -1, 0));
   EXPECT_FALSE(Unicode_IsBufferValid("ab\xC3", -1, 0));
   EXPECT_FALSE(Unicode_IsBufferValid("\xA5", -1, 10));  // a hole in ISO-8859-3
   EXPECT_TRUE(Unicode_IsBufferValid("\xE9", -1, 8));

   // The length is in bytes without the terminator: two UTF-16 units make 4, and one four-byte
   // unit in the next case also makes 4.
   EXPECT_EQ(4, Unicode_LengthInBytes("a\0b\0\0\0", 1));
   EXPECT_EQ(4, Unicode_LengthInBytes("a\0\0\0\0\0\0\0", 6));
   EXPECT_EQ(3, Unicode_LengthInBytes("abc", 0));
   const utf16_t units[] = {0x61, 0xD83D, 0xDE00, 0};
   // Units are counted, not code points: the surrogate pair adds 2 to the one for 0x61.
   EXPECT_EQ(3, Unicode_UTF16Strlen(units));

   // The backslash is escaped too, so a literal one cannot be taken for the start of an escape.
   // Bytes above 0x7E are escaped even when they form valid UTF-8.
   char* escaped = Unicode_EscapeBuffer("a\\b\x01\x7F\xC3\xA9~", -1, 0);
   EXPECT_STREQ("a\\x5Cb\\x01\\x7F\\xC3\\xA9~", escaped);
   free(escaped);
   // Escaping works byte by byte, so the zero half of each UTF-16 unit shows as \x00, while the
   // terminator is left out.
   escaped = Unicode_EscapeBuffer("a\0b\0\0\0", -1, 1);
   EXPECT_STREQ("a\\x00b\\x00", escaped);
   free(escaped);
}

TEST(Unicode, SubstringsAndReplacement) {
   // The four characters take 1, 2, 3 and 4 bytes, so mixing up byte and code-point indexes would
   // show in the results.
   const char* text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // aé€😀
   // The cases cover the clamping: a start of 5 or -1 in "abc" means its end and gives "", -1 as
   // length takes the rest, and 0x7FFFFFFF must not overflow when added to the start.
   struct Case {
      const char* str;
      int start;
      int length;
      const char* expected;
   } cases[] = {
      {"abc", 5, 1, ""},  {"abc", 1, -1, "bc"}, {"abc", -1, 2, ""},  {"abc", 0, 99, "abc"},
      {"abc", 3, -1, ""}, {"abc", 1, 0, ""},    {text, 1, 2, "\xC3\xA9\xE2\x82\xAC"},
      {text, 3, -1, "\xF0\x9F\x98\x80"},        {"abc", 1, 0x7FFFFFFF, "bc"},
   };
   for (const Case& c : cases) {
      char* sub = Unicode_Substr(c.str, c.start, c.length);
      EXPECT_STREQ(c.expected, sub) << c.str << " " << c.start << " " << c.length;
      free(sub);
   }
   EXPECT_EQ(4, Unicode_LengthInCodePoints(text));

   // Code points 1 to 3, "ell", give way to the first two of the source, "éX".
   char* replaced = Unicode_ReplaceRange("hello", 1, 3, "\xC3\xA9XY", 0, 2);
   EXPECT_STREQ("h\xC3\xA9Xo", replaced);
   free(replaced);
   // Start 5 with length 0 is an empty range at the end, so the text is appended.
   replaced = Unicode_ReplaceRange("hello", 5, 0, "!", 0, -1);
   EXPECT_STREQ("hello!", replaced);
   free(replaced);
   replaced = Unicode_ReplaceRange("hello", 2, -1, "", 0, -1);
   EXPECT_STREQ("he", replaced);
   free(replaced);

   char* joined = Unicode_Join("a", "\xC3\xA9", "", "b", (const char*)nullptr);
   EXPECT_STREQ("a\xC3\xA9" "b", joined);
   free(joined);
   // The null first argument ends the list at once; the "a" after it is not read.
   EXPECT_EQ(nullptr, Unicode_Join(nullptr, "a", (const char*)nullptr));
   char* formatted = Unicode_Format("%d-%s", 7, "\xC3\xA9");
   EXPECT_STREQ("7-\xC3\xA9", formatted);
   free(formatted);
}

TEST(Unicode, CompareRanges) {
   // The two Cherokee letters are U+13A0 and U+AB70. Neither is folded, so the lower number gives
   // -1 even with ignoreCase. In the last case both pairs begin with D800, and the low surrogates
   // DC00 and DC01 decide.
   struct Case {
      const char* a;
      const char* b;
      bool ignoreCase;
      int expected;
   } cases[] = {
      {"A", "a", true, 0},
      {"A", "a", false, -1},
      {"a", "b", false, -1},
      {"b", "a", false, 1},
      {"ab", "a", false, 1},
      {"a", "ab", false, -1},
      {"", "", false, 0},
      {"\xC2\xB5", "\xCE\xBC", true, 0},                    // micro sign and mu
      {"\xCF\x82", "\xCF\x83", true, 0},                    // final sigma
      {"K", "\xE2\x84\xAA", true, 0},                       // Kelvin sign
      {"\xEF\xBC\xA1", "\xEF\xBD\x81", true, 0},            // fullwidth A and a
      {"\xE1\x8E\xA0", "\xEA\xAD\xB0", true, -1},           // Cherokee: not folded here
      // A surrogate pair counts as its code point: U+10000 after U+FF21.
      {"\xF0\x90\x80\x80", "\xEF\xBC\xA1", false, 1},
      {"\xEF\xBC\xA1", "\xF0\x90\x80\x80", false, -1},
      {"\xF0\x90\x80\x80", "\xF0\x90\x80\x81", false, -1},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(c.expected, Unicode_CompareRange(c.a, 0, -1, c.b, 0, -1, c.ignoreCase))
         << c.a << " " << c.b;
   }
   EXPECT_EQ(0, Unicode_CompareRange("xAy", 1, 1, "a", 0, -1, true));
   EXPECT_EQ(0, Unicode_CompareRange("x\xC3\xA9y", 1, 1, "\xC3\x89", 0, 1, true));
   // Start 1 leaves "bc", which is greater than "abc" at the first unit.
   EXPECT_EQ(1, Unicode_CompareRange("abc", 1, -1, "abc", 0, -1, false));
}

TEST(Unicode, FindInRanges) {
   const char* text = "a\xC3\xA9\xE2\x82\xAC\xC3\xA9";  // aé€é
   // The results are code-point indexes in the whole string: the last é of "aé€é" is 3, though its
   // byte offset is 6. A match must lie entirely in the range, so range 1, 4 of "abcabc" finds no
   // "abc": the one at 3 would end at 6, past the range's end at 5. Start 7 in "abc" is clamped to
   // 3.
   struct Case {
      const char* str;
      int start;
      int length;
      const char* find;
      int findStart;
      int findLength;
      int first;
      int last;
   } cases[] = {
      {"abcabc", 0, -1, "bc", 0, -1, 1, 4},
      {"abcabc", 2, -1, "", 0, -1, 2, 2},  // empty: the range start, both ways
      {"abcabc", 0, 3, "abc", 0, -1, 0, 0},
      {"abcabc", 1, 4, "abc", 0, -1, -1, -1},
      {"abcabc", 1, 1, "abc", 0, -1, -1, -1},  // range shorter than the text sought
      {"abcabc", 0, -1, "xbcx", 1, 2, 1, 4},
      {"abcabc", 0, -1, "x", 0, -1, -1, -1},
      {text, 0, -1, "\xC3\xA9", 0, -1, 1, 3},
      {text, 2, -1, "\xC3\xA9", 0, -1, 3, 3},
      {"abc", 7, -1, "", 0, -1, 3, 3},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(c.first, Unicode_FindSubstrInRange(c.str, c.start, c.length, c.find,
                                                    c.findStart, c.findLength))
         << c.str << " " << c.find;
      EXPECT_EQ(c.last, Unicode_FindLastSubstrInRange(c.str, c.start, c.length, c.find,
                                                      c.findStart, c.findLength))
         << c.str << " " << c.find;
   }
}

// An invalid string sought is refused like an invalid string searched, under the name of the
// operation called.
TEST(UnicodeDeathTest, RangeOperationsRefuseInvalidUtf8) {
   EXPECT_DEATH(Unicode_Substr("a\xFF", 0, 1), "Unicode_Substr: invalid UTF8 string @ ");
   EXPECT_DEATH(Unicode_FindSubstrInRange("abc", 0, -1, "\xC0\x80", 0, -1),
                "Unicode_FindSubstrInRange: invalid UTF8 string @ ");
   EXPECT_DEATH(Unicode_FindLastSubstrInRange("\x80", 0, -1, "a", 0, -1),
                "Unicode_FindLastSubstrInRange: invalid UTF8 string @ ");
   // The expected name is the one Utf16OrPanic prints, so the encoded surrogate has to pass the
   // count in Unicode_Substr and be refused only by the conversion to UTF-16.
   EXPECT_DEATH(Unicode_CompareRange("\xED\xA0\x80", 0, -1, "a", 0, -1, false),
                "Unicode_CompareRange: invalid UTF8 string @ ");
}

TEST(Unicode, CaseFoldingIsTheSimpleFoldingOfItsBlocks) {
   // These are the high bytes of the units that get folded. A unit in another block must come back
   // unchanged, even where ICU would fold it: U+13A0 is in block 0x13, hence the Cherokee case
   // above.
   const std::set<int> blocks = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x10,
                                 0x1E, 0x1F, 0x21, 0x24, 0x2C, 0xFF};
   // The counter is wider than 16 bits because a utf16_t could not pass 0xFFFF and the loop would
   // not end.
   for (uint32_t unit = 0; unit <= 0xFFFF; unit++) {
      uint32_t expected = blocks.count((int)(unit >> 8)) == 1
                             ? (uint32_t)u_foldCase((UChar32)unit, U_FOLD_CASE_DEFAULT)
                             : unit;
      ASSERT_EQ(expected, UnicodeFoldCase((utf16_t)unit)) << std::hex << unit;
   }
   EXPECT_EQ(0x61, UnicodeFoldCase(0x41));
   EXPECT_EQ(0x3BC, UnicodeFoldCase(0xB5));
   EXPECT_EQ(0x3C3, UnicodeFoldCase(0x3C2));
   EXPECT_EQ(0x6B, UnicodeFoldCase(0x212A));
}

// Eight threads share the name cache, the converter probe and the stored current encoding, and
// must all get the same answers.
TEST(Unicode, ConcurrentLookupsAgree) {
   std::vector<std::thread> threads;
   // The vector has its full size before the first thread starts, so the slots do not move and
   // each thread writes only its own.
   std::vector<int> results(8, -3);
   for (int t = 0; t < 8; t++) {
      // t is captured by value, as the loop changes it while the threads run.
      threads.emplace_back([t, &results] {
         int sum = 0;
         for (int i = 0; i < 50; i++) {
            sum += UnicodeIANALookup(i % 2 == 0 ? "latin1" : "cp1252");
            sum += Unicode_GetCurrentEncoding();
            char* text = Unicode_AllocWithLength("\xE9", 1, 8);
            sum += (int)strlen(text);
            free(text);
         }
         results[t] = sum;
      });
   }
   // Joining comes before reading: it makes the threads' writes to results visible here.
   for (auto& thread : threads) {
      thread.join();
   }
   for (int result : results) {
      // 25 lookups give 8 and 25 give 35, the current encoding adds 0, and the byte E9 becomes two
      // UTF-8 bytes 50 times: 200 + 875 + 100 = 1175.
      EXPECT_EQ(25 * 8 + 25 * 35 + 50 * 2, result);
   }
}

}  // namespace
