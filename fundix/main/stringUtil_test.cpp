/*
 * Checks the string helpers against literal results, with tables for tokens and shell patterns.
 * The cases lean on the edges: empty texts, positions at and past the end, lone quotes, and bytes
 * outside ASCII, which must pass through unchanged or be escaped.
 */
#include "fundix/main/stringUtil.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using Fundix::CaseInsensitiveLess;

TEST(StringUtil, TrimAndCase) {
   EXPECT_EQ("a b", Fundix::Trim(" \t\r\na b\n\v\f "));
   EXPECT_EQ("", Fundix::Trim(" \t \n"));
   EXPECT_EQ("", Fundix::Trim(""));
   // A byte with the high bit set is not white space, whatever the locale.
   EXPECT_EQ("\xA0x\xA0", Fundix::Trim(" \xA0x\xA0 "));
   // The two escaped bytes are one UTF-8 letter with a case of its own; it must stay as it is
   // while the letters around it change.
   EXPECT_EQ("abc-\xC3\x89z", Fundix::ToLower("AbC-\xC3\x89Z"));
   EXPECT_EQ("ABC-\xC3\xA9Z", Fundix::ToUpper("abc-\xC3\xA9z"));

   EXPECT_TRUE(CaseInsensitiveLess("apple", "Banana"));
   EXPECT_FALSE(CaseInsensitiveLess("Banana", "apple"));
   // Neither order is less, so an ordered container using this comparison treats the two as one
   // key.
   EXPECT_FALSE(CaseInsensitiveLess("ABC", "abc"));
   EXPECT_FALSE(CaseInsensitiveLess("abc", "ABC"));
   EXPECT_TRUE(CaseInsensitiveLess("ab", "ABC"));  // then by length
   EXPECT_TRUE(CaseInsensitiveLess("z", "\xC3\xA9"));  // bytes compare unsigned
}

TEST(StringUtil, PrefixesAndSuffixes) {
   EXPECT_TRUE(Fundix::StartsWith("hello", "he"));
   EXPECT_TRUE(Fundix::StartsWith("hello", ""));
   EXPECT_FALSE(Fundix::StartsWith("he", "hello"));
   EXPECT_TRUE(Fundix::StartsWith("hello", "ll", 2));
   EXPECT_FALSE(Fundix::StartsWith("hello", "ll", 3));
   // Position 5 is the end of the text, where an empty prefix still matches; position 6 is past it
   // and fails.
   EXPECT_TRUE(Fundix::StartsWith("hello", "", 5));
   EXPECT_FALSE(Fundix::StartsWith("hello", "", 6));
   EXPECT_FALSE(Fundix::StartsWith("hello", "h", -1));
   EXPECT_TRUE(Fundix::EndsWith("file.log", ".log"));
   EXPECT_FALSE(Fundix::EndsWith("log", ".log"));
   EXPECT_TRUE(Fundix::EndsWith("x", ""));
}

TEST(StringUtil, Tokenize) {
   // With no delimiters, as in the last case, the whole text is one token.
   struct Case {
      std::string text;
      std::string delimiters;
      std::vector<std::string> tokens;
   } cases[] = {
      {",a,,b,", ",", {"a", "b"}},
      {"a b\tc", " \t", {"a", "b", "c"}},
      {"abc", ",", {"abc"}},
      {"", ",", {}},
      {",,,", ",", {}},
      {"a", "", {"a"}},
   };
   for (const Case& c : cases) {
      // The leftover entry shows that the vector is cleared first, also when no token is found.
      std::vector<std::string> tokens = {"stale"};
      EXPECT_EQ(c.tokens.size(), Fundix::Tokenize(c.text, c.delimiters, tokens));
      EXPECT_EQ(c.tokens, tokens) << c.text;
   }
}

