// The SAX-lite parser under recording handlers: what reaches the handlers
// and in what order, the namespace rules, the refusals, the limits and the
// error text that unwinds the open elements. Every document is fed whole
// and in small chunks (the result must not depend on where expat's input
// breaks), and xmllint judges the same documents.
#include "morvik/soapParse/SAXLiteParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/main/printFormatter.h"
#include "morvik/soapParse/SAXLiteParserTesting.h"
#include "testing/heapPeak.h"
#include "testing/soapApi/wirePeers.h"

namespace Morvik::SoapParse {
namespace {

const char kXsi[] = "http://www.w3.org/2001/XMLSchema-instance";

enum class Call { kNone, kSelect, kChildAttribute, kXsiType, kAttribute, kStart, kCharacters,
                  kEnd, kAbort };
enum class Answer { kRefuse, kThrowRuntime, kThrowOther };

// What the handlers take and which call of which element's handler fails.
struct Script {
   bool xsiType = true;
   bool attributes = true;
   bool childAttributes = false;
   std::string failIn;  // the local name of the failing handler's element, "#root"
   Call failCall = Call::kNone;
   Answer answer = Answer::kRefuse;
   std::string log;
};

// Records every call as "<element>: <event>"; a child element gets the
// child recorder of its local name, one object for all siblings of a name.
class Recorder : public ContextHandler {
public:
   Recorder(Script* script, std::string name) : _script(script), _name(std::move(name)) {}

   bool WantsXsiType() override { return _script->xsiType; }
   bool SetXsiType(const char* value, std::string& error) override {
      Log(std::string("xsi ") + value);
      return !Fails(Call::kXsiType, error);
   }
   bool WantsChildAttributes() override { return _script->childAttributes; }
   bool SetChildAttribute(const char* rawName, const std::string& uri, const char* localName,
                          const char* value, std::string& error) override {
      Log(std::string("childattr ") + rawName + " {" + uri + "}" + localName + "=" + value);
      return !Fails(Call::kChildAttribute, error);
   }
   ContextHandler* SelectContextHandler(const char* rawTag, const std::string& uri,
                                        const char* localName, std::string& error) override {
      Log(std::string("select ") + rawTag + " {" + uri + "}" + localName);
      if (Fails(Call::kSelect, error)) {
         return nullptr;
      }
      std::unique_ptr<Recorder>& child = _children[localName];
      if (child == nullptr) {
         child = std::make_unique<Recorder>(_script, localName);
      }
      return child.get();
   }
   bool WantsAttributes() override { return _script->attributes; }
   bool SetAttribute(const char* rawName, const std::string& uri, const char* localName,
                     const char* value, std::string& error) override {
      Log(std::string("attr ") + rawName + " {" + uri + "}" + localName + "=" + value);
      return !Fails(Call::kAttribute, error);
   }
   bool StartContext(std::string& error) override {
      Log("start");
      return !Fails(Call::kStart, error);
   }
   bool OnCharacters(const char* data, int32_t length, std::string& error) override {
      _text.append(data, static_cast<size_t>(length));
      return !Fails(Call::kCharacters, error);
   }
   bool EndContext(std::string& error) override {
      Log("end '" + _text + "'");
      _text.clear();
      return !Fails(Call::kEnd, error);
   }
   void AbortContext(std::string& error) override {
      error += "\nwhile in " + _name;
      Fails(Call::kAbort, error);
   }

private:
   void Log(const std::string& event) {
      if (!_script->log.empty()) {
         _script->log += " | ";
      }
      _script->log += _name + ": " + event;
   }

   bool Fails(Call call, std::string& error) {
      if (_name != _script->failIn || call != _script->failCall) {
         return false;
      }
      switch (_script->answer) {
         case Answer::kRefuse:
            error += "\n" + _name + " refuses";
            return true;
         case Answer::kThrowRuntime:
            throw Fundix::InvalidStateException("boom");
         case Answer::kThrowOther:
            throw 7;
      }
      return false;
   }

