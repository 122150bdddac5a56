/*
 * Drives the dictionary through its C interface and checks values, stored state and messages
 * together. Entries start as text, from a file or from "name=value" lines, and a typed getter
 * converts that text and leaves the entry typed, so the order of reads and sets matters in several
 * tests. Conversion and load failures go to the calling thread's pending messages, which
 * TakeThreadMessages returns and empties; a test therefore takes them right after the call it
 * examines. Merge and log output is caught with BaseLogCapture instead. The last test covers the
 * numeric locale query, which depends on environment variables and on the process still running in
 * "C".
 */
#include "lib/dict/dictionary.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

#include "lib/dict/locale.h"
#include "lib/misc/msg.h"
#include "testing/baseLogCapture.h"
#include "testing/tempDir.h"
#include "testing/threadMessages.h"

namespace {

using TrevaloTesting::TakeThreadMessages;

TEST(Dictionary, TypedReadsOfTextEntries) {
   TrevaloTesting::TempDir dir;
   std::string path = dir / "prefs";
   std::ofstream(path) << "# settings\n"
                          "yesValue = \"yes\"\n"
                          "maybeValue = maybe\n"
                          "hexValue = \"0x10\"\n"
                          "bigValue = \"4294967295\"\n"
                          "MixedCase = \"one\"  # trailing comment\n"
                          "escaped = \"a|22b\"\n"
                          ".encoding = \"UTF-8\"\n";
   Dictionary* dict = Dictionary_Create();
   ASSERT_TRUE(Dictionary_LoadDefault(dict, path.c_str()));
   // The file assigns seven names, but ".encoding" describes the file's text and is not counted as
   // an entry.
   EXPECT_EQ(6, Dictionary_NumEntries(dict));

   bool no = false;
   // The default goes in by address and the result is a pointer to the value, so it has to be cast
   // to the type asked for and dereferenced.
   EXPECT_TRUE(*(bool*)Dictionary_Get(dict, &no, DICT_BOOL, "yesValue"));
   EXPECT_FALSE(*(bool*)Dictionary_Get(dict, &no, DICT_BOOL, "maybeValue"));
   EXPECT_EQ("Value \"maybe\" for variable \"maybeValue\" is not a valid boolean value. Using "
             "value \"FALSE\".\n",
             TakeThreadMessages());
   int32_t zero = 0;
   EXPECT_EQ(16, *(int32_t*)Dictionary_Get(dict, &zero, DICT_LONG, "hexValue"));
   // 4294967295 is 0xFFFFFFFF; kept in 32 bits and read as signed, that pattern is -1.
   EXPECT_EQ(-1, *(int32_t*)Dictionary_Get(dict, &zero, DICT_LONG, "bigValue"));

   const char* none = nullptr;
   // For DICT_STRING the value is itself a char*, so both the default and the result are one
   // pointer level deeper. The name is found whatever its case, and the text ends at the closing
   // quote, without the comment after it.
   EXPECT_STREQ("one", *(char**)Dictionary_Get(dict, &none, DICT_STRING, "mixedcase"));
   // In the file "|" followed by two hex digits stands for one character: |22 is the double quote,
   // which could not appear bare inside a quoted value.
   EXPECT_STREQ("a\"b", *(char**)Dictionary_Get(dict, &none, DICT_STRING, "escaped"));

   // A getter on a missing name stores its default as a default entry.
   EXPECT_TRUE(Dictionary_IsDefault(dict, "absent"));
   int32_t seven = 7;
   EXPECT_EQ(7, *(int32_t*)Dictionary_Get(dict, &seven, DICT_LONG, "absent"));
   // Being defined and being a default are separate: the entry stored by the getter exists, yet
   // still counts as a default until Dictionary_Set gives it a value.
   EXPECT_TRUE(Dictionary_IsDefined(dict, "ABSENT"));
   EXPECT_TRUE(Dictionary_IsDefault(dict, "absent"));
   int32_t eight = 8;
   Dictionary_Set(dict, &eight, DICT_LONG, "Absent");
   EXPECT_FALSE(Dictionary_IsDefault(dict, "absent"));
   // The default passed is 7, so reading 8 shows that the stored value wins.
   EXPECT_EQ(8, *(int32_t*)Dictionary_Get(dict, &seven, DICT_LONG, "absent"));
   Dictionary_Free(dict);
}

TEST(Dictionary, LoadFailuresLeaveMessages) {
   TrevaloTesting::TempDir dir;
   std::string path = dir / "broken";
   std::ofstream(path) << "a = \"1\"\nb = \"unterminated\n";
   Dictionary* dict = Dictionary_Create();
   EXPECT_FALSE(Dictionary_LoadDefault(dict, path.c_str()));
   EXPECT_EQ("File \"" + path + "\" line 2: Syntax error.\n", TakeThreadMessages());

   std::ofstream(path) << "a = \"1\"\nA = \"2\"\n";
   EXPECT_FALSE(Dictionary_LoadDefault(dict, path.c_str()));
   EXPECT_EQ("File \"" + path + "\" line 2: Variable \"A\" is already defined.\n",
             TakeThreadMessages());
   EXPECT_EQ(1, Dictionary_NumEntries(dict));  // what was read stays

   EXPECT_FALSE(Dictionary_LoadDefault(dict, (dir / "missing").c_str()));
   EXPECT_NE(std::string::npos, TakeThreadMessages().find("Cannot open file"));
   Dictionary_Free(dict);
}

TEST(Dictionary, ParseBoolTable) {
   // The number is the expected truth value, with -1 for a text that is not a boolean. An empty
   // text counts as true.
   const std::pair<const char*, int> cases[] = {
      {"", 1}, {"TRUE", 1}, {"t", 1}, {"Yes", 1}, {"y", 1}, {"on", 1}, {"1", 1},
      {"false", 0}, {"F", 0}, {"no", 0}, {"n", 0}, {"OFF", 0}, {"0", 0}, {"maybe", -1},
   };
   for (const auto& [text, expected] : cases) {
      bool invalid = false;
      bool value = Dictionary_ParseBool(text, &invalid);
      EXPECT_EQ(expected, invalid ? -1 : (int)value) << text;
   }
}

// The text form of every entry, in order, as Dictionary_Iterate gives it.
std::vector<std::string> Listed(Dictionary* dict, bool includeDefaults) {
   std::vector<std::string> out;
   // The callback is a plain function pointer, so the lambda cannot capture; the vector travels
   // through the data argument.
   Dictionary_Iterate(
      dict,
      [](const char* name, const char* text, int index, void* data) {
         auto* list = (std::vector<std::string>*)data;
         // The index must match the number of entries collected so far: it starts at 0 and has no
         // gaps, also when default entries are left out.
         EXPECT_EQ((int)list->size(), index);
         // An entry may have no text at all, as a string whose value is null; building a
         // std::string from that pointer would be undefined.
         list->push_back(std::string(name) + "=" + (text != nullptr ? text : "<none>"));
         return 0;
      },
      &out, includeDefaults);
   return out;
}

TEST(Dictionary, IntegerRangeTable) {
   // The limit is what 32 bits can hold, not what strtoul can: 5000000000 fits a 64-bit long but
   // exceeds 4294967295, while the 23 nines overflow even 64 bits. Both end with the default 7 and
   // the same kind of message.
   const struct {
      const char* text;
      int32_t expected;
      const char* message;  // start of the message, or empty
   } cases[] = {
      {"0x10", 16, ""},
      {"010", 8, ""},
      {"4294967295", -1, ""},  // the 32-bit pattern through strtoul
      {"-2147483648", INT32_MIN, ""},
      {"5000000000", 7, "Value \"5000000000\" for variable \"n\" is too large. Using value \"7\""},
      {"99999999999999999999999", 7, "Value \"99999999999999999999999\" for variable \"n\" is too large"},
      {"12abc", 7, "Value \"12abc\" for variable \"n\" is not a valid integer value. Using value \"7\""},
   };
   for (const auto& c : cases) {
      // Each case needs a new dictionary, because Dictionary_AddLine refuses a name that is
      // already defined.
      Dictionary* dict = Dictionary_Create();
      ASSERT_TRUE(Dictionary_AddLine(dict, (std::string("n=") + c.text).c_str()));
      int32_t seven = 7;
      EXPECT_EQ(c.expected, *(int32_t*)Dictionary_Get(dict, &seven, DICT_LONG, "n")) << c.text;
      // rfind with position 0 can match only at the start, so the table may hold just the
      // beginning of a message.
      EXPECT_EQ(0u, TakeThreadMessages().rfind(c.message, 0)) << c.text;
      Dictionary_Free(dict);
   }
}

// As strtol, strtod and strtoull read them, an empty text is 0 and only
// characters left over make a number invalid.
TEST(Dictionary, EmptyNumbersAreZero) {
   Dictionary* dict = Dictionary_Create();
   for (const char* line : {"i=", "d=", "l=", "bad=x"}) {
      ASSERT_TRUE(Dictionary_AddLine(dict, line));
   }
   // Drops whatever is pending, so that the check below sees only what the getters add.
   TakeThreadMessages();
   // The defaults differ from 0, so a result of 0 can only come from the empty text.
   int32_t seven = 7;
   double half = 0.5;
   int64_t eight = 8;
   EXPECT_EQ(0, *(int32_t*)Dictionary_Get(dict, &seven, DICT_LONG, "i"));
   EXPECT_EQ(0.0, *(double*)Dictionary_Get(dict, &half, DICT_DOUBLE, "d"));
   EXPECT_EQ(0, *(int64_t*)Dictionary_Get(dict, &eight, DICT_INT64, "l"));
   EXPECT_EQ("", TakeThreadMessages());
   EXPECT_EQ(8, *(int64_t*)Dictionary_Get(dict, &eight, DICT_INT64, "bad"));
   EXPECT_EQ("Value \"x\" for variable \"bad\" is not a valid integer value. Using value \"8\".\n",
             TakeThreadMessages());
   Dictionary_Free(dict);
}

// A typed value set over an untyped entry replaces its text: whatever that
// text was worth, nothing is said about it.
TEST(Dictionary, SettingOverAnInvalidTextSaysNothing) {
   Dictionary* dict = Dictionary_Create();
   Dictionary* source = Dictionary_Create();
   for (const char* line : {"n=abc", "f=zz", "m=junk"}) {
      ASSERT_TRUE(Dictionary_AddLine(dict, line));
   }
   TakeThreadMessages();
   int32_t five = 5;
   Dictionary_Set(dict, &five, DICT_LONG, "n");
   double ratio = 1.5;
   Dictionary_Set(dict, &ratio, DICT_DOUBLE, "f");
   // 2^40 does not fit in 32 bits, so a value cut down on its way through the merge would be
   // noticed.
   int64_t big = 1LL << 40;
   Dictionary_Set(source, &big, DICT_INT64, "m");
   // Merging writes a typed value over the untyped "junk", the same situation as the two direct
   // sets above.
   Dictionary_Merge(dict, source);
   EXPECT_EQ("", TakeThreadMessages());
   int32_t zero = 0;
   double none = 0;
   int64_t nothing = 0;
   EXPECT_EQ(5, *(int32_t*)Dictionary_Get(dict, &zero, DICT_LONG, "n"));
   EXPECT_EQ(1.5, *(double*)Dictionary_Get(dict, &none, DICT_DOUBLE, "f"));
   EXPECT_EQ(big, *(int64_t*)Dictionary_Get(dict, &nothing, DICT_INT64, "m"));
   EXPECT_TRUE(Dictionary_IsModified(dict));
   Dictionary_Free(source);
   Dictionary_Free(dict);
}

TEST(Dictionary, EnumAndStringForms) {
   Dictionary* dict = Dictionary_Create();
   // The list ends with a null pointer, since no count is passed to Dictionary_GetEnum.
   static const char* const choices[] = {"a", "b", nullptr};
   ASSERT_TRUE(Dictionary_AddLine(dict, "pick=B"));
   ASSERT_TRUE(Dictionary_AddLine(dict, "empty="));
   ASSERT_TRUE(Dictionary_AddLine(dict, "odd=zz"));
   // This compares pointers: "B" matches without regard to case, and the result is the list's own
   // element, not the entry's text.
   EXPECT_EQ(choices[1], Dictionary_GetEnum(dict, "a", choices, "PICK"));
   // An empty text selects the default silently, unlike "zz" below, which is reported.
   EXPECT_STREQ("a", Dictionary_GetEnum(dict, "a", choices, "empty"));
   EXPECT_EQ("", TakeThreadMessages());
   EXPECT_STREQ("a", Dictionary_GetEnum(dict, "a", choices, "odd"));
   EXPECT_EQ("Value \"zz\" for variable \"odd\" is not a valid value. Using value \"a\".\n",
             TakeThreadMessages());
   // With a null default there is no value to fall back on, so the result is null and the message
   // lacks its "Using value" part.
   EXPECT_EQ(nullptr, Dictionary_GetEnum(dict, nullptr, choices, "odd"));
   EXPECT_EQ("Value \"zz\" for variable \"odd\" is not a valid value.\n", TakeThreadMessages());

   // Text forms of each type.
   bool yes = true;
   double half = 0.5;
   int32_t dontCare = -1;
   int64_t big = INT64_C(1) << 40;
   Dictionary_Set(dict, &yes, DICT_BOOL, "b");
   Dictionary_Set(dict, &half, DICT_DOUBLE, "d");
   Dictionary_Set(dict, &dontCare, DICT_TRISTATE, "t");
   Dictionary_Set(dict, &big, DICT_INT64, "i");
   EXPECT_STREQ("true", Dictionary_GetAsString(dict, "b"));
   EXPECT_STREQ("0.5", Dictionary_GetAsString(dict, "d"));
   EXPECT_STREQ("default", Dictionary_GetAsString(dict, "t"));
   EXPECT_STREQ("1099511627776", Dictionary_GetAsString(dict, "i"));
   EXPECT_EQ(nullptr, Dictionary_GetAsString(dict, "missing"));

   // A text set on a typed entry is read with the entry's type.
   const char* no = "no";
   // "no" is converted to the boolean the entry already holds, so it reads back as "false" and not
   // as "no".
   Dictionary_Set(dict, &no, DICT_ANY, "b");
   EXPECT_STREQ("false", Dictionary_GetAsString(dict, "b"));
   Dictionary_Free(dict);
}

TEST(Dictionary, LinesUnsetAndPrefixes) {
   Dictionary* dict = Dictionary_Create();
   EXPECT_TRUE(Dictionary_AddLine(dict, "net.a=1"));
   EXPECT_TRUE(Dictionary_AddLine(dict, "Net.b = 2"));  // name "Net.b ", value " 2"
   EXPECT_TRUE(Dictionary_AddLine(dict, "other"));
   EXPECT_FALSE(Dictionary_AddLine(dict, "NET.A=3"));
   EXPECT_EQ("Variable \"NET.A\" is already defined.\n", TakeThreadMessages());
   EXPECT_TRUE(Dictionary_ReplaceLine(dict, "NET.A=3"));
   EXPECT_STREQ("3", Dictionary_GetAsString(dict, "net.a"));
   EXPECT_STREQ(" 2", Dictionary_GetAsString(dict, "Net.b "));
   EXPECT_STREQ("", Dictionary_GetAsString(dict, "other"));

   // Setting by prefix is case-sensitive and skips entries of other types.
   int32_t zero = 0;
   // This read gives net.a the integer type, which is why the boolean set by prefix below passes
   // over it. net.c is never read first, so it is still untyped and takes the value.
   EXPECT_EQ(3, *(int32_t*)Dictionary_Get(dict, &zero, DICT_LONG, "net.a"));
   EXPECT_TRUE(Dictionary_AddLine(dict, "net.c=x"));
   bool on = true;
   Dictionary_SetAllWithPrefix(dict, "net.", DICT_BOOL, &on);
   EXPECT_STREQ("3", Dictionary_GetAsString(dict, "net.a"));
   EXPECT_STREQ("true", Dictionary_GetAsString(dict, "net.c"));
   EXPECT_STREQ(" 2", Dictionary_GetAsString(dict, "Net.b "));

   // Unlike setting, unsetting by prefix ignores case: net.a, "Net.b " and net.c go, and only
   // "other" remains.
   Dictionary_UnsetWithPrefix(dict, "NET.");
   EXPECT_EQ(1, Dictionary_NumEntries(dict));
   Dictionary_UnsetFormatted(dict, "%s", "OTHER");
   EXPECT_EQ(0, Dictionary_NumEntries(dict));
   EXPECT_FALSE(Dictionary_IsDefined(dict, "other"));

   // Formatted forms build the name first.
   Dictionary_SetFormatted(dict, &on, DICT_BOOL, "disk%d.present", 2);
   EXPECT_TRUE(Dictionary_GetBoolFormatted(dict, false, 0, "DISK%d.present", 2));
   char* text = Dictionary_GetStringFormatted(dict, "dflt", 0, "disk%d.name", 3);
   EXPECT_STREQ("dflt", text);
   // The formatted string getter hands out a text that the caller owns, even when it is the
   // default.
   free(text);
   EXPECT_TRUE(Dictionary_IsDefault(dict, "disk3.name"));
   Dictionary_Free(dict);
}

TEST(Dictionary, MergeExportAndIterate) {
   Dictionary* source = Dictionary_Create();
   Dictionary* dest = Dictionary_Create();
   int32_t five = 5;
   bool yes = true;
   ASSERT_TRUE(Dictionary_AddLine(dest, "count=7"));
   ASSERT_TRUE(Dictionary_AddLine(dest, "flag=1"));
   int32_t zero = 0;
   Dictionary_Get(dest, &zero, DICT_LONG, "flag");  // typed otherwise than the source
   Dictionary_Set(source, &five, DICT_LONG, "COUNT");
   Dictionary_Set(source, &yes, DICT_BOOL, "flag");
   ASSERT_TRUE(Dictionary_AddLine(source, "fresh=new"));
   {
      // Captures the log for the merge alone; the mismatch is reported there and the destination
      // keeps its own value.
      TrevaloTesting::BaseLogCapture log;
      Dictionary_Merge(dest, source);
      EXPECT_TRUE(log.Contains("type mismatch updating flag -- not changing"));
   }
   EXPECT_EQ(5, *(int32_t*)Dictionary_Get(dest, &zero, DICT_LONG, "count"));
   EXPECT_STREQ("1", Dictionary_GetAsString(dest, "flag"));
   EXPECT_STREQ("new", Dictionary_GetAsString(dest, "fresh"));

   // A getter's default is listed only when asked, and not exported.
   const char* dflt = "d";
   Dictionary_Get(dest, &dflt, DICT_STRING, "fromDefault");
   EXPECT_EQ((std::vector<std::string>{"count=5", "flag=1", "fresh=new"}), Listed(dest, false));
   EXPECT_EQ((std::vector<std::string>{"count=5", "flag=1", "fresh=new", "fromDefault=d"}),
             Listed(dest, true));

   char* packed = nullptr;
   size_t size = 0;
   Dictionary_Export(dest, &packed, &size);
   // Each entry is its name, a NUL, a zero byte, then its text and a NUL. The literal is split
   // before "5" and "1" because "\05" would be read as a single octal escape.
   static const char modified[] = "count\0\0" "5\0flag\0\0" "1\0fresh\0\0new";
   const std::string expected(modified, sizeof modified);  // with the last NUL
   EXPECT_EQ(expected, std::string(packed, size));
   free(packed);
   const char* none = nullptr;
   Dictionary_Get(dest, &none, DICT_STRING, "nothing");
   Dictionary_ExportAll(dest, &packed, &size);
   static const char defaults[] = "fromDefault\0\0d\0nothing\0\1";
   // A null value is packed as a 1 byte after the name, with no text following, so the literal's
   // implicit NUL must be left out here.
   EXPECT_EQ(expected + std::string(defaults, sizeof defaults - 1), std::string(packed, size));
   free(packed);

   Dictionary* empty = Dictionary_Create();
   // Starts as a non-null pointer, so finding null afterwards proves that the export wrote it.
   packed = (char*)&size;
   Dictionary_Export(empty, &packed, &size);
   EXPECT_EQ(nullptr, packed);
   EXPECT_EQ(0u, size);
   Dictionary_Free(empty);
   Dictionary_Free(source);
   Dictionary_Free(dest);
}

TEST(Dictionary, LogHidesSecrets) {
   Dictionary* dict = Dictionary_Create();
   for (const char* line : {"dataFileKey=k1", "ancestorDataFileKeys=k2", "annotation=note",
                            "disk.key=k3", "ui.Password=hunter2", "shown=visible"}) {
      ASSERT_TRUE(Dictionary_AddLine(dict, line));
   }
   int32_t zero = 0;
   // Stores an entry that is only a default, which the log must leave out.
   Dictionary_Get(dict, &zero, DICT_LONG, "defaultOnly");
   TrevaloTesting::BaseLogCapture log;
   Dictionary_Log(dict);
   std::string all;
   for (const std::string& line : log.Lines()) all += line;
   // Looks for each value where the log prints it, directly after "= ".
   for (const char* secret : {"k1", "k2", "note", "k3", "hunter2"}) {
      EXPECT_EQ(std::string::npos, all.find(std::string("= ") + secret)) << secret;
   }
   EXPECT_NE(std::string::npos, all.find("DICT               dataFileKey = <not printed>"));
   EXPECT_NE(std::string::npos, all.find("DICT                     shown = visible"));
   EXPECT_EQ(std::string::npos, all.find("defaultOnly"));
   Dictionary_Free(dict);
}

TEST(Locale, EnvironmentLocaleLeavesTheProcessAlone) {
   const char* saved = getenv("LC_NUMERIC");
   // Copied because the setenv calls below may invalidate the pointer that getenv returned.
   std::string savedText = saved != nullptr ? saved : "";
   // LC_ALL would take precedence over LC_NUMERIC.
   unsetenv("LC_ALL");
   setenv("LC_NUMERIC", "C.UTF-8", 1);
   ASSERT_STREQ("C", setlocale(LC_NUMERIC, nullptr));
   char* numeric = Locale_GetNumeric();
   ASSERT_NE(nullptr, numeric);
   // Only the start is compared, without case, since the C library may spell the character set
   // "UTF-8" or "utf8".
   EXPECT_EQ(0, strncasecmp("C.utf", numeric, 5)) << numeric;
   free(numeric);
   EXPECT_STREQ("C", setlocale(LC_NUMERIC, nullptr));
   setenv("LC_NUMERIC", "POSIX", 1);
   EXPECT_EQ(nullptr, Locale_GetNumeric());
   if (saved != nullptr) {
      setenv("LC_NUMERIC", savedText.c_str(), 1);
   } else {
      unsetenv("LC_NUMERIC");
   }
}

}  // namespace
