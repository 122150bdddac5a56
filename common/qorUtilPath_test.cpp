#include "common/qorUtilPath.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PathTexts, ChompCollapseAndRemove) {
   std::string text = "line\n\n";
   EXPECT_TRUE(QorUtil_ChompNewline(text));
   EXPECT_EQ("line\n", text);
   text = "line\r";
   EXPECT_FALSE(QorUtil_ChompNewline(text));
   text.clear();
   EXPECT_FALSE(QorUtil_ChompNewline(text));

   EXPECT_EQ("a/b", QorUtil_CollapseSlashes("a///b"));
   EXPECT_EQ("/a/b/", QorUtil_CollapseSlashes("//a//b//"));
   EXPECT_EQ("/", QorUtil_CollapseSlashes(std::string(100000, '/')));
   EXPECT_EQ("a\\\\b", QorUtil_CollapseSlashes("a\\\\b"));

   const struct {
      const char* text;
      const char* pattern;
      const char* result;
   } removals[] = {{"xabab", "ab", "x"},   {"aabb", "ab", "ab"}, {"abc", "", "abc"},
                   {"aaaa", "aa", ""},     {"", "a", ""},        {"banana", "an", "ba"},
                   {"a..b..c", ".", "abc"}};
   for (const auto& c : removals) {
      std::string value = c.text;
      QorUtil_RemoveAll(value, c.pattern);
      EXPECT_EQ(c.result, value) << c.text << " without " << c.pattern;
   }
}

TEST(PathTexts, TrimAndDirectoryPaths) {
   EXPECT_EQ("abc  ", QorUtil_TrimLeft("  abc  ", " "));
   EXPECT_EQ("  abc", QorUtil_TrimRight("  abc  ", " "));
   EXPECT_EQ("abc", QorUtil_Trim(" \tabc\t ", " \t"));
   EXPECT_EQ("", QorUtil_Trim(" \t \t", " \t"));
   EXPECT_EQ("xyx", QorUtil_Trim("xyx", ""));

   const struct {
      const char* text;
      const char* path;
   } dirs[] = {{"  /vol/data \n", "/vol/data/"},
               {"/vol/data/", "/vol/data/"},
               {"\t\r\n ", "/"},
               {"", "/"},
               {"rel", "rel/"}};
   for (const auto& c : dirs) {
      EXPECT_EQ(c.path, QorUtil_MakeDirPath(c.text)) << '"' << c.text << '"';
   }
   EXPECT_EQ("a//b", QorUtil_JoinPath("a/", "b"));
   EXPECT_EQ("/", QorUtil_JoinPath("", ""));

   std::string out = "stale";
   QorUtil_BuildDvsDataPath("/vol", "switch", "port", out);
   EXPECT_EQ("/vol/.dvsData/switch/port", out);
   QorUtil_BuildDvsDataPath("", "switch", "port", out);
   EXPECT_EQ("", out);
}

TEST(PathTexts, AncestorDirectories) {
   const struct {
      const char* path;
      int32_t levels;
      const char* ancestor;
   } cases[] = {
       {"/a/b/c", 0, "/a/b/"},
       {"/a/b/c", 1, "/a/"},
       {"/a/b/c", 2, "/"},
       // Above a leading "/" the search starts from the end again.
       {"/a/b/c", 3, "/a/b/"},
       {"/a/b/c", 5, "/"},
       {"/a/b/c/", 0, "/a/b/c/"},
       {"/a/b/c/", 1, "/a/b/"},
       {"a/b/c", 1, "a/"},
       {"a/b/c", 2, ""},  // past the first "/" of a relative path
       // ... and the search after it starts again from the end.
       {"a/b/c", 3, "a/b/"},
       {"a/b/c", 5, ""},
       {"a/b/c", 7, "a/"},
       {"abc", 0, ""},
       {"", 0, ""},
       {"/", 0, "/"},
       {"/", 1000, "/"},
       {"/a/b/c", -1, "/a/b/c"},
   };
   for (const auto& c : cases) {
      EXPECT_EQ(c.ancestor, QorUtil_GetAncestorDir(c.path, c.levels))
          << c.path << " levels " << c.levels;
   }
   // Any number of levels costs one pass over the path.
   EXPECT_EQ("/a/", QorUtil_GetAncestorDir("/a/b/c", 2147483647));
}

}  // namespace
