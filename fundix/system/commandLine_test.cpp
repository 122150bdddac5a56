#include "fundix/system/commandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fundix/main/stringUtil.h"

namespace Fundix::System {
namespace {

using Words = std::vector<std::string>;

struct Case {
   std::string text;
   Words words;
};

// Byte strings, so every quote, backslash and control byte is what it says.
const Case kCases[] = {
    {"", {}},
    {" \t  \t", {}},
    {"\\", {}},  // a backslash with nothing after it
    {"a b  c", {"a", "b", "c"}},
    {"a\tb", {"a", "b"}},
    {"\"a b\"c", {"a bc"}},
    {"a''b", {"ab"}},
    {"''", {""}},
    {"\"\" x", {"", "x"}},
    {"'' ''", {"", ""}},
    // A backslash is ordinary inside single quotes, an escape elsewhere.
    {"'\\n'", {"\\n"}},
    {"\"\\n\"", {"n"}},
    {"'a\\'", {"a\\"}},
    {"\"a\\\"b\" \"\\\\\"", {"a\"b", "\\"}},
    {"\\\\ \\' \\\" a\\ b", {"\\", "'", "\"", "a b"}},
    // Either quote closes a quoted part, whichever opened it.
    {"\"it's\"", {"its"}},
    {"'a\"b", {"ab"}},
    // An escaped blank between words joins the next word.
    {"\\ x", {" x"}},
    {"\\  x", {" x"}},
    // A missing closing quote runs to the next line feed or the end.
    {"x \"abc def", {"x", "abc def"}},
    {"'abc\ndef", {"abc", "def"}},
    // Line feeds end words, even inside quotes; escaped ones disappear.
    {"a\nb", {"a", "b"}},
    {"a\\\nb", {"ab"}},
    {"\"a\\\nb\"", {"ab"}},
    {"\n\n a \n", {"a"}},
    // Control bytes other than the line feed are ordinary.
    {std::string("a\rb\x01 c\0d", 8), {"a\rb\x01", std::string("c\0d", 3)}},
    // After a closing quote the word goes on until a blank, tab or line
    // feed: an escaped blank stays in it, a line feed ends it.
    {"\"my file\"\\ 2", {"my file 2"}},
    {"'a'\nb", {"a", "b"}},
    {"''\n", {""}},
};

TEST(SplitCommandLine, SplitsEveryCase) {
   for (const Case& c : kCases) {
      Words words = {"stale"};
      SplitCommandLine(c.text, words);
      EXPECT_EQ(c.words, words) << "text: [" << c.text << "]";
      // The runtime's entry point gives the same words.
      Words runtime = {"stale"};
      Fundix::SplitCommandLine(c.text, runtime);
      EXPECT_EQ(c.words, runtime) << "text: [" << c.text << "]";
   }
}

}  // namespace
}  // namespace Fundix::System
