#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/log/log.h"
#include "lib/unicode/unicode.h"
#include "lib/user/userUtil.h"

namespace {

std::vector<std::string> logged;

void Collect(int level, const char* line) {
   logged.push_back(std::to_string(level) + " " + line);
}

TEST(UtilBytesToHexText, WholeTriplesOnly) {
   struct Case {
      std::vector<uint8_t> bytes;
      size_t size;
      const char* text;
      bool all;
   } cases[] = {
      {{0x01, 0xAB}, 6, "01 AB", true},
      {{0x01, 0xAB}, 5, "01", false},
      {{0x01, 0xAB}, 100, "01 AB", true},
      {{0x01, 0xAB}, 2, "", false},
      {{0xFF}, 3, "FF", true},
      {{0x00, 0x7f, 0x80}, 9, "00 7F 80", true},
      {{}, 4, "", true},
   };
   for (const Case& c : cases) {
      char buffer[128];
      memset(buffer, '?', sizeof buffer);
      EXPECT_EQ(c.all, Util_BytesToHexText(buffer, c.size, c.bytes.data(), c.bytes.size()))
         << c.text << " in " << c.size;
      EXPECT_STREQ(c.text, buffer);
      EXPECT_EQ('?', buffer[c.size]) << "wrote past the buffer of " << c.size;
   }
   // Nothing at all fits in an empty buffer.
   char untouched = '?';
   EXPECT_FALSE(Util_BytesToHexText(&untouched, 0, "\x01", 1));
   EXPECT_EQ('?', untouched);
}

std::string Join(const std::vector<const char*>& strings) {
   char* joined = Util_JoinEscapedList(strings.data(), strings.size());
   std::string out = joined != nullptr ? joined : "<null>";
   free(joined);
   return out;
}

std::vector<std::string> Split(const char* text) {
   size_t count = 12345;
   char** list = Util_SplitEscapedList(text, &count);
   std::vector<std::string> out;
   EXPECT_NE(nullptr, list);
   for (size_t i = 0; list != nullptr && i < count; i++) {
      out.push_back(list[i]);
   }
   EXPECT_EQ(nullptr, list != nullptr ? list[count] : nullptr) << "the list ends with null";
   Unicode_FreeList(list, (ssize_t)count);
   return out;
}

TEST(UtilEscapedList, JoinsWithEscapedTerminators) {
   EXPECT_EQ("a#23#00#00b#00", Join({"a#", "", "b"}));
   EXPECT_EQ("", Join({}));
   EXPECT_EQ("#00", Join({""}));
   EXPECT_EQ("#2300#00", Join({"#00"}));
}

TEST(UtilEscapedList, RoundTrips) {
   std::vector<std::vector<const char*>> lists = {
      {},
      {""},
      {"", ""},
      {"#"},
      {"##", "#00", "#2", "a#b#"},
      {"plain", "", "with space", "#", ""},
      {"caf\xC3\xA9", "\x7f\x80\xff", "%s%n"},
   };
   for (const auto& list : lists) {
      std::string joined = Join(list);
      EXPECT_EQ(std::string::npos, joined.find('\0'));
      std::vector<std::string> back = Split(joined.c_str());
      ASSERT_EQ(list.size(), back.size()) << joined;
      for (size_t i = 0; i < list.size(); i++) {
         EXPECT_EQ(list[i], back[i]) << joined;
      }
   }
}

TEST(UtilEscapedList, SplitsWhatOthersWrote) {
   // Lower-case digits, a text without its last terminator, and escapes that
   // are not escapes.
   EXPECT_EQ((std::vector<std::string>{"*", "b"}), Split("#2a#00b"));
   EXPECT_EQ((std::vector<std::string>{"abc"}), Split("abc"));
   EXPECT_EQ((std::vector<std::string>{"#zz", "#"}), Split("#zz#00#"));
   EXPECT_EQ((std::vector<std::string>{}), Split(""));
}

TEST(UtilBuildSiblingPath, NamesAndExtensions) {
   struct Case {
      const char* source;
      const char* name;
      const char* extension;
      const char* result;
   } cases[] = {
      {"/a/b.cfg", nullptr, "bak", "/a/b.bak"},
      {"b.cfg", nullptr, "bak", "b.bak"},
      {"./b.cfg", nullptr, "bak", "b.bak"},
      {"/a/b.tar.gz", nullptr, "bak", "/a/b.tar.bak"},
      {"/a/plain", nullptr, "bak", "/a/plain.bak"},
      {"/a/b.cfg", "c", "d", "/a/c.d"},
      {"/a/b.cfg", "c", nullptr, "/a/c"},
      {"/a/b.cfg", "/x/c", "d", "/x/c.d"},
      {"b.cfg", "c", "d", "c.d"},
      {"b.cfg", "c", nullptr, "c"},
      // Right under the root the siblings stay there.
      {"/b.cfg", nullptr, "bak", "/b.bak"},
      {"/b.cfg", "c", "d", "/c.d"},
   };
   for (const Case& c : cases) {
      char* result = Util_BuildSiblingPath(c.source, c.name, c.extension);
      EXPECT_STREQ(c.result, result) << c.source;
      free(result);
   }
}

TEST(UtilBuildSiblingPath, MisuseWarns) {
   Log_SetOutputFunction(Collect);
   logged.clear();
   EXPECT_EQ(nullptr, Util_BuildSiblingPath(nullptr, "c", "d"));
   EXPECT_EQ(nullptr, Util_BuildSiblingPath("/a/b.cfg", nullptr, nullptr));
   Log_SetOutputFunction(nullptr);
   EXPECT_EQ((std::vector<std::string>{"110 invalid use of function\n",
                                       "110 invalid use of function\n"}),
             logged);
}

TEST(UtilCompareVersionText, NumberByNumber) {
   struct Case {
      const char* a;
      const char* b;
      int result;
   } cases[] = {
      {"5.1", "5.1.0", 0},
      {"5.10", "5.9", 1},
      {"5.9", "5.10", -1},
      {"", "1", 0},  // nothing readable counts as 1
      {"abc", "1.0.0", 0},
      {"", "0", 1},
      {"2", "10", -1},
      {"1.2.3.4.5", "1.2.3.4.6", -1},
      {"1.2.3.4.5.9", "1.2.3.4.5.1", 0},  // a sixth number is not read
      {"5.x.7", "5", 0},                  // reading stops at the first non-number
      {"-1", "0", -1},
      {" 4.2", "4.2", 0},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(c.result, Util_CompareVersionText(c.a, c.b)) << c.a << " vs " << c.b;
      EXPECT_EQ(-c.result, Util_CompareVersionText(c.b, c.a)) << c.b << " vs " << c.a;
   }
}

}  // namespace
