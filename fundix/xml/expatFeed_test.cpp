// The feed under expat itself, wired as the two parsers wire it, with a
// bound of two attributes so that small documents reach every path: each
// document is fed cut at every place, and in pieces of every small size, so
// that every place where one feed can leave the markup is carried into the
// next.
#include "fundix/xml/expatFeed.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace Fundix::Xml {
namespace {

constexpr int64_t kBound = 2;

struct Reading {
   ExpatFeed::Refusal refusal = ExpatFeed::Refusal::kNone;
   int64_t figure = 0;
   bool parsed = false;
   // The most attributes of a start tag that expat built.
   int64_t mostBuilt = 0;
};

// The parsers' wiring: the SOAP reader leaves CDATA sections to the default
// handler, the tree parser takes them with handlers of its own.
struct Wiring {
   ExpatFeed feed{16, {}};
   XML_Parser parser = nullptr;
   Reading reading;

   static void XMLCALL Start(void* data, const XML_Char*, const XML_Char** attributes) {
      int64_t count = 0;
      while (attributes[2 * count] != nullptr) {
         ++count;
      }
      Reading& reading = static_cast<Wiring*>(data)->reading;
      reading.mostBuilt = std::max(reading.mostBuilt, count);
   }
   static void XMLCALL End(void*, const XML_Char*) {}
   static void XMLCALL Text(void*, const XML_Char*, int) {}
   static void XMLCALL Comment(void*, const XML_Char*) {}
   static void XMLCALL Instruction(void*, const XML_Char*, const XML_Char*) {}
   static void XMLCALL SectionStart(void* data) { static_cast<Wiring*>(data)->feed.CDataStarted(); }
   static void XMLCALL SectionEnd(void* data) { static_cast<Wiring*>(data)->feed.CDataEnded(); }
   static void XMLCALL EndDoctype(void* data) { static_cast<Wiring*>(data)->feed.DoctypeEnded(); }
   static void XMLCALL Passed(void* data, const XML_Char* text, int length) {
      Wiring* self = static_cast<Wiring*>(data);
      const ExpatFeed::Refusal refusal =
          self->feed.Passed(text, length, XML_GetCurrentByteIndex(self->parser),
                            XML_GetCurrentByteCount(self->parser));
      if (refusal != ExpatFeed::Refusal::kNone) {
         self->reading.refusal = refusal;
         XML_StopParser(self->parser, XML_FALSE);
      }
   }
};

// Reads doc in the pieces that end at cuts (and its end).
Reading Read(const std::string& doc, const std::vector<size_t>& cuts, bool treeWiring,
             int64_t maxAttributes = kBound) {
   Wiring wiring;
   ExpatFeed::Bounds bounds;
   bounds.maxAttributes = maxAttributes;
   bounds.maxDoctype = kUntrustedMaxDoctypeBytes;
   wiring.feed.Restart(bounds);
   wiring.parser = XML_ParserCreate(nullptr);
   XML_Parser parser = wiring.parser;
   XML_SetUserData(parser, &wiring);
   XML_SetElementHandler(parser, Wiring::Start, Wiring::End);
   XML_SetCharacterDataHandler(parser, Wiring::Text);
   XML_SetEndDoctypeDeclHandler(parser, Wiring::EndDoctype);
   XML_SetDefaultHandlerExpand(parser, Wiring::Passed);
   if (treeWiring) {
      XML_SetCommentHandler(parser, Wiring::Comment);
      XML_SetProcessingInstructionHandler(parser, Wiring::Instruction);
      XML_SetCdataSectionHandler(parser, Wiring::SectionStart, Wiring::SectionEnd);
   }
   Reading& reading = wiring.reading;
   size_t at = 0;
   std::vector<size_t> ends = cuts;
   ends.push_back(doc.size());
   for (size_t end : ends) {
      const int count = static_cast<int>(end - at);
      if (count == 0) {
         continue;
      }
      char* buffer = static_cast<char*>(XML_GetBuffer(parser, count));
      std::memcpy(buffer, doc.data() + at, static_cast<size_t>(count));
      at = end;
      reading.refusal = wiring.feed.Before(buffer, count);
      if (reading.refusal != ExpatFeed::Refusal::kNone ||
          XML_ParseBuffer(parser, count, XML_FALSE) != XML_STATUS_OK) {
         break;
      }
      reading.refusal = wiring.feed.After(buffer, count, XML_GetCurrentByteIndex(parser));
      if (reading.refusal != ExpatFeed::Refusal::kNone) {
         break;
      }
   }
   if (at == doc.size() && reading.refusal == ExpatFeed::Refusal::kNone) {
      reading.parsed = XML_ParseBuffer(parser, 0, XML_TRUE) == XML_STATUS_OK;
   }
   reading.figure = wiring.feed.RefusedFigure();
   XML_ParserFree(parser);
   return reading;
}

// Every way of cutting doc that the tests try: once anywhere, a short piece
// anywhere, and pieces of one small size throughout.
std::vector<std::vector<size_t>> Cuttings(const std::string& doc) {
   std::vector<std::vector<size_t>> cuttings = {{}};
   for (size_t cut = 1; cut < doc.size(); ++cut) {
      cuttings.push_back({cut});
      for (size_t length = 1; length <= 3 && cut + length < doc.size(); ++length) {
         cuttings.push_back({cut, cut + length});
      }
   }
   for (size_t size = 1; size <= 8; ++size) {
      std::vector<size_t> cuts;
      for (size_t cut = size; cut < doc.size(); cut += size) {
         cuts.push_back(cut);
      }
      cuttings.push_back(cuts);
   }
   return cuttings;
}

std::string Described(const std::vector<size_t>& cuts) {
   std::string text = "cut at";
   for (size_t cut : cuts) {
      text += " " + std::to_string(cut);
   }
   return text;
}

// What comes before a start tag and may hold '=', '<', '>' and quotes that
// are no attributes of a tag: a tag read into them takes attributes that
// are not there; a tag missed in their wake is built whole by expat.
const char* const kBefore[] = {
    "<!-- <e a='1' b=\"2\" c=3 it's > - -->",
    "<![CDATA[<e a='1' b=\"2\" c=3 it's ]] ]>]]]>",
    "<?pi <e a='1' b=\"2\" c=3 it's > ? ?>",
    "<v a=\"x='1' y=2 z=3 >\" b='\"=\"=\"=>'>t=1 u=2 v=3 &lt;&apos;</v   >",
    "<v/><!----><![CDATA[]]><?p?><v></v>",
    // A quote left open: read as a tag's, it would hide the next tag's
    // attributes in what looks like a value.
    "<!-- <x 'y -->",
    "<!---> -> <x 'y -->",
    "<![CDATA[<x 'y ]]>",
    "<![CDATA[ ]> ] <x 'y ]]>",
    "<?p <x 'y ?>",
    "<v a=\"'\" b='\"'>'\"</v>",
};

// A document type declaration with the same in its literals, its comments
// and its instructions.
const char kDoctype[] =
    "<!DOCTYPE r SYSTEM \"a>b'=c=d=[e\" [\n"
    "<!-- it's <e a=1 b=2 c=3> ] -->\n"
    "<!ATTLIST v a CDATA \"x=y=z>'\" b CDATA '\"=\"=['>\n"
    "<!ELEMENT v ANY>\n"
    "<?pi a=b=c ' ] > ?>\n"
    "] >\n";
// One whose literal reads as an open tag (few '=' before it, so that the
// feed that cuts it is only counted).
const char kOpenLiteral[] = "<!DOCTYPE r SYSTEM \"<x 'y\" [<!ELEMENT v ANY>]>\n";

// A document of honest start tags (two attributes at most) never passes
// the bound, however the bytes around them read and wherever a feed ends.
TEST(ExpatFeedTest, HonestTagsPassWhateverSurroundsThemAndWhereverAFeedEnds) {
   std::vector<std::string> docs;
   for (const char* before : kBefore) {
      docs.push_back(std::string("<r>") + before + "<e a='1' b='2'/>" + before + "</r>");
   }
   for (const char* doctype : {kDoctype, kOpenLiteral}) {
      docs.push_back(std::string(doctype) + "<r><v a='1' b='2'/></r><!-- a=b=c= --><?p a=b=c=?>");
   }
   for (const std::string& doc : docs) {
      for (bool treeWiring : {false, true}) {
         for (const std::vector<size_t>& cuts : Cuttings(doc)) {
            const Reading reading = Read(doc, cuts, treeWiring);
            ASSERT_TRUE(reading.parsed && reading.refusal == ExpatFeed::Refusal::kNone)
                << doc << "\n"
                << Described(cuts) << (treeWiring ? ", tree's wiring" : "");
         }
      }
   }
}

// One tag of three attributes after any of them is refused at its third,
// ahead of the feed that holds it, wherever the feeds end: expat never
// builds it. A trusted document is not counted.
TEST(ExpatFeedTest, ATagPastTheBoundIsRefusedBeforeExpatBuildsItWhereverItStands) {
   std::vector<std::string> docs = {"<r><e a='1' b='2' c='3'/></r>"};
   for (const char* before : kBefore) {
      docs.push_back(std::string("<r>") + before + "<e a='1' b='2' c='3'/></r>");
   }
   for (const char* doctype : {kDoctype, kOpenLiteral}) {
      docs.push_back(std::string(doctype) + "<r><v a='1' b='2' c='3'/></r>");
   }
   for (const std::string& doc : docs) {
      for (bool treeWiring : {false, true}) {
         for (const std::vector<size_t>& cuts : Cuttings(doc)) {
            const Reading reading = Read(doc, cuts, treeWiring);
            ASSERT_EQ(ExpatFeed::Refusal::kAttributes, reading.refusal)
                << doc << "\n"
                << Described(cuts) << (treeWiring ? ", tree's wiring" : "");
            ASSERT_EQ(kBound + 1, reading.figure) << doc << "\n" << Described(cuts);
            ASSERT_LE(reading.mostBuilt, kBound) << doc << "\n" << Described(cuts);
         }
      }
      const Reading trusted = Read(doc, {}, false, ExpatFeed::kNone);
      EXPECT_TRUE(trusted.parsed) << doc;
      EXPECT_EQ(kBound + 1, trusted.mostBuilt) << doc;
   }
}

// The bytes of a document in UTF-16, with a byte order mark or without.
std::string Wide(const std::u16string& text, bool littleEndian, bool mark) {
   std::string bytes;
   auto put = [&](char16_t unit) {
      const char low = static_cast<char>(unit & 0xFF);
      const char high = static_cast<char>(unit >> 8);
      bytes += littleEndian ? std::string{low, high} : std::string{high, low};
   };
   if (mark) {
      put(u'\uFEFF');
   }
   for (char16_t unit : text) {
      put(unit);
   }
   return bytes;
}

// In UTF-16 a byte is no character: the characters of these values have
// bytes '"', '\'', '<', '=' and '>', read as such they would close a value
// early or hide the tag. The tag past the bound is still refused at its
// third attribute wherever a feed ends, and a tag at the bound passes.
TEST(ExpatFeedTest, ATagPastTheBoundInUtf16IsRefusedWhateverItsBytesRead) {
   const std::u16string tricky = u"\u2722\u013C\u3E3D\u223D";
   const std::u16string hostile = u"<r><v a='" + tricky + u"' b=\"" + tricky + u"\">" + tricky +
                                  u"</v><e a='" + tricky + u"' b='1' c='2'/></r>";
   const std::u16string honest = u"<r><v a='" + tricky + u"' b=\"" + tricky + u"\">" + tricky +
                                 u"</v><e a='" + tricky + u"' b='1'/></r>";
   for (bool littleEndian : {true, false}) {
      for (bool mark : {true, false}) {
         SCOPED_TRACE(std::string(littleEndian ? "little" : "big") + " endian" +
                      (mark ? ", marked" : ""));
         const std::string refused = Wide(hostile, littleEndian, mark);
         const std::string read = Wide(honest, littleEndian, mark);
         for (const std::vector<size_t>& cuts : Cuttings(refused)) {
            const Reading reading = Read(refused, cuts, false);
            ASSERT_EQ(ExpatFeed::Refusal::kAttributes, reading.refusal) << Described(cuts);
            ASSERT_EQ(kBound + 1, reading.figure) << Described(cuts);
            ASSERT_LE(reading.mostBuilt, kBound) << Described(cuts);
         }
         for (const std::vector<size_t>& cuts : Cuttings(read)) {
            ASSERT_TRUE(Read(read, cuts, false).parsed) << Described(cuts);
         }
      }
   }
}

}  // namespace
}  // namespace Fundix::Xml