TEST(StringUtil, GlobToRegex) {
   // Each pair of backslashes in these literals is one in the pattern. In "{a\\}}" the first
   // closing brace is escaped and stays inside the group, and the second one closes it.
   struct Case {
      const char* pattern;
      const char* regex;
   } cases[] = {
      {"*.log", "^.*\\.log$"},
      {"a?c", "^a.c$"},
      {"{foo,bar}.txt", "^(foo|bar)\\.txt$"},
      {"a,b}", "^a,b}$"},
      {"dir/file", "^dirfile$"},
      {"[ab]x", "^[ab]x$"},
      {"\\*\\?\\[\\]", "^\\*\\?\\[\\]$"},
      {"{a\\,b,c}", "^(a,b|c)$"},
      {"{a\\}}", "^(a})$"},
      {"\\{x}", "^\\{x}$"},
      {"\\\\", "^\\\\$"},
      {"$%()+@^|", "^\\$\\%\\(\\)\\+\\@\\^\\|$"},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(c.regex, Fundix::GlobToRegex(c.pattern)) << c.pattern;
   }
   // The expressions do what the patterns say.
   std::regex logs(Fundix::GlobToRegex("*.{log,gz}"));
   // The expression is "^.*\.(log|gz)$". ".gz" matches because the star may stand for nothing,
   // "a.logx" fails at the end anchor and "alog" lacks the dot.
   EXPECT_TRUE(std::regex_match("a.log", logs));
   EXPECT_TRUE(std::regex_match(".gz", logs));
   EXPECT_FALSE(std::regex_match("a.logx", logs));
   EXPECT_FALSE(std::regex_match("alog", logs));
}

TEST(StringUtil, QuotesPrintablesAndCopies) {
   EXPECT_EQ("x", Fundix::Unquote("'x'"));
   EXPECT_EQ("a b", Fundix::Unquote("\"a b\""));
   EXPECT_EQ("", Fundix::Unquote("\"\""));
   // A single quote character is too short to be a pair, and the next case has two quotes that
   // differ.
   EXPECT_EQ("\"", Fundix::Unquote("\""));
   EXPECT_EQ("'x\"", Fundix::Unquote("'x\""));
   EXPECT_EQ("x", Fundix::Unquote("x"));

   // Blank and tilde are the two ends of the accepted range.
   EXPECT_TRUE(Fundix::IsPrintableAscii(" ~azAZ09"));
   EXPECT_TRUE(Fundix::IsPrintableAscii(""));
   EXPECT_FALSE(Fundix::IsPrintableAscii("a\tb"));
   EXPECT_FALSE(Fundix::IsPrintableAscii("\x7F"));
   EXPECT_FALSE(Fundix::IsPrintableAscii("\xC3\xA9"));

   // The blank after \x01 also ends that escape: a hex digit there would be read as part of it.
   // The size passed below leaves out the terminating null.
   const char raw[] = "a\\b\x01 \t\r\n\x7F\xC3\xA9";
   EXPECT_EQ("a\\x5cb\\x01 \t\r\n\\x7f\\xc3\\xa9",
             Fundix::EscapeNonPrintable(raw, (int32_t)sizeof raw - 1));
   // The length is given, so a null byte inside the data is escaped and doesn't end the text.
   EXPECT_EQ("a\\x00b", Fundix::EscapeNonPrintable("a\0b", 3));
   // With length 0 the pointer is never read, so null is allowed.
   EXPECT_EQ("", Fundix::EscapeNonPrintable(nullptr, 0));

   char* copy = Fundix::StrDup("text");
   EXPECT_STREQ("text", copy);
   delete[] copy;
   EXPECT_EQ(nullptr, Fundix::StrDup(nullptr));
}

TEST(StringUtil, SplitCommandLine) {
   std::vector<std::string> words = {"stale"};
   Fundix::SplitCommandLine("  prog -x 'a b' \"c d\" e\\ f  ", words);
   EXPECT_EQ((std::vector<std::string>{"prog", "-x", "a b", "c d", "e f"}), words);
   Fundix::SplitCommandLine("", words);
   EXPECT_TRUE(words.empty());
   // An empty pair of quotes still makes a word, whereas Tokenize drops empty pieces.
   Fundix::SplitCommandLine("''", words);
   EXPECT_EQ(std::vector<std::string>{""}, words);
}

}  // namespace
