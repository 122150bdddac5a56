#include "fundix/xml/xmlParser.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/main/reader.h"
#include "fundix/main/writer.h"
#include "fundix/system/heapReleaseTesting.h"
#include "fundix/xml/xmlDocHandlerImpl.h"
#include "fundix/xml/xmlParserPool.h"
#include "testing/heapPeak.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"
#include "testing/testApp.h"
#include "testing/xml/expatCalls.h"
#include "testing/xml/generatedReader.h"

namespace Fundix::Xml {
namespace {

class XmlParserTest : public ::testing::Test {
protected:
   void TearDown() override { TrevaloTesting::RemoveTestAppKey("fundix/xml"); }

   static Ref<XMLParser> NewParser() {
      Ref<XMLHandler> handler;
      CreateXMLDocHandler(handler);
      Ref<XMLParser> parser;
      CreateXMLParser(handler.Get(), parser);
      return parser;
   }

   // The message of the parse's XMLParseException, or "parsed".
   static std::string Failure(XMLParser* parser, const std::string& text, bool untrusted,
                              int32_t* line = nullptr, int32_t* column = nullptr) {
      Ref<Document> doc;
      try {
         parser->Parse(text, untrusted, doc);
      } catch (const XMLParseException& e) {
         EXPECT_TRUE(doc.IsNull());
         if (line != nullptr) *line = e.GetLineNumber();
         if (column != nullptr) *column = e.GetColumnNumber();
         return e.what();
      }
      EXPECT_FALSE(doc.IsNull());
      return "parsed";
   }

   // Parses an untrusted input that a limit must refuse: the warning line
   // it logged, which the builder keeps as its refusal.
   static std::string Refusal(XMLParser* parser, Reader* input) {
      auto capture = std::make_unique<TrevaloTesting::LogCapture>();
      Ref<Document> doc;
      try {
         parser->Parse(input, true, doc);
         ADD_FAILURE() << "parsed";
      } catch (const XMLParseException& e) {
         EXPECT_STREQ("parsing aborted", e.what());
      }
      const std::string log = TrevaloTesting::TakeRecords(capture);
      auto* builder = dynamic_cast<XMLDocHandlerImpl*>(parser->GetHandler());
      EXPECT_NE(nullptr, builder);
      if (builder != nullptr && !log.empty()) {
         EXPECT_EQ(log.substr(10, log.size() - 11), builder->GetRefusal());
      }
      return log;
   }

