#include "lib/dict/dictionary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "lib/misc/msg.h"
#include "testing/tempDir.h"

namespace {

std::string TakeMessages() {
   char* text = Msg_LocalizeList(Msg_GetMsgList());
   std::string out = text;
   free(text);
   Msg_Reset(false);
   return out;
}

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
   EXPECT_EQ(6, Dictionary_NumEntries(dict));

   bool no = false;
   EXPECT_TRUE(*(bool*)Dictionary_Get(dict, &no, DICT_BOOL, "yesValue"));
   EXPECT_FALSE(*(bool*)Dictionary_Get(dict, &no, DICT_BOOL, "maybeValue"));
   EXPECT_EQ("Value \"maybe\" for variable \"maybeValue\" is not a valid boolean value. Using "
             "value \"FALSE\".\n",
             TakeMessages());
   int32_t zero = 0;
   EXPECT_EQ(16, *(int32_t*)Dictionary_Get(dict, &zero, DICT_LONG, "hexValue"));
   EXPECT_EQ(-1, *(int32_t*)Dictionary_Get(dict, &zero, DICT_LONG, "bigValue"));

   const char* none = nullptr;
   EXPECT_STREQ("one", *(char**)Dictionary_Get(dict, &none, DICT_STRING, "mixedcase"));
   EXPECT_STREQ("a\"b", *(char**)Dictionary_Get(dict, &none, DICT_STRING, "escaped"));

   // A getter on a missing name stores its default as a default entry.
   EXPECT_TRUE(Dictionary_IsDefault(dict, "absent"));
   int32_t seven = 7;
   EXPECT_EQ(7, *(int32_t*)Dictionary_Get(dict, &seven, DICT_LONG, "absent"));
   EXPECT_TRUE(Dictionary_IsDefined(dict, "ABSENT"));
   EXPECT_TRUE(Dictionary_IsDefault(dict, "absent"));
   int32_t eight = 8;
   Dictionary_Set(dict, &eight, DICT_LONG, "Absent");
   EXPECT_FALSE(Dictionary_IsDefault(dict, "absent"));
   EXPECT_EQ(8, *(int32_t*)Dictionary_Get(dict, &seven, DICT_LONG, "absent"));
   Dictionary_Free(dict);
}

TEST(Dictionary, LoadFailuresLeaveMessages) {
   TrevaloTesting::TempDir dir;
   std::string path = dir / "broken";
   std::ofstream(path) << "a = \"1\"\nb = \"unterminated\n";
   Dictionary* dict = Dictionary_Create();
   EXPECT_FALSE(Dictionary_LoadDefault(dict, path.c_str()));
   EXPECT_EQ("File \"" + path + "\" line 2: Syntax error.\n", TakeMessages());

   std::ofstream(path) << "a = \"1\"\nA = \"2\"\n";
   EXPECT_FALSE(Dictionary_LoadDefault(dict, path.c_str()));
   EXPECT_EQ("File \"" + path + "\" line 2: Variable \"A\" is already defined.\n",
             TakeMessages());
   EXPECT_EQ(1, Dictionary_NumEntries(dict));  // what was read stays

   EXPECT_FALSE(Dictionary_LoadDefault(dict, (dir / "missing").c_str()));
   EXPECT_NE(std::string::npos, TakeMessages().find("Cannot open file"));
   Dictionary_Free(dict);
}

TEST(Dictionary, ParseBoolTable) {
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

}  // namespace
