#include "trevalo/pageText.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace Trevalo {
namespace {

// A name or version from outside shows each control character as one
// escape of its value, a C1 control too (two bytes in UTF-8) and a byte
// 0x80..0x9F that is part of no character; every other character, the
// ones with bytes in 0x80..0x9F included, is kept, and markup is escaped.
TEST(PageText, ControlCharactersShowAsOneEscapeEachAndMarkupIsEscaped) {
   const std::pair<std::string, std::string> cases[] = {
       {"esx-1.example.com", "esx-1.example.com"},
       {"esx\r\x1b[2J\x07\x08\x7f-ctl", "esx\\x0D\\x1B[2J\\x07\\x08\\x7F-ctl"},
       {std::string("P\0tail\t", 7), "P\\x00tail\\x09"},
       {"c1\xC2\x9BH\xC2\x9Dt\xC2\x9C\xC2\x85\xC2\x90\xC2\x80\xC2\x9F",
        "c1\\x9BH\\x9Dt\\x9C\\x85\\x90\\x80\\x9F"},
       {"lone\x9BH \x85 cut\xE2\x80", "lone\\x9BH \\x85 cut\xE2\\x80"},
       {"r\xC5\x99 \xE2\x80\x94 \xC2\xA0\xC3\xA9 \xF0\x9F\x98\x80 \xE9",
        "r\xC5\x99 \xE2\x80\x94 \xC2\xA0\xC3\xA9 \xF0\x9F\x98\x80 \xE9"},
       {"<b>\xC2\x9B&\"x'", "&lt;b&gt;\\x9B&amp;&quot;x&#39;"},
   };
   for (const auto& [outside, shown] : cases) {
      EXPECT_EQ(shown, PageTextOf(outside)) << outside;
   }
}

}  // namespace
}  // namespace Trevalo