   Script* _script;
   std::string _name;
   std::string _text;
   std::map<std::string, std::unique_ptr<Recorder>> _children;
};

struct Outcome {
   bool ok = false;
   std::string error;
};

// Feeds doc to parser under root in chunks of chunk bytes, then the end.
Outcome Feed(SAXLiteParser& parser, ContextHandler* root, const std::string& doc,
             size_t chunk) {
   Outcome outcome;
   parser.StartParse(root);
   size_t offset = 0;
   for (;;) {
      char* buffer = parser.GetBuffer();
      size_t count = std::min(chunk, doc.size() - offset);
      if (count == 0) {
         outcome.ok = parser.ParseBuffer(0, true, outcome.error);
         return outcome;
      }
      std::memcpy(buffer, doc.data() + offset, count);
      offset += count;
      if (!parser.ParseBuffer(static_cast<int32_t>(count), false, outcome.error)) {
         return outcome;
      }
   }
}

Outcome Parse(const std::string& doc, Script& script, size_t chunk, int32_t maxDepth = 0,
              int32_t maxElementCount = 0) {
   SAXLiteParser parser(8172, maxDepth, maxElementCount);
   Recorder root(&script, "#root");
   return Feed(parser, &root, doc, chunk);
}

// The chunk sizes every document is fed in: whole, byte by byte, and an
// odd size that breaks names and texts.
const size_t kChunks[] = {8172, 1, 7};

// "<exception>" as the parser renders a runtime exception.
std::string Rendered(const Fundix::Exception& e) { return Fundix::Format1("%1", e); }

TEST(SAXLiteParserTest, HandlersSeeElementsAttributesAndTextInDocumentOrder) {
   const std::string doc =
      "<?xml version=\"1.0\"?>\n"
      "<!-- a comment -->\n"
      "<!DOCTYPE a>\n"
      "<a xmlns=\"urn:a\" xmlns:p=\"urn:p\" xmlns:i=\"" + std::string(kXsi) +
      "\" x=\"1\" xmlnsx=\"2\"><?pi data?>"
      "<p:b p:y=\"3\" i:type=\"p:T\" z=\"4\">t<![CDATA[<u>]]>&amp;&#65;</p:b>"
      "<c xmlns:p=\"urn:q\" xmlns=\"\" p:w=\"5\"/>"
      "<d/><d>again</d></a>";
   // Unprefixed attributes take the default namespace; declarations and
   // xsi:type never reach the attribute setters; a scope ends with its
   // element; the handler of "d" serves both siblings.
   const std::string expected =
      "#root: childattr x {urn:a}x=1 | #root: childattr xmlnsx {urn:a}xmlnsx=2 | "
      "#root: select a {urn:a}a | a: attr x {urn:a}x=1 | a: attr xmlnsx {urn:a}xmlnsx=2 | "
      "a: start | a: childattr p:y {urn:p}y=3 | a: childattr z {urn:a}z=4 | "
      "a: select p:b {urn:p}b | b: xsi p:T | b: attr p:y {urn:p}y=3 | b: attr z {urn:a}z=4 | "
      "b: start | b: end 't<u>&A' | a: childattr p:w {urn:q}w=5 | a: select c {}c | "
      "c: attr p:w {urn:q}w=5 | c: start | c: end '' | a: select d {urn:a}d | d: start | "
      "d: end '' | a: select d {urn:a}d | d: start | d: end 'again' | a: end '' | "
      "#root: end ''";
   for (size_t chunk : kChunks) {
      Script script;
      script.childAttributes = true;
      Outcome outcome = Parse(doc, script, chunk);
      EXPECT_TRUE(outcome.ok) << outcome.error;
      EXPECT_EQ("", outcome.error);
      EXPECT_EQ(expected, script.log) << "chunk " << chunk;
   }
   EXPECT_EQ(std::vector<std::string>{""}, TrevaloTesting::SoapApi::XmllintVerdicts({doc}));
}

TEST(SAXLiteParserTest, HandlersThatTakeNothingAreNotAskedToResolveAttributes) {
   // An undefined prefix and xml:lang pass unnoticed, and with no namespace
   // declared at all no attribute is examined for nil.
   for (const char* doc : {"<a q:x=\"1\" xml:lang=\"en\"><b xsi:nil=\"true\"/></a>",
                           "<a xmlns:p=\"urn:p\"><b q:x=\"1\" xml:lang=\"en\"/></a>"}) {
      for (size_t chunk : kChunks) {
         Script script;
         script.xsiType = false;
         script.attributes = false;
         Outcome outcome = Parse(doc, script, chunk);
         EXPECT_TRUE(outcome.ok) << doc << outcome.error;
      }
   }
}

struct FailureCase {
   const char* name;
   std::string doc;
   Call failCall;
   const char* failIn;
   Answer answer;
   std::string expected;
   // What xmllint says of the document: "" (well-formed), "parser error" or
   // "namespace error".
   const char* xmllint;
   int32_t maxDepth = 0;
   int32_t maxElementCount = 0;
};

const std::string kRoot = "\n\nwhile in #root\nat line 1, column 0";

std::vector<FailureCase> FailureCases() {
   const std::string boom = Rendered(Fundix::InvalidStateException("boom"));
   const std::string declareXsi = std::string(" xmlns:xsi=\"") + kXsi + "\"";
   std::vector<FailureCase> cases = {
      {"empty input", "", Call::kNone, "", Answer::kRefuse,
       "\nError returned by expat parser: no element found" + kRoot, "parser error"},
      {"a tag that does not match", "<a>\n  <b></c></a>", Call::kNone, "", Answer::kRefuse,
       "\nError returned by expat parser: mismatched tag\n\nwhile in b\nat line 2, column 2"
       "\n\nwhile in a\nat line 1, column 0" + kRoot,
       "parser error"},
      {"a document cut short", "<a><b>", Call::kNone, "", Answer::kRefuse,
       "\nError returned by expat parser: no element found\n\nwhile in b\nat line 1, column 3"
       "\n\nwhile in a\nat line 1, column 0" + kRoot,
       "parser error"},
      {"an undefined element prefix in a document without namespaces", "<a><p:b/></a>",
       Call::kNone, "", Answer::kRefuse,
       "Element tag p:b uses an undefined namespace prefix p\n\nwhile in a\nat line 1, column 0" +
          kRoot,
       "namespace error"},
      {"a prefix used after the element that declared it", "<a><b xmlns:p=\"urn:p\"/><p:c/></a>",
       Call::kNone, "", Answer::kRefuse,
       "Element tag p:c uses an undefined namespace prefix p\n\nwhile in a\nat line 1, column 0" +
          kRoot,
       "namespace error"},
      {"an undefined attribute prefix", "<a xmlns=\"urn:a\"><b q:x=\"1\"/></a>", Call::kNone, "",
       Answer::kRefuse,
       "Attribute name q:x uses an undefined namespace prefix q\n\nwhile in b\nat line 1, "
       "column 17\n\nwhile in a\nat line 1, column 0" + kRoot,
       "namespace error"},
      {"xml:lang, for the prefix xml is not predeclared", "<a xml:lang=\"en\"/>", Call::kNone,
       "", Answer::kRefuse,
       "Attribute name xml:lang uses an undefined namespace prefix xml\n\nwhile in a\nat line 1, "
       "column 0" + kRoot,
       ""},
      {"xsi:nil, whatever its value",
       "<a" + declareXsi + ">\n<b xsi:nil=\"false\"/></a>", Call::kNone, "", Answer::kRefuse,
       "\nAttribute xsi:nil not allowed on element b, which is not nillable.\n\nwhile in a\nat "
       "line 1, column 0" + kRoot,
       ""},
      {"nil under another prefix of the instance namespace",
       std::string("<a xmlns:i=\"") + kXsi + "\"><b i:nil=\"x\"/></a>", Call::kNone, "",
       Answer::kRefuse,
       "\nAttribute i:nil not allowed on element b, which is not nillable.\n\nwhile in a\nat "
       "line 1, column 0" + kRoot,
       ""},
      {"an unprefixed nil when the default namespace is the instance namespace",
       std::string("<a xmlns=\"") + kXsi + "\" nil=\"1\"/>", Call::kNone, "", Answer::kRefuse,
       "\nAttribute nil not allowed on element a, which is not nillable." + kRoot, ""},
      {"a prefix declared empty", "<a xmlns:p=\"\"/>", Call::kNone, "", Answer::kRefuse,
       "Definition for namespace prefix \"p\" has empty value" + kRoot, "namespace error"},
      {"an entity declared and never used", "<!DOCTYPE a [<!ENTITY e \"x\">]>\n<a/>",
       Call::kNone, "", Answer::kRefuse,
       "entity definition rejected for e - no entity definitions are allowed" + kRoot, ""},
      {"a parameter entity", "<!DOCTYPE a [<!ENTITY % e \"x\">]>\n<a/>", Call::kNone, "",
       Answer::kRefuse,
       "entity definition rejected for e - no entity definitions are allowed" + kRoot, ""},
      {"an element one below the depth limit", "<a><b><c/></b></a>", Call::kNone, "",
       Answer::kRefuse,
       "XML element depth exceeds configured maximum 2\n\nwhile in b\nat line 1, column 3\n\n"
       "while in a\nat line 1, column 0" + kRoot,
       "", 2},
      {"the sixth element with a count limit of five", "<a><b/><b/><b/><b/><b/></a>",
       Call::kNone, "", Answer::kRefuse,
       "XML document element count exceeds configured maximum 5\n\nwhile in a\nat line 1, "
       "column 0" + kRoot,
       "", 0, 5},
      {"a handler that refuses a child (the base's text)", "<a><b/></a>", Call::kSelect, "a",
       Answer::kRefuse, "\na refuses\n\nwhile in a\nat line 1, column 0" + kRoot, ""},
      {"a refused xsi:type", "<a" + declareXsi + " xsi:type=\"T\"/>", Call::kXsiType, "a",
       Answer::kRefuse, "\na refuses\n\nwhile in a\nat line 1, column 0" + kRoot, ""},
      {"a refused attribute", "<a k=\"v\"/>", Call::kAttribute, "a", Answer::kRefuse,
       "\na refuses\n\nwhile in a\nat line 1, column 0" + kRoot, ""},
      {"a refused start", "<a><b/></a>", Call::kStart, "b", Answer::kRefuse,
       "\nb refuses\n\nwhile in b\nat line 1, column 3\n\nwhile in a\nat line 1, column 0" +
          kRoot,
       ""},
      {"refused text", "<a>\n<b>t</b></a>", Call::kCharacters, "b", Answer::kRefuse,
       "\nb refuses\n\nwhile in b\nat line 2, column 0\n\nwhile in a\nat line 1, column 0" +
          kRoot,
       ""},
      {"a refused end", "<a><b/></a>", Call::kEnd, "b", Answer::kRefuse,
       "\nb refuses\n\nwhile in b\nat line 1, column 3\n\nwhile in a\nat line 1, column 0" +
          kRoot,
       ""},
      {"a document the root finds incomplete", "<a/>", Call::kEnd, "#root", Answer::kRefuse,
       "\n#root refuses" + kRoot, ""},
      {"a runtime exception choosing a child", "<a><b/></a>", Call::kSelect, "a",
       Answer::kThrowRuntime,
       "Unexpected exception from SelectContextHandler: " + boom +
          "\n\nwhile in a\nat line 1, column 0" + kRoot,
       ""},
      {"another exception choosing a child", "<a><b/></a>", Call::kSelect, "a",
       Answer::kThrowOther,
       "Unknown exception from SelectContextHandler()\n\nwhile in a\nat line 1, column 0" +
          kRoot,
       ""},
      {"a runtime exception setting xsi:type", "<a" + declareXsi + " xsi:type=\"T\"/>",
       Call::kXsiType, "a", Answer::kThrowRuntime,
       "Unexpected exception setting XSI type: " + boom + "\n\nwhile in a\nat line 1, column 0" +
          kRoot,
       ""},
      {"another exception setting xsi:type", "<a" + declareXsi + " xsi:type=\"T\"/>",
       Call::kXsiType, "a", Answer::kThrowOther,
       "Unknown exception setting XSI type\n\nwhile in a\nat line 1, column 0" + kRoot, ""},
      {"a runtime exception setting an attribute", "<a k=\"v\"/>", Call::kAttribute, "a",
       Answer::kThrowRuntime,
       "Unexpected exception setting attribute k: " + boom +
          "\n\nwhile in a\nat line 1, column 0" + kRoot,
       ""},
      {"another exception setting an attribute", "<a k=\"v\"/>", Call::kAttribute, "a",
       Answer::kThrowOther,
       "Unknown exception setting attribute k\n\nwhile in a\nat line 1, column 0" + kRoot, ""},
      {"a runtime exception at the start", "<a/>", Call::kStart, "a", Answer::kThrowRuntime,
       "Unexpected exception from StartContext: " + boom +
          "\n\nwhile in a\nat line 1, column 0" + kRoot,
       ""},
      {"another exception at the start", "<a/>", Call::kStart, "a", Answer::kThrowOther,
       "Unknown exception from StartContext()\n\nwhile in a\nat line 1, column 0" + kRoot, ""},
      {"a runtime exception on text", "<a>t</a>", Call::kCharacters, "a", Answer::kThrowRuntime,
       "Unexpected exception from OnCharacters(): " + boom +
          "\n\nwhile in a\nat line 1, column 0" + kRoot,
       ""},
      {"another exception on text", "<a>t</a>", Call::kCharacters, "a", Answer::kThrowOther,
       "Unknown exception from OnCharacters()\n\nwhile in a\nat line 1, column 0" + kRoot, ""},
      {"a runtime exception at the end", "<a/>", Call::kEnd, "a", Answer::kThrowRuntime,
       "Unexpected exception from EndContext(): " + boom +
          "\n\nwhile in a\nat line 1, column 0" + kRoot,
       ""},
      {"another exception at the end", "<a/>", Call::kEnd, "a", Answer::kThrowOther,
       "Unknown exception from EndContext()\n\nwhile in a\nat line 1, column 0" + kRoot, ""},
      // The unwinding records the exception and goes on outwards.
      {"a runtime exception while unwinding", "<a><b></a>", Call::kAbort, "b",
       Answer::kThrowRuntime,
       "\nError returned by expat parser: mismatched tag\n\nwhile in bUnexpected exception "
       "from AbortContext: " + boom + "\nat line 1, column 3\n\nwhile in a\nat line 1, column 0" +
          kRoot,
       "parser error"},
      {"another exception while unwinding", "<a><b></a>", Call::kAbort, "b", Answer::kThrowOther,
       "\nError returned by expat parser: mismatched tag\n\nwhile in bUnknown exception from "
       "AbortContext()\nat line 1, column 3\n\nwhile in a\nat line 1, column 0" + kRoot,
       "parser error"},
   };
   return cases;
}

TEST(SAXLiteParserTest, FailuresNameEachOpenElementInnermostFirst) {
   std::vector<FailureCase> cases = FailureCases();
   for (const FailureCase& c : cases) {
      for (size_t chunk : kChunks) {
         Script script;
         script.failCall = c.failCall;
         script.failIn = c.failIn;
         script.answer = c.answer;
         Outcome outcome = Parse(c.doc, script, chunk, c.maxDepth, c.maxElementCount);
         EXPECT_FALSE(outcome.ok) << c.name;
         EXPECT_EQ(c.expected, outcome.error) << c.name << ", chunk " << chunk;
      }
   }
   // xmllint agrees on what is well-formed; the parser's own refusals
   // (entities, xsi:nil, limits, its handlers) stand on well-formed XML.
   std::vector<TrevaloTesting::SoapApi::JudgedDocument> judged;
   for (const FailureCase& c : cases) {
      judged.push_back({c.name, c.doc, c.xmllint, c.expected});
   }
   EXPECT_EQ("", TrevaloTesting::SoapApi::XmllintDisagreements(judged));
}

TEST(SAXLiteParserTest, LimitsLetDocumentsUpToThemPass) {
   for (size_t chunk : kChunks) {
      Script depth;
      EXPECT_TRUE(Parse("<a><b/></a>", depth, chunk, 2).ok);
      Script count;
      EXPECT_TRUE(Parse("<a><b/><b/><b/><b/></a>", count, chunk, 0, 5).ok);
      // Without limits nothing is counted.
      Script none;
      EXPECT_TRUE(Parse("<a><b><c><d/></c></b></a>", none, chunk, 0, 0).ok);
   }
}

TEST(SAXLiteParserTest, OneHandlerObjectServesEverySiblingOfItsName) {
   Script script;
   Outcome outcome = Parse("<a><i>1</i><i>2</i><i/></a>", script, 8172);
   EXPECT_TRUE(outcome.ok) << outcome.error;
   EXPECT_EQ(
      "#root: select a {}a | a: start | a: select i {}i | i: start | i: end '1' | "
      "a: select i {}i | i: start | i: end '2' | a: select i {}i | i: start | i: end '' | "
      "a: end '' | #root: end ''",
      script.log);
}

TEST(SAXLiteParserTest, AGivenUpDocumentLeavesTheParserReadyForANewOne) {
   SAXLiteParser parser(8172, 0, 0);
   Script script;
   Recorder root(&script, "#root");
   // Given up while the element that declared "p" is open.
   Outcome first = Feed(parser, &root, "<a xmlns:p=\"urn:p\"><p:b><p:c></a>", 8172);
   EXPECT_FALSE(first.ok);
   // The old declaration does not carry over.
   Outcome second = Feed(parser, &root, "<p:a/>", 8172);
   EXPECT_FALSE(second.ok);
   EXPECT_EQ("Element tag p:a uses an undefined namespace prefix p" + kRoot, second.error);
   Outcome third = Feed(parser, &root, "<a xmlns:p=\"urn:p\"><p:b/></a>", 8172);
   EXPECT_TRUE(third.ok) << third.error;
}

TEST(SAXLiteParserTest, AReaderEndedMidDocumentLeavesNothingToTheNextOneOfItsThread) {
   Script script;
   Recorder root(&script, "#root");
   {
      // Ended with "p" declared and an element open, without a final buffer.
      SAXLiteParser parser(8172, 0, 0);
      parser.StartParse(&root);
      const std::string part = "<a xmlns:p=\"urn:p\">\n <p:b>";
      std::memcpy(parser.GetBuffer(), part.data(), part.size());
      std::string error;
      ASSERT_TRUE(parser.ParseBuffer(static_cast<int32_t>(part.size()), false, error));
   }
   {
      // Refused for its entity declaration.
      SAXLiteParser parser(8172, 0, 0);
      Outcome refused = Feed(parser, &root, "<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>", 8172);
      EXPECT_FALSE(refused.ok);
   }
   // Each later reader of this thread starts from a clean expat: no prefix,
   // entity or position carries over.
   Outcome prefix = Parse("<p:a/>", script, 8172);
   EXPECT_FALSE(prefix.ok);
   EXPECT_EQ("Element tag p:a uses an undefined namespace prefix p" + kRoot, prefix.error);
   Outcome entity = Parse("<a>&x;</a>", script, 8172);
   EXPECT_FALSE(entity.ok);
   EXPECT_NE(std::string::npos, entity.error.find("undefined entity")) << entity.error;
   Outcome good = Parse("<a xmlns:p=\"urn:p\"><p:b/></a>", script, 1);
   EXPECT_TRUE(good.ok) << good.error;
}

TEST(SAXLiteParserTest, StorageKeptForTheNextReaderOfTheThreadCarriesNoDeclarationOver) {
   Script script;
   Recorder root(&script, "#root");
   {
      // Two readers open at once: the second makes storage of its own.
      SAXLiteParser first(8172, 0, 0);
      SAXLiteParser second(8172, 0, 0);
      Outcome one = Feed(first, &root,
                         "<a xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"><b xmlns:r=\"urn:r\"><r:c/>"
                         "</b></a>",
                         8172);
      EXPECT_TRUE(one.ok) << one.error;
      Outcome two = Feed(second, &root, "<a xmlns:p=\"urn:x\"><p:b/></a>", 8172);
      EXPECT_TRUE(two.ok) << two.error;
   }
   // Fewer declarations at each level than the documents before: none of
   // theirs is left in the scopes this reader reuses.
   struct Case {
      const char* doc;
      const char* error;  // "" for success
   };
   const Case cases[] = {
      {"<a xmlns:p=\"urn:p\"><b xmlns:s=\"urn:s\"><q:c/></b></a>",
       "Element tag q:c uses an undefined namespace prefix q"},
      {"<a xmlns:p=\"urn:p\"><b xmlns:s=\"urn:s\"><r:c/></b></a>",
       "Element tag r:c uses an undefined namespace prefix r"},
      {"<a><b xmlns:p=\"urn:y\"><p:c/></b><p:d/></a>",
       "Element tag p:d uses an undefined namespace prefix p"},
      {"<a xmlns:p=\"urn:p\"><b xmlns:p=\"urn:y\"><p:c/></b><p:d/></a>", ""},
   };
   for (const Case& c : cases) {
      script.log.clear();
      SAXLiteParser parser(8172, 0, 0);
      Outcome outcome = Feed(parser, &root, c.doc, 8172);
      EXPECT_EQ(c.error[0] == '\0', outcome.ok) << c.doc;
      EXPECT_EQ(0u, outcome.error.find(c.error)) << c.doc << ": " << outcome.error;
   }
   // The binding of the inner scope ends with its element.
   EXPECT_NE(std::string::npos, script.log.find("b: select p:c {urn:y}c")) << script.log;
   EXPECT_NE(std::string::npos, script.log.find("a: select p:d {urn:p}d")) << script.log;
}

TEST(SAXLiteParserTest, TheCallerCanGiveUpADocument) {
   SAXLiteParser parser(8172, 0, 0);
   Script script;
   Recorder root(&script, "#root");
   parser.StartParse(&root);
   const std::string part = "<a>\n <b>";
   std::memcpy(parser.GetBuffer(), part.data(), part.size());
   std::string error;
   ASSERT_TRUE(parser.ParseBuffer(static_cast<int32_t>(part.size()), false, error));
   error += "\nthe reader failed";
   parser.AbortParse(error);
   EXPECT_EQ("\nthe reader failed\n\nwhile in b\nat line 2, column 1\n\nwhile in a\nat line 1, "
             "column 0" + kRoot,
             error);
   // Empty reads parse nothing; the next document starts afresh.
   Outcome next = Feed(parser, &root, "<a/>", 8172);
   EXPECT_TRUE(next.ok) << next.error;
}

TEST(SAXLiteParserTest, AnEmptyNonFinalBufferParsesNothing) {
   SAXLiteParser parser(8172, 0, 0);
   Script script;
   Recorder root(&script, "#root");
   parser.StartParse(&root);
   std::string error;
   parser.GetBuffer();
   EXPECT_TRUE(parser.ParseBuffer(0, false, error));
   const std::string doc = "<a/>";
   std::memcpy(parser.GetBuffer(), doc.data(), doc.size());
   EXPECT_TRUE(parser.ParseBuffer(static_cast<int32_t>(doc.size()), false, error));
   parser.GetBuffer();
   EXPECT_TRUE(parser.ParseBuffer(0, true, error)) << error;
   EXPECT_EQ("#root: select a {}a | a: start | a: end '' | #root: end ''", script.log);
}

// A document of levels nested elements that declare count prefixes each
// (lN_0 .. lN_count-1, start tags of a few KiB), whose innermost element
// holds users elements resolving a prefix of the outermost level, each
// redeclaring count prefixes in force.
std::string NestedDeclarations(int levels, int count, int users) {
   std::string open;
   std::string close;
   for (int level = 0; level < levels; level++) {
      open += "<e" + std::to_string(level);
      for (int i = 0; i < count; i++) {
         open += " xmlns:l" + std::to_string(level) + "_" + std::to_string(i) + "=\"urn:l" +
                 std::to_string(level) + "\"";
      }
      open += ">";
      close = "</e" + std::to_string(level) + ">" + close;
   }
   std::string user = "<l0_0:u";
   for (int i = 0; i < count; i++) {
      user += " xmlns:l1_" + std::to_string(i) + "=\"urn:again\"";
   }
   user += " l0_1:a=\"1\"/>";
   for (int i = 0; i < users; i++) {
      open += user;
   }
   return open + close;
}

// Declarations cost their own bytes once, whatever the depth that sees
// them: 120 elements declaring 150 prefixes each (the scopes as copies cost
// the sum of the depths, 17 MB here), and elements inside that resolve
// names and redeclare prefixes. What they take counts toward the budget.
TEST(SAXLiteParserTest, DeclarationsCostTheirBytesOnceWhateverTheDepth) {
   const std::string doc = NestedDeclarations(120, 150, 200);
   Script script;
   script.xsiType = false;
   Recorder root(&script, "#root");
   SAXLiteParser parser(8172, 0, 0);
   TrevaloTesting::HeapPeak heap;
   parser.StartParse(&root);
   std::string error;
   bool ok = true;
   for (size_t offset = 0; ok && offset < doc.size(); offset += 8172) {
      const size_t count = std::min<size_t>(8172, doc.size() - offset);
      std::memcpy(parser.GetBuffer(), doc.data() + offset, count);
      ok = parser.ParseBuffer(static_cast<int32_t>(count), false, error);
      heap.Sample();
   }
   parser.GetBuffer();
   ASSERT_TRUE(ok && parser.ParseBuffer(0, true, error)) << error.substr(0, 300);
   EXPECT_NE(std::string::npos, script.log.find("u: attr l0_1:a {urn:l0}a=1"));
   const uint64_t declared = parser.GetBudget().Peak();
   // 18,000 declarations in force at once, each a binding and its entry,
   // and what expat keeps of their names beside them (the budget counts
   // it too).
   EXPECT_LT(declared, 2 * 18'150u * 256);
   EXPECT_GT(declared, 18'000u * 64);
   if (TrevaloTesting::HeapPeak::Usable()) {
      // expat keeps every attribute name it saw beside them.
      EXPECT_LT(heap.Peak(), 2 * static_cast<int64_t>(declared) + (256 << 10));
   }
   // Under a budget below what they take the document is refused with the
   // budget's text, the elements open unwound.
   Script refused;
   Recorder refusedRoot(&refused, "#root");
   SAXLiteParser small(8172, 0, 0, 0, static_cast<int64_t>(declared / 2));
   Outcome outcome = Feed(small, &refusedRoot, doc, 8172);
   EXPECT_FALSE(outcome.ok);
   EXPECT_EQ(0u, outcome.error.find("SOAP response takes too much memory: "))
      << outcome.error.substr(0, 300);
   EXPECT_NE(std::string::npos,
             outcome.error.find(" bytes (max: " + std::to_string(declared / 2) + ")\n"));
   EXPECT_TRUE(outcome.error.ends_with(kRoot));
}

// One start tag of many declarations, each redeclaring a prefix in force
// or declaring a new one, costs work in proportion to its declarations
// (comparisons of prefixes counted), not to their square.
TEST(SAXLiteParserTest, OneStartTagOfManyDeclarationsTakesLinearWork) {
   for (int count : {40, 100}) {
      SCOPED_TRACE(count);
      std::string doc = "<a";
      for (int i = 0; i < count; i++) {
         doc += " xmlns:p" + std::to_string(i) + "=\"urn:a\"";
      }
      doc += "><b";
      for (int i = 0; i < count; i++) {
         // Every other one in force already.
         doc += " xmlns:p" + std::to_string(2 * i) + "=\"urn:b\"";
      }
      doc += " p0:x=\"1\"/></a>";
      ASSERT_LT(doc.size(), 4096u);
      Script script;
      Recorder root(&script, "#root");
      SAXLiteParser parser(8172, 0, 0);
      Outcome outcome = Feed(parser, &root, doc, 8172);
      EXPECT_TRUE(outcome.ok) << outcome.error;
      EXPECT_NE(std::string::npos, script.log.find("b: attr p0:x {urn:b}x=1"));
      EXPECT_LT(SAXLiteParserTestSeam_PrefixComparisons(parser), 24u * 2 * count);
   }
}

// A handler of every element, which keeps nothing.
class TakesEverything : public ContextHandler {
public:
   ContextHandler* SelectContextHandler(const char*, const std::string&, const char*,
                                        std::string&) override {
      return this;
   }
};

// The reader's own books count in the document's budget: the stack of its
// open elements grows with the nesting (and expat's stack of open tags
// with it). A document nested 200,000 deep, read without a depth bound on a
// thread of its own (no storage kept from earlier readers) under handlers
// that keep nothing, is charged what the heap grew by at every feed, the
// fixed work of its elements aside.
TEST(SAXLiteParserTest, TheStackOfOpenElementsIsCharged) {
   if (!TrevaloTesting::HeapPeak::Usable()) {
      GTEST_SKIP() << TrevaloTesting::HeapPeak::WhyUnusable();
   }
   constexpr int kDepth = 200'000;
   std::string doc;
   for (int i = 0; i < kDepth; i++) {
      doc += "<a>";
   }
   for (int i = 0; i < kDepth; i++) {
      doc += "</a>";
   }
   double charged = 0;
   double grown = 0;
   int64_t elements = 0;
   std::thread reader([&] {
      TrevaloTesting::HeapPeak heap;
      SAXLiteParser parser(8172, 0, 0);
      TakesEverything root;
      parser.StartParse(&root);
      std::string error;
      uint64_t most = 0;
      for (size_t at = 0; at < doc.size();) {
         const size_t count = std::min<size_t>(8172, doc.size() - at);
         char* buffer = parser.GetBuffer();
         ASSERT_NE(nullptr, buffer);
         std::memcpy(buffer, doc.data() + at, count);
         at += count;
         ASSERT_TRUE(parser.ParseBuffer(static_cast<int32_t>(count), false, error)) << error;
         heap.Sample();
         most = std::max(most, parser.GetBudget().Charged());
      }
      ASSERT_NE(nullptr, parser.GetBuffer());
      ASSERT_TRUE(parser.ParseBuffer(0, true, error)) << error;
      elements = SAXLiteParserTestSeam_Elements(parser);
      charged = static_cast<double>(most);
      grown = static_cast<double>(heap.Peak());
   });
   reader.join();
   EXPECT_EQ(kDepth, elements);
   charged -= static_cast<double>(elements) * static_cast<double>(SAXLiteParser::kElementWorkBytes);
   EXPECT_GT(grown, 4e6);
   EXPECT_NEAR(charged, grown, 0.04 * grown + 64 * 1024) << charged << " charged";
}

// Takes every element and nothing of it; samples the heap when the
// document is given up, while expat still holds what it built of it.
class Taker : public ContextHandler {
public:
   explicit Taker(TrevaloTesting::HeapPeak* heap) : _heap(heap) {}
   ContextHandler* SelectContextHandler(const char*, const std::string&, const char*,
                                        std::string&) override {
      return this;
   }
   void AbortContext(std::string&) override {
      if (_heap != nullptr) {
         _heap->Sample();
      }
   }

private:
   TrevaloTesting::HeapPeak* _heap;
};

// Feeds doc as the response reader does, as much as the parser asks for at
// a time, but no feed across cut.
Outcome FeedAsAsked(SAXLiteParser& parser, ContextHandler* root, const std::string& doc,
                    size_t cut = std::string::npos) {
   Outcome outcome;
   parser.StartParse(root);
   for (size_t offset = 0; offset < doc.size();) {
      char* buffer = parser.GetBuffer();
      size_t count = std::min<size_t>(static_cast<size_t>(parser.FeedSize()), doc.size() - offset);
      if (offset < cut) {
         count = std::min(count, cut - offset);
      }
      std::memcpy(buffer, doc.data() + offset, count);
      offset += count;
      if (!parser.ParseBuffer(static_cast<int32_t>(count), false, outcome.error)) {
         return outcome;
      }
   }
   parser.GetBuffer();
   outcome.ok = parser.ParseBuffer(0, true, outcome.error);
   return outcome;
}

std::string StartTag(int attributes) {
   std::string tag = "<e";
   for (int i = 0; i < attributes; i++) {
      tag += " a" + std::to_string(i) + "=''";
   }
   return tag + "/>";
}

// expat builds every attribute of a start tag before any handler sees it
// (the bound was counted only in a tag left unfinished by a feed, so the
// feed that ends a long comment brought a whole tag to expat). A tag of
// 400,000 attributes after a comment, an instruction or a value of 8 MiB
// (the feed that ends it holds the tag), or cut across two feeds, is
// refused having built nothing of it: when the document is given up the
// heap holds the feed's buffer, not the tag. Comments, sections,
// instructions and values of as many '=' and '<', and a tag at the bound,
// are read.
TEST(SAXLiteParserTest, AStartTagPastItsBoundIsRefusedBeforeExpatBuildsItWhereverItStands) {
   const std::string tag = StartTag(400'000);
   const std::string longText(8u << 20, 'x');
   const struct {
      std::string head;
      size_t cutInTag;  // where a feed ends in the tag; 0: none
   } cases[] = {
       {"<r><!--" + longText + "-->", 0},
       {"<r><?p " + longText + "?>", 0},
       {"<r><v a='" + longText + "'/>", 0},
       // After some 600 attributes.
       {"<r><!--" + longText + "-->", 6000},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.head.substr(0, 8) + (c.cutInTag != 0 ? ", cut in the tag" : ""));
      const std::string doc = c.head + tag + "</r>";
      TrevaloTesting::HeapPeak heap;
      Taker root(&heap);
      SAXLiteParser parser(8172, 0, 0, 16 << 20);
      Outcome outcome = FeedAsAsked(parser, &root, doc,
                                    c.cutInTag != 0 ? c.head.size() + c.cutInTag : doc.size());
      EXPECT_FALSE(outcome.ok);
      EXPECT_EQ(0u, outcome.error.find("XML start tag attribute count exceeds maximum 1024\n"))
          << outcome.error.substr(0, 300);
      if (TrevaloTesting::HeapPeak::Usable()) {
         EXPECT_LT(heap.Peak(), 24 << 20);
      }
   }
   const std::string marks = "<x a='1' b=\"2\" >" + std::string(2000, '=');
   const std::string honest = "<r><!--" + marks + "--><![CDATA[" + marks + "]]><?p " + marks +
                              "?><v a=\"x='1' >" + std::string(2000, '=') + "\"/>" +
                              StartTag(1024) + "</r>";
   Taker root(nullptr);
   SAXLiteParser parser(8172, 0, 0, 16 << 20);
   Outcome read = FeedAsAsked(parser, &root, honest);
   EXPECT_TRUE(read.ok) << read.error;
   TREVALO_SKIP_WHERE_THE_HEAP_WAS_NOT_MEASURED();
}

}  // namespace
}  // namespace Morvik::SoapParse