   static std::string Compact(Node* node) {
      Ref<StringWriter> out;
      CreateStringWriter(out);
      node->Write(out.Get());
      return out->GetString();
   }
};

TEST_F(XmlParserTest, EmptyInputFailsOnLineOne) {
   Ref<XMLParser> parser = NewParser();
   int32_t line = 0;
   EXPECT_EQ("no element found", Failure(parser.Get(), "", false, &line));
   EXPECT_EQ(1, line);
}

TEST_F(XmlParserTest, BuildsTheTreeWithPositionsAndDeclaration) {
   Ref<XMLParser> parser = NewParser();
   Ref<Document> doc;
   parser->Parse(
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
       "<p:r xmlns:p=\"urn:p\" z=\"1\" a=\"2\">a&amp;b<!--c-->tail\n"
       "  <e><![CDATA[<x>]]></e><?pi some data?></p:r>",
       doc);
   EXPECT_EQ("1.0", doc->GetVersion());
   EXPECT_EQ("UTF-8", doc->GetEncoding());
   ElementNode* r = doc->GetRoot();
   ASSERT_NE(nullptr, r);
   EXPECT_EQ("p", r->GetPrefix());
   EXPECT_EQ("r", r->GetName());
   EXPECT_EQ(2, r->GetLine());
   EXPECT_EQ(0, r->GetColumn());

   // The text a&b arrives in three pieces and makes one node; text, comment
   // and text stay three children.
   Node* first = r->GetFirstChild();
   ASSERT_EQ(Node::TEXT_NODE, first->GetNodeType());
   EXPECT_EQ("a&b", dynamic_cast<TextNode*>(first)->GetText());
   Node* comment = first->GetNextSibling();
   EXPECT_EQ(Node::COMMENT_NODE, comment->GetNodeType());
   Node* tail = comment->GetNextSibling();
   EXPECT_EQ("tail\n  ", dynamic_cast<TextNode*>(tail)->GetText());

   ElementNode* e = r->FindChildElement("e");
   ASSERT_NE(nullptr, e);
   EXPECT_EQ(3, e->GetLine());
   EXPECT_EQ(2, e->GetColumn());
   Node* cdata = e->GetFirstChild();
   ASSERT_EQ(Node::CDATA_SECTION_NODE, cdata->GetNodeType());
   EXPECT_EQ("<x>", dynamic_cast<TextNode*>(cdata->GetFirstChild())->GetText());
   // A processing instruction inside an element is kept.
   Node* pi = r->GetLastChild();
   ASSERT_EQ(Node::PROCESSING_INSTRUCTION_NODE, pi->GetNodeType());
   EXPECT_EQ("pi", dynamic_cast<ProcessingInstructionNode*>(pi)->GetTarget());
   EXPECT_EQ("some data", dynamic_cast<ProcessingInstructionNode*>(pi)->GetData());

   // Attributes come out ordered by name, not as written.
   EXPECT_EQ("<p:r a=\"2\" xmlns:p=\"urn:p\" z=\"1\">",
             Compact(r).substr(0, std::strlen("<p:r a=\"2\" xmlns:p=\"urn:p\" z=\"1\">")));
}

// Names repeat throughout a document and are stored once; texts and values
// belong to their node.
TEST_F(XmlParserTest, EqualNamesShareStorage) {
   Ref<XMLParser> parser = NewParser();
   Ref<Document> doc;
   parser->Parse(
       "<p:r xmlns:p='urn:p'><p:item kind='long attribute value'>same long text value</p:item>"
       "<p:item kind='long attribute value'>same long text value</p:item></p:r>",
       doc);
   ElementNode* a = doc->GetRoot()->FindChildElement("item");
   ElementNode* b = a->FindNextElement("item");
   ASSERT_TRUE(a && b);
   EXPECT_EQ(&a->GetName(), &b->GetName());
   EXPECT_EQ(&a->GetPrefix(), &b->GetPrefix());
   EXPECT_EQ(&a->GetPrefix(), &doc->GetRoot()->GetPrefix());
   // A text changed through one node leaves the other alone, and a name
   // changed on one element leaves the others theirs.
   dynamic_cast<TextNode*>(a->GetFirstChild())->AppendText("!", 1);
   EXPECT_EQ("same long text value!", dynamic_cast<TextNode*>(a->GetFirstChild())->GetText());
   EXPECT_EQ("same long text value", dynamic_cast<TextNode*>(b->GetFirstChild())->GetText());
   a->SetName("renamed");
   EXPECT_EQ("renamed", a->GetName());
   EXPECT_EQ("item", b->GetName());
}

// A parsed node outlives its document: its names, texts and attributes stay
// readable after everything else of the tree has gone.
TEST_F(XmlParserTest, ANodeKeptByACallerOutlivesItsDocument) {
   Ref<XMLParser> parser = NewParser();
   Ref<ElementNode> kept;
   {
      Ref<Document> doc;
      parser->Parse("<p:r xmlns:p='urn:p'><p:item kind='k'>text</p:item><other/></p:r>", doc);
      kept = doc->GetRoot()->FindChildElement("item");
      Ref<Document> again;
      parser->Parse("<x><y>another document</y></x>", again);
   }
   EXPECT_EQ("p:item", kept->GetQualifiedName());
   std::string kind;
   EXPECT_TRUE(kept->GetAttribute("kind", kind));
   EXPECT_EQ("k", kind);
   EXPECT_EQ("text", dynamic_cast<TextNode*>(kept->GetFirstChild())->GetText());
   kept->SetAttribute("more", "a value long enough to need its own storage");
   EXPECT_EQ("<p:item kind=\"k\" more=\"a value long enough to need its own storage\">text</p:item>",
             Compact(kept.Get()));
}

TEST_F(XmlParserTest, EntityDeclarationsExpandWhenTrustedAndAreRefusedWhenNot) {
   const std::string text = "<!DOCTYPE a [<!ENTITY who \"world\">]>\n<a>hello &who;</a>";
   Ref<XMLParser> parser = NewParser();
   Ref<Document> doc;
   parser->Parse(text, doc);
   EXPECT_EQ("<a>hello world</a>", Compact(doc.Get()));

   auto capture = std::make_unique<TrevaloTesting::LogCapture>();
   int32_t line = 0;
   EXPECT_EQ("parsing aborted", Failure(parser.Get(), text, true, &line));
   std::string log = TrevaloTesting::TakeRecords(capture);
   EXPECT_EQ(1, line);
   EXPECT_EQ(
       "[error] XML entity \"who\" was defined in the input.\n"
       "--> The parser is configured to reject XML entity definitions.\n",
       log);
   // The parser is usable again afterwards.
   EXPECT_EQ("parsed", Failure(parser.Get(), "<a/>", true));
}

TEST_F(XmlParserTest, NodeLimitAppliesToUntrustedInputOnly) {
   TrevaloTesting::TestAppRoot()->Set("fundix/xml/doc/maxNodes", "3");
   Ref<XMLParser> parser = NewParser();
   EXPECT_EQ("parsed", Failure(parser.Get(), "<a><b/><c/></a>", true));
   auto capture = std::make_unique<TrevaloTesting::LogCapture>();
   EXPECT_EQ("parsing aborted", Failure(parser.Get(), "<a><b/><c/><d/></a>", true));
   EXPECT_EQ("[warning] XML document has too many nodes: 4 (max: 3)\n",
             TrevaloTesting::TakeRecords(capture));
   EXPECT_EQ("parsed", Failure(parser.Get(), "<a><b/><c/><d/></a>", false));
}

TEST_F(XmlParserTest, DepthLimitCountsOpenNodesWhenOneIsLinked) {
   TrevaloTesting::TestAppRoot()->Set("fundix/xml/doc/maxDepth", "2");
   Ref<XMLParser> parser = NewParser();
   EXPECT_EQ("parsed", Failure(parser.Get(), "<a><b><c/></b></a>", true));
   auto capture = std::make_unique<TrevaloTesting::LogCapture>();
   EXPECT_EQ("parsing aborted", Failure(parser.Get(), "<a><b><c>t</c></b></a>", true));
   EXPECT_EQ("[warning] XML document too deep: 3 (max: 2)\n",
             TrevaloTesting::TakeRecords(capture));
   EXPECT_EQ("parsed", Failure(parser.Get(), "<a><b><c>t</c></b></a>", false));
}

TEST_F(XmlParserTest, CharacterLimitCountsNamesValuesAndText) {
   // a(1) + x(1) + 12(2) + hello(5) = 9 bytes
   const std::string text = "<?xml version='1.0'?><a x='12'>hello</a>";
   TrevaloTesting::TestAppRoot()->Set("fundix/xml/doc/maxChars", "12");  // + "1.0"
   EXPECT_EQ("parsed", Failure(NewParser().Get(), text, true));
   TrevaloTesting::TestAppRoot()->Set("fundix/xml/doc/maxChars", "11");
   auto capture = std::make_unique<TrevaloTesting::LogCapture>();
   EXPECT_EQ("parsing aborted", Failure(NewParser().Get(), text, true));
   EXPECT_EQ("[warning] XML document too long: 12 (max: 11)\n",
             TrevaloTesting::TakeRecords(capture));
}

TEST_F(XmlParserTest, BadLimitsFailTheHandlerCreation) {
   Ref<XMLHandler> handler;
   TrevaloTesting::TestAppRoot()->Set("fundix/xml/doc/maxNodes", "12x");
   try {
      CreateXMLDocHandler(handler);
      FAIL() << "no exception";
   } catch (const NumberFormatException& e) {
      EXPECT_STREQ("Config Value not an integer", e.what());
   }
   TrevaloTesting::TestAppRoot()->Set("fundix/xml/doc/maxNodes", "-1");
   EXPECT_THROW(CreateXMLDocHandler(handler), InvalidArgumentException);
   EXPECT_TRUE(handler.IsNull());

   TrevaloTesting::RemoveTestAppKey("fundix/xml");
   CreateXMLDocHandler(handler);
   const XMLLimits& limits = dynamic_cast<XMLDocHandlerImpl*>(handler.Get())->GetLimits();
   EXPECT_EQ(2147483648LL, limits.maxChars);
   EXPECT_EQ(2097152, limits.maxNodes);
   EXPECT_EQ(8192, limits.maxDepth);
}

// Builds the tree and throws on the element named "bad".
class ThrowingHandler : public XMLDocHandlerImpl {
public:
   explicit ThrowingHandler(bool runtimeError)
       : XMLDocHandlerImpl(XMLLimits()), _runtimeError(runtimeError) {}
   void StartElement(const std::string& name, int32_t line, int32_t column,
                     const char** attributes) override {
      if (name == "bad") {
         if (_runtimeError) throw std::runtime_error("std failure");
         throw InvalidArgumentException("boom");
      }
      XMLDocHandlerImpl::StartElement(name, line, column, attributes);
   }

private:
   bool _runtimeError;
};

TEST_F(XmlParserTest, HandlerExceptionsStopTheParseWithOneLogLine) {
   struct Case {
      bool runtimeError;
      std::string log;
   };
   const Case cases[] = {
       {false, "[error] Unexpected exception parsing XML document: Invalid argument : boom\n"},
       {true, "[error] Unknown exception parsing XML document\n"},
   };
   for (const Case& c : cases) {
      Ref<XMLHandler> handler = new ThrowingHandler(c.runtimeError);
      Ref<XMLParser> parser;
      CreateXMLParser(handler.Get(), parser);
      auto capture = std::make_unique<TrevaloTesting::LogCapture>();
      int32_t line = 0;
      EXPECT_EQ("parsing aborted",
                Failure(parser.Get(), "<a>\n<b/>\n<bad/><more/></a>", false, &line));
      EXPECT_EQ(c.log, TrevaloTesting::TakeRecords(capture));
      EXPECT_EQ(3, line);
   }
}

// Hands out a text and then fails.
class FailingReader : public Reader, public ObjectImpl {
public:
   int32_t Read(void* buffer, int32_t length) override {
      if (_done) throw IOException();
      _done = true;
      const char text[] = "<a><b>";
      int32_t n = std::min<int32_t>(length, sizeof text - 1);
      std::memcpy(buffer, text, static_cast<size_t>(n));
      return n;
   }
   void Close() override {}

private:
   bool _done = false;
};

TEST_F(XmlParserTest, ReaderFailurePassesThroughAndLeavesOutAlone) {
   Ref<XMLParser> parser = NewParser();
   Ref<Document> previous;
   parser->Parse("<old/>", previous);
   Ref<Document> doc = previous;
   Ref<Reader> reader = new FailingReader();
   EXPECT_THROW(parser->Parse(reader.Get(), doc), IOException);
   EXPECT_EQ(previous, doc);
   EXPECT_EQ("parsed", Failure(parser.Get(), "<again/>", false));
}

// Well-formedness verdicts must agree with libxml2's xmllint.
TEST_F(XmlParserTest, VerdictsAgreeWithXmllint) {
   const std::string documents[] = {
       // well-formed
       "<a/>",
       "<?xml version='1.0' encoding='UTF-8'?>\n<a b=\"1\" c='2'>text</a>",
       "<p:a xmlns:p='urn:x'><p:b/></p:a>",
       "<p:a/>",
       "<a><![CDATA[<not markup> & ]]></a>",
       "<!-- c --><a><?pi x?></a><!-- e -->",
       "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>",
       "<a>&lt;&gt;&amp;&apos;&quot;&#65;&#x42;</a>",
       "<a>\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80</a>",
       "\xef\xbb\xbf<a/>",
       "<?xml version=\"1.0\" standalone=\"yes\"?><a/>",
       "<a>\n<b>\n</b>\n</a>\n",
       "<a xml:lang='en' b='&#10;'/>",
       // not well-formed
       "",
       "   ",
       "<a>",
       "<a></b>",
       "<a>\n<b>\n</a>",
       "<a x='1' x='2'/>",
       "<a>&foo;</a>",
       "<a>&#1;</a>",
       "<a/><!-- x -- y -->",
       "<a/>junk",
       "<a b=c/>",
       "<a/><?xml version='1.0'?>",
       "<a/><b/>",
       "<a>\xff</a>",
       "<1a/>",
       "<a><![CDATA[x]></a>",
       "<a b='<'/>",
       "<a>]]></a>",
       "<!DOCTYPE a [<!ENTITY e '&e;'>]><a>&e;</a>",
       "<a>\n  <b c='1'\n     c='2'/>\n</a>",
   };
   TrevaloTesting::TempDir scratch;
   ASSERT_FALSE(scratch.Path().empty());
   std::string file = scratch / "verdict.xml";
   Ref<XMLParser> parser = NewParser();
   for (const std::string& text : documents) {
      FILE* f = std::fopen(file.c_str(), "wb");
      ASSERT_NE(nullptr, f);
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
      int status = std::system(("xmllint --noout '" + file + "' >/dev/null 2>&1").c_str());
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_NE(127, WEXITSTATUS(status)) << "xmllint is missing (scripts/install-deps)";
      bool xmllintGood = WEXITSTATUS(status) == 0;

      int32_t line = -1;
      int32_t column = -1;
      std::string verdict = Failure(parser.Get(), text, false, &line, &column);
      EXPECT_EQ(xmllintGood, verdict == "parsed") << "document: " << text << "\n" << verdict;
      if (verdict != "parsed") {
         // The error names where it stood.
         int lines = 1;
         for (char c : text) lines += c == '\n';
         EXPECT_GE(line, 1) << text;
         EXPECT_LE(line, lines) << text;
         EXPECT_GE(column, 0) << text;
      }
   }
}

TEST_F(XmlParserTest, ErrorPositionsPointAtTheFault) {
   struct Case {
      std::string text;
      std::string message;
      int32_t line;
      int32_t column;
   };
   const Case cases[] = {
       {"<a>\n<b>\n</a>", "mismatched tag", 3, 2},
       {"<a>\n  <b c='1'\n     c='2'/>\n</a>", "duplicate attribute", 3, 5},
       {"<a/>\njunk", "junk after document element", 2, 0},
   };
   Ref<XMLParser> parser = NewParser();
   for (const Case& c : cases) {
      int32_t line = 0;
      int32_t column = 0;
      EXPECT_EQ(c.message, Failure(parser.Get(), c.text, false, &line, &column));
      EXPECT_EQ(c.line, line) << c.text;
      EXPECT_EQ(c.column, column) << c.text;
   }
}

long PeakRssKb() {
   struct rusage usage;
   getrusage(RUSAGE_SELF, &usage);
   return usage.ru_maxrss;
}

TEST_F(XmlParserTest, BillionLaughsIsRefusedQuicklyWithoutMemory) {
   std::string text = "<?xml version='1.0'?>\n<!DOCTYPE lolz [\n<!ENTITY lol 'lol'>\n";
   for (int i = 1; i <= 9; ++i) {
      text += "<!ENTITY lol" + std::to_string(i) + " '";
      for (int j = 0; j < 10; ++j) {
         text += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
      }
      text += "'>\n";
   }
   text += "]>\n<lolz>&lol9;</lolz>";

   long before = PeakRssKb();
   auto capture = std::make_unique<TrevaloTesting::LogCapture>();
   int32_t line = 0;
   EXPECT_EQ("parsing aborted", Failure(NewParser().Get(), text, true, &line));
   std::string log = TrevaloTesting::TakeRecords(capture);
   EXPECT_NE(std::string::npos, log.find("XML entity \"lol\" was defined in the input."));
   EXPECT_EQ(3, line);
   // Trusted input still meets expat's own amplification guard.
   EXPECT_NE("parsed", Failure(NewParser().Get(), text, false));
   EXPECT_LT(PeakRssKb() - before, 64 * 1024);
}

using XmlTesting::GeneratedReader;

TEST_F(XmlParserTest, OverLimitStreamsAreRefusedEarlyWithoutMemory) {
   struct Case {
      const char* key;
      const char* value;
      std::string head, piece, tail;
      std::string log;
   };
   // maxDepth keeps its default: deep nesting is bounded out of the box.
   const Case cases[] = {
       {"fundix/xml/doc/maxNodes", "10000", "<r>", "<e/>", "</r>",
        "[warning] XML document has too many nodes: 10001 (max: 10000)\n"},
       {"fundix/xml/doc/maxChars", "1000000", "<r>", "text ", "</r>",
        "[warning] XML document too long: "},
       {nullptr, nullptr, "", "<d>", "", "[warning] XML document too deep: 8193 (max: 8192)\n"},
   };
   for (const Case& c : cases) {
      TrevaloTesting::RemoveTestAppKey("fundix/xml");
      if (c.key != nullptr) TrevaloTesting::TestAppRoot()->Set(c.key, c.value);
      // 64 MB of input unless a limit stops it first.
      Ref<GeneratedReader> reader = new GeneratedReader(c.head, c.piece, c.tail, 64u << 20);
      long before = PeakRssKb();
      auto capture = std::make_unique<TrevaloTesting::LogCapture>();
      Ref<Document> doc;
      try {
         NewParser()->Parse(reader.Get(), true, doc);
         ADD_FAILURE() << "parsed " << c.piece;
      } catch (const XMLParseException& e) {
         EXPECT_STREQ("parsing aborted", e.what());
      }
      std::string log = TrevaloTesting::TakeRecords(capture);
      EXPECT_EQ(0u, log.find(c.log)) << log;
      EXPECT_LT(reader->bytes, 2u << 20) << c.piece;
      EXPECT_LT(PeakRssKb() - before, 64 * 1024) << c.piece;
   }
}

// expat tokenizes an unfinished markup token again from its start at every
// feed: fed 10 KiB at a time, a 16 MiB one cost 1,600 passes over up to 16
// MiB. The feeds grow while one is unfinished, so it takes a few reads.
TEST_F(XmlParserTest, ALongMarkupTokenIsReadInAFewGrowingFeeds) {
   constexpr size_t kToken = 16u << 20;
   struct Case {
      const char* head;
      const char* tail;
   } cases[] = {
       {"<r><!--", "--><e/></r>"},
       {"<r><?pi ", "?><e/></r>"},
       {"<r><e a='", "'/></r>"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.head);
      Ref<GeneratedReader> reader = new GeneratedReader(c.head, "x", c.tail, kToken);
      Ref<Document> doc;
      NewParser()->Parse(reader.Get(), false, doc);
      ASSERT_NE(nullptr, doc->GetRoot());
      EXPECT_NE(nullptr, doc->GetRoot()->FindChildElement("e"));
      EXPECT_LT(reader->reads, 40);
   }
   // Text is handed on as it arrives: ordinary feeds.
   Ref<GeneratedReader> text = new GeneratedReader("<r>", "x", "</r>", 1u << 20);
   Ref<Document> doc;
   NewParser()->Parse(text.Get(), true, doc);
   EXPECT_GT(text->reads, static_cast<int>((1u << 20) / 10240));
}

// The parser fed expat after every read that did not fill a grown feed, so
// a fault or ping document in one-byte chunks, read a byte at a time, cost a
// parse for each byte. Handed out one byte a read, a document is parsed in
// feeds of 10 KiB.
TEST_F(XmlParserTest, ADocumentReadOneByteAtATimeIsParsedInFeeds) {
   for (bool untrusted : {false, true}) {
      SCOPED_TRACE(untrusted ? "untrusted" : "trusted");
      Ref<GeneratedReader> reader = new GeneratedReader("<r>", "<e>t</e>", "</r>", 3 + 8 * 25'000);
      reader->most = 1;
      XmlTesting::ExpatParseBufferCount parses;
      Ref<Document> doc;
      NewParser()->Parse(reader.Get(), untrusted, doc);
      ASSERT_NE(nullptr, doc->GetRoot());
      EXPECT_NE(nullptr, doc->GetRoot()->FindChildElement("e"));
      EXPECT_EQ(reader->bytes, static_cast<size_t>(reader->reads - 1));
      EXPECT_GE(parses.Calls(), reader->bytes / 10240);
      EXPECT_LE(parses.Calls(), reader->bytes / 10240 + 3);
   }
}

// A parser pool for host documents bounds one text, value, comment or
// instruction, and one markup token while it is read, before the document
// holds much more than the bound.
TEST_F(XmlParserTest, OneTextOfAnUntrustedDocumentIsBoundedWithoutBeingHeld) {
   constexpr int64_t kBound = 1 << 20;
   Ref<XMLParserPool> pool;
   CreateXMLParserPool({kBound}, pool);
   struct Case {
      const char* head;
      const char* piece;
      const char* tail;
      const char* log;
   } cases[] = {
       {"<r>", "text ", "</r>", "[warning] XML text too long: "},
       {"<r><![CDATA[", "text ", "]]></r>", "[warning] XML text too long: "},
       {"<r><!--", "x", "--></r>", "[warning] XML markup too long: "},
       {"<r><?pi ", "x", "?></r>", "[warning] XML markup too long: "},
       {"<r a='", "x", "'/>", "[warning] XML markup too long: "},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.head);
      Ref<GeneratedReader> reader = new GeneratedReader(c.head, c.piece, c.tail, 64u << 20);
      Ref<XMLParserPool::ParserLease> lease;
      pool->GetParser(lease);
      const std::string log = Refusal(lease->parser.Get(), reader.Get());
      EXPECT_EQ(0u, log.find(c.log)) << log;
      EXPECT_NE(std::string::npos, log.find(" (max: 1048576)\n")) << log;
      auto* builder = dynamic_cast<XMLDocHandlerImpl*>(lease->parser->GetHandler());
      ASSERT_NE(nullptr, builder);
      EXPECT_LT(reader->bytes, static_cast<size_t>(kBound) + 64 * 1024);
      Ref<Document> doc;
      // A value within the bound, and a trusted document, still parse.
      Ref<GeneratedReader> fits =
         new GeneratedReader(c.head, c.piece, c.tail, static_cast<size_t>(kBound) - 64);
      lease->parser->Parse(fits.Get(), true, doc);
      EXPECT_EQ("", builder->GetRefusal());
      Ref<GeneratedReader> trusted = new GeneratedReader(c.head, c.piece, c.tail, 4u << 20);
      lease->parser->Parse(trusted.Get(), false, doc);
   }
   // The other limits name themselves too.
   TrevaloTesting::TestAppRoot()->Set("fundix/xml/doc/maxNodes", "3");
   Ref<XMLParser> parser = NewParser();
   auto capture = std::make_unique<TrevaloTesting::LogCapture>();
   EXPECT_EQ("parsing aborted", Failure(parser.Get(), "<a><b/><c/><d/></a>", true));
   EXPECT_EQ("XML document has too many nodes: 4 (max: 3)",
             dynamic_cast<XMLDocHandlerImpl*>(parser->GetHandler())->GetRefusal());
}

// A pool for host documents also bounds the memory of the tree as it is
// built, whatever its parts: millions of empty elements (a hundred times
// their markup in memory), elements with attributes, comments, one long
// text, and documents in which one cost outweighs the nodes' own: long
// attribute values, many distinct names, long comments or instructions.
// Each untrusted parse stops near the bound, having read little of its
// input, with the heap grown by little more than the bound; a trusted
// document of the same kind is not bounded.
TEST_F(XmlParserTest, TheMemoryOfAnUntrustedTreeIsBoundedAsItIsBuilt) {
   constexpr int64_t kBound = 1 << 20;
   Ref<XMLParserPool> pool;
   CreateXMLParserPool({INT64_MAX, kBound}, pool);
   const std::string kilobyte(1000, 'x');
   // Blanks in a start tag cost nothing in the tree: they spread the
   // elements out, so that the bytes read show how many were built.
   const std::string blanks(200, ' ');
   struct Case {
      std::string piece;  // a run of '#': the piece's number
      size_t bytesRead;   // at most, of 64 MB
   } cases[] = {
       {"<a/>", kBound / 8},
       {"<a b='' c='x'/>", kBound / 8},
       {"<!---->", kBound / 8},
       {"<?p?>", kBound / 8},
       // A string grows by doubling: the text passes the bound at half its
       // size or more.
       {"x", kBound + 64 * 1024},
       // Each of these costs more than its markup, nearly all of it in
       // one part: a value, a kept name, a comment, an instruction. The
       // bound stops it before its input reaches the bound.
       {"<a b='" + kilobyte + "'/>", kBound},
       {"<n####" + kilobyte + "/>", kBound},
       {"<a/><!--" + kilobyte + "-->", kBound},
       {"<a/><?p " + kilobyte + "?>", kBound},
       // Two short names of its own in each element: the table that finds
       // the names adds about half to what the elements and their kept
       // names cost. Counted, the parse stops after some 440 KiB of input;
       // without the table, near 530 KiB.
       {"<p####:l####" + blanks + "/>", 480 * 1024},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.piece.substr(0, 16));
      Ref<XMLParserPool::ParserLease> lease;
      pool->GetParser(lease);
      Ref<GeneratedReader> reader = new GeneratedReader("<r>", c.piece, "</r>", 64u << 20);
      reader->numbered = true;
      TrevaloTesting::HeapPeak heap;
      reader->heap = &heap;
      const std::string log = Refusal(lease->parser.Get(), reader.Get());
      EXPECT_EQ(0u, log.find("[warning] XML document takes too much memory: ")) << log;
      EXPECT_NE(std::string::npos, log.find(" bytes (max: 1048576)\n")) << log;
      EXPECT_LT(reader->bytes, c.bytesRead);
      if (TrevaloTesting::HeapPeak::Usable()) {
         EXPECT_LT(heap.Peak(), 4 * kBound);
      }
      // Whole pieces, so that the document is well formed.
      const size_t piece = c.piece.size();
      Ref<GeneratedReader> trusted =
          new GeneratedReader("<r>", c.piece, "</r>", 3 + (2u << 20) / piece * piece);
      trusted->numbered = true;
      Ref<Document> doc;
      lease->parser->Parse(trusted.Get(), false, doc);
      EXPECT_NE(nullptr, doc->GetRoot());
   }
   TREVALO_SKIP_WHERE_THE_HEAP_WAS_NOT_MEASURED();
}

// An untrusted document's type declaration is bounded as it is read: expat
// keeps every declaration in its tables (eight bytes for each byte
// declared) and compares each attribute default with the earlier ones of
// its list. Declarations by the million, one list of many defaults, one long
// literal: each is refused having read little of it. A trusted document
// declares what it likes.
TEST_F(XmlParserTest, AnUntrustedDocumentTypeDeclarationIsBoundedAsItIsRead) {
   // After a comment that grew the feeds, one feed holds much of it.
   const std::string comment = "<!--" + std::string(1u << 20, 'x') + "-->";
   // Declarations are refused at the one that passes the bound, however
   // much more one feed held; an unfinished literal when the feed ends.
   constexpr int64_t kDeclared = 1024 + 64;
   constexpr int64_t kFed = 64 << 10;
   const struct {
      std::string head;
      const char* piece;  // numbered: "#####", the piece's number
      const char* tail;
      int64_t figure;  // the bytes the refusal names, at most
      size_t read;     // at most, beyond the head
      int64_t heap;    // at most, grown
   } cases[] = {
      {"<!DOCTYPE r [", "<!ATTLIST e##### a CDATA 'v'>", "]><r/>", kDeclared, kFed, 1 << 20},
      {"<!DOCTYPE r [", "<!ELEMENT e##### (a|b)*>", "]><r/>", kDeclared, kFed, 1 << 20},
      {"<!DOCTYPE r [", "<!NOTATION n##### SYSTEM 'n'>", "]><r/>", kDeclared, kFed, 1 << 20},
      {"<!DOCTYPE r [<!ATTLIST e", " a##### CDATA 'x'", ">]><r/>", kDeclared, kFed, 1 << 20},
      {"<!DOCTYPE r [<!ATTLIST e a CDATA '", "x", "'>]><r/>", kFed, kFed, 1 << 20},
      {"<!DOCTYPE r SYSTEM '", "x", "'><r/>", kFed, kFed, 1 << 20},
      {comment + "<!DOCTYPE r [", "<!ATTLIST e##### a CDATA 'v'>", "]><r/>", kDeclared, 1 << 20,
       6 << 20},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.head.substr(c.head.size() > 20 ? c.head.size() - 20 : 0) + c.piece);
      Ref<GeneratedReader> reader = new GeneratedReader(c.head, c.piece, c.tail, 64u << 20);
      reader->numbered = true;
      TrevaloTesting::HeapPeak heap;
      reader->heap = &heap;
      const std::string log = Refusal(NewParser().Get(), reader.Get());
      const std::string prefix = "[warning] XML document type declaration too long: ";
      ASSERT_EQ(0u, log.find(prefix)) << log;
      EXPECT_NE(std::string::npos, log.find(" bytes (max: 1024)\n")) << log;
      EXPECT_LE(std::stoll(log.substr(prefix.size())), c.figure) << log;
      EXPECT_LT(reader->bytes, c.head.size() + c.read);
      if (TrevaloTesting::HeapPeak::Usable()) {
         EXPECT_LT(heap.Peak(), c.heap);
      }
      const size_t piece = strlen(c.piece);
      Ref<GeneratedReader> trusted = new GeneratedReader(
         c.head, c.piece, c.tail, c.head.size() + (256u << 10) / piece * piece);
      trusted->numbered = true;
      Ref<Document> doc;
      NewParser()->Parse(trusted.Get(), false, doc);
      EXPECT_NE(nullptr, doc->GetRoot());
   }
   TREVALO_SKIP_WHERE_THE_HEAP_WAS_NOT_MEASURED();
}

