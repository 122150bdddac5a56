// A peer's text as errors and log lines quote it: whole up to the bound,
// else its start, never ending inside a character, and its length.
#include "fundix/main/peerText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Fundix {
namespace {

TEST(QuotePeerText, ShortTextsStayWholeAndLongOnesKeepTheirStartAndLength) {
   const std::string bound(kQuotedPeerTextBytes, 'a');
   EXPECT_EQ("", QuotePeerText(""));
   EXPECT_EQ("jex25:Item", QuotePeerText("jex25:Item"));
   EXPECT_EQ(bound, QuotePeerText(bound));
   // Control characters are the log writer's to escape; quoting keeps them.
   EXPECT_EQ("a\nb\x1b[2J", QuotePeerText("a\nb\x1b[2J"));

   EXPECT_EQ(bound + "... (257 bytes in all)", QuotePeerText(bound + "b"));
   const std::string mebibyte(1 << 20, 'x');
   const std::string quoted = QuotePeerText(mebibyte);
   EXPECT_EQ(std::string(kQuotedPeerTextBytes, 'x') + "... (1048576 bytes in all)", quoted);

   EXPECT_EQ("abc", QuotePeerText("abc", 3));
   EXPECT_EQ("abc... (4 bytes in all)", QuotePeerText("abcd", 3));
   EXPECT_EQ("... (1 bytes in all)", QuotePeerText("a", 0));
}

TEST(QuotePeerText, TheCutNeverSplitsACharacter) {
   struct Case {
      std::string text;
      size_t maxBytes;
      std::string kept;
   };
   const std::string euro = "\xe2\x82\xac";      // 3 bytes
   const std::string clef = "\xf0\x9d\x84\x9e";  // 4 bytes
   const std::vector<Case> cases = {
       {"ab" + euro + "c", 3, "ab"},  // after the lead
       {"ab" + euro + "c", 4, "ab"},  // after the first continuation byte
       {"ab" + euro + "c", 5, "ab" + euro},
       {"a" + clef + "b", 4, "a"},
       {"a" + clef + "b", 5, "a" + clef},
       {"\xc3\xa9\xc3\xa9", 3, "\xc3\xa9"},
       // No UTF-8: at most three bytes are given up looking for a lead.
       {std::string(8, '\x80'), 5, std::string(5, '\x80')},
       {"a\xff\xfe", 2, "a\xff"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.text) + " cut at " + std::to_string(c.maxBytes));
      EXPECT_EQ(c.kept + "... (" + std::to_string(c.text.size()) + " bytes in all)",
                QuotePeerText(c.text, c.maxBytes));
   }
}

}  // namespace
}  // namespace Fundix