// expat builds every attribute of a start tag (an entry, an id, a copy of
// the value) before any handler sees the element, a hundred bytes for each
// empty one: an untrusted tag of millions of them is refused as it is read,
// at its 1025th, and so is one that a feed holds whole: after a long
// comment, instruction or value (only a tag left unfinished by a feed was
// counted, so a tag after 3 MiB of them was built whole and refused
// naming all of its 200,000 attributes). Up to the bound, and when
// trusted, a tag parses, and so do comments, sections, instructions and
// values of many '=' and '<'.
TEST_F(XmlParserTest, OneUntrustedStartTagHoldsAtMostItsBoundOfAttributes) {
   auto tag = [](int attributes) {
      std::string text = "<e";
      for (int i = 0; i < attributes; i++) {
         text += " a" + std::to_string(i) + "=''";
      }
      return text + "/>";
   };
   // Read as it comes; its "<" ending the first feed, so that its kind is
   // learnt from the next one, which finishes it; after a long value in
   // it, the feed that finishes it holding all of its attributes; after a
   // long comment, instruction or value before it, the feed that ends
   // them holding all of it.
   const std::string edge = "<r>" + std::string(10240 - 4, ' ') + "<e";
   const std::string longText(3u << 20, 'x');
   const std::string piece = " a#####=''";
   const struct {
      std::string head;
      size_t limit;  // the attributes' bytes, beyond the head
      size_t read;   // at most, beyond the head
      int64_t heap;  // at most, grown
   } cases[] = {
       {"<r><e", 64u << 20, 64u << 10, 4 << 20},
       {edge, 1100 * piece.size(), 64u << 10, 4 << 20},
       {"<r><e v='" + longText + "'", 128u << 10, 512u << 10, 12 << 20},
       {"<r><!--" + longText + "--><e", 200'000 * piece.size(), 3u << 20, 12 << 20},
       {"<r><?p " + longText + "?><e", 200'000 * piece.size(), 3u << 20, 12 << 20},
       {"<r><v a='" + longText + "'/><e", 200'000 * piece.size(), 3u << 20, 12 << 20},
   };
   for (const auto& [head, limit, read, grown] : cases) {
      SCOPED_TRACE(head.substr(0, 12));
      Ref<GeneratedReader> reader = new GeneratedReader(
          head, piece, "/></r>", head.size() + limit / piece.size() * piece.size());
      reader->numbered = true;
      TrevaloTesting::HeapPeak heap;
      reader->heap = &heap;
      EXPECT_EQ("[warning] XML start tag has too many attributes: 1025 (max: 1024)\n",
                Refusal(NewParser().Get(), reader.Get()));
      EXPECT_LT(reader->bytes, head.size() + read);
      if (TrevaloTesting::HeapPeak::Usable()) {
         EXPECT_LT(heap.Peak(), grown);
      }
   }
   Ref<XMLParser> parser = NewParser();
   auto capture = std::make_unique<TrevaloTesting::LogCapture>();
   EXPECT_EQ("parsing aborted", Failure(parser.Get(), "<r>" + tag(1100) + "</r>", true));
   EXPECT_EQ("[warning] XML start tag has too many attributes: 1025 (max: 1024)\n",
             TrevaloTesting::TakeRecords(capture));
   const std::string marks = "<x a='1' b=\"2\" >" + std::string(2000, '=');
   const std::string honest = "<r><!--" + marks + "--><![CDATA[" + marks + "]]><?p " + marks +
                              "?><v a=\"x='1' >" + std::string(2000, '=') + "\"/>" + tag(1024) +
                              "</r>";
   EXPECT_EQ("parsed", Failure(parser.Get(), honest, true));
   EXPECT_EQ("parsed", Failure(parser.Get(), "<r>" + tag(4000) + "</r>", false));
   TREVALO_SKIP_WHERE_THE_HEAP_WAS_NOT_MEASURED();
}

// What expat holds of an untrusted document counts in the tree's memory
// bound, as the documents of a peer (faults, pings) are read: a start tag
// of long values, which expat keeps whole in its input buffer and tables
// before the tree sees the element, is refused once the tree's account is
// spent, having read a part of the tag. (Counted apart, expat read it whole
// first, 16 MB here.)
TEST_F(XmlParserTest, WhatExpatHoldsOfAnUntrustedDocumentCountsInTheTreesBound) {
   XMLLimits limits;
   limits.maxBytes = 1 << 20;
   limits.maxTextChars = 16 << 20;
   Ref<XMLHandler> handler = new XMLDocHandlerImpl(limits);
   Ref<XMLParser> parser;
   CreateXMLParser(handler.Get(), parser);
   const std::string piece = " a###='" + std::string(16000, 'v') + "'";
   Ref<GeneratedReader> reader =
       new GeneratedReader("<r><e", piece, "/></r>", 5 + 1000 * piece.size());
   reader->numbered = true;
   TrevaloTesting::HeapPeak heap;
   reader->heap = &heap;
   const std::string log = Refusal(parser.Get(), reader.Get());
   EXPECT_EQ(0u, log.find("[warning] XML document takes too much memory: ")) << log;
   EXPECT_NE(std::string::npos, log.find(" bytes (max: 1048576)\n")) << log;
   EXPECT_LT(reader->bytes, 1u << 20);
   if (TrevaloTesting::HeapPeak::Usable()) {
      EXPECT_LT(heap.Peak(), (1 << 20) + (256 << 10));
   }
   TREVALO_SKIP_WHERE_THE_HEAP_WAS_NOT_MEASURED();
}

// What a refused document made a pooled parser take goes with it, and so
// does what a large one did: a comment of 4 MiB grew expat's buffer to
// twice that.
TEST_F(XmlParserTest, APooledParserKeepsNothingOfALargeOrRefusedDocument) {
   Ref<XMLParserPool> pool;
   CreateXMLParserPool({8 << 20, 16 << 20}, pool);
   const std::string comment = "<!--" + std::string(4u << 20, 'x') + "-->";
   for (const std::string& text : {"<r>" + comment + "</r>", "<r>" + comment + "<e a=''"}) {
      SCOPED_TRACE(text.substr(text.size() - 10));
      TrevaloTesting::HeapPeak heap;
      {
         Ref<XMLParserPool::ParserLease> lease;
         pool->GetParser(lease);
         Ref<Document> doc;
         try {
            lease->parser->Parse(text, true, doc);
         } catch (const XMLParseException&) {
         }
      }
      heap.Sample();
      if (TrevaloTesting::HeapPeak::Usable()) {
         EXPECT_LT(heap.Peak(), 1 << 20);
      }
   }
   TREVALO_SKIP_WHERE_THE_HEAP_WAS_NOT_MEASURED();
}

// Giving the heap back walks every arena of the process (26 to 220 ms over
// a heap of 260 MB), on the completion thread for a ping's document: it
// was done after every refused untrusted document. Only one whose tree
// took 1 MiB at some point, or that left expat holding much, is worth it.
TEST_F(XmlParserTest, OnlyALargeUntrustedDocumentGivesTheHeapBack) {
   std::string elements;
   for (int i = 0; i < 50'000; i++) {
      elements += "<e/>";
   }
   std::string attributes = "<e";
   for (int i = 0; i < 1100; i++) {
      attributes += " a" + std::to_string(i) + "=''";
   }
   const struct {
      std::string text;
      bool refused;
      uint64_t trims;
   } cases[] = {
       {"<r><e/></x>", true, 0},
       {"<r>" + attributes + "/></r>", true, 0},
       {"<r><e/></r>", false, 0},
       {"<r>" + elements + "</x>", true, 1},
       {"<r><!--" + std::string(4u << 20, 'x') + "--></r>", false, 1},
   };
   Ref<XMLParser> parser = NewParser();
   for (const auto& c : cases) {
      SCOPED_TRACE(c.text.substr(0, 16) + "..." + c.text.substr(c.text.size() - 4));
      auto capture = std::make_unique<TrevaloTesting::LogCapture>();
      const uint64_t before = System::HeapReleaseTestSeam_Calls();
      EXPECT_EQ(c.refused, Failure(parser.Get(), c.text, true) != "parsed");
      EXPECT_EQ(c.trims, System::HeapReleaseTestSeam_Calls() - before);
   }
}

}  // namespace
}  // namespace Fundix::Xml
