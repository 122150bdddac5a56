// Exclusive canonicalization: byte for byte what xmllint and xmlsec1 write,
// the rules of the form as a table, and hostile trees.
#include "fundix/xml/security/Canonicalizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <list>
#include <string>

#include "fundix/main/exception.h"
#include "fundix/system/thread.h"
#include "fundix/xml/security/SignatureChecks.h"
#include "fundix/xml/security/URIResolver.h"
#include "testing/tempDir.h"
#include "testing/xml/xmlSecurityTesting.h"

namespace Fundix::Xml::Security {
namespace {

using XmlSecurityTesting::Canonical;
using XmlSecurityTesting::CommandOutput;
using XmlSecurityTesting::Parse;

using FilterHandle = boost::shared_ptr<const NodeFilter>;

std::string WithoutComments(std::string text) {
   for (size_t start; (start = text.find("<!--")) != std::string::npos;) {
      size_t end = text.find("-->", start);
      text.erase(start, end == std::string::npos ? std::string::npos : end + 3 - start);
   }
   return text;
}

ElementNode* ById(Document* doc, const std::string& id) {
   Ref<ElementNode> found;
   UniqueURIResolver().Resolve(doc->GetRoot(), "#" + id, found);
   return found.Get();
}

TEST(CanonicalizerTest, CorpusEqualsXmllintExclusiveCanonicalForm) {
   const C14NCanonicalizerExclusive c14n;
   TrevaloTesting::TempDir scratch;
   ASSERT_FALSE(scratch.Path().empty());
   const std::string stripped = scratch / "stripped.xml";
   int files = 0;
   for (const auto& entry : std::filesystem::directory_iterator(std::string(TREVALO_SOURCE_DIR) +
                                                                "/testing/xml/c14n")) {
      if (entry.path().extension() != ".xml") continue;
      ++files;
      const std::string path = entry.path().string();
      const std::string text = XmlSecurityTesting::ReadWholeFile(path);
      Ref<Document> doc = Parse(text);
      // xmllint keeps comments: it sees the document without them.
      XmlSecurityTesting::WriteWholeFile(stripped, WithoutComments(text));
      EXPECT_EQ(CommandOutput("xmllint --exc-c14n '" + stripped + "'"),
                Canonical(doc->GetRoot(), c14n))
          << path;
   }
   EXPECT_GE(files, 12);
}

TEST(CanonicalizerTest, CommentsAreDroppedWhereXmllintKeepsThem) {
   const std::string path = std::string(TREVALO_SOURCE_DIR) + "/testing/xml/c14n/comments.xml";
   Ref<Document> doc = Parse(XmlSecurityTesting::ReadWholeFile(path));
   EXPECT_NE(std::string::npos, CommandOutput("xmllint --exc-c14n '" + path + "'").find("<!--"));
   EXPECT_EQ("<root><a>xy</a><b></b></root>",
             Canonical(doc->GetRoot(), C14NCanonicalizerExclusive()));
}

// A subtree apex and inclusive prefixes, as xmlsec1 digests a reference
// "#apex" with the exclusive transform and a PrefixList.
class XmlsecPeer : public XmlSecurityTesting::RsaKeySuite {
protected:
   // What xmlsec1 canonicalizes for the reference. document holds "%SIG%"
   // where the signature template goes (outside the apex).
   static std::string PreDigest(const std::string& document, const std::string& prefixList) {
      std::string transform =
          "<Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\">" +
          (prefixList.empty() ? std::string()
                              : "<InclusiveNamespaces "
                                "xmlns=\"http://www.w3.org/2001/10/xml-exc-c14n#\" PrefixList=\"" +
                                    prefixList + "\"/>") +
          "</Transform>";
      std::string signature =
          "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
          "<CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
          "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>"
          "<Reference URI=\"#apex\"><Transforms>" +
          transform +
          "</Transforms><DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>"
          "<DigestValue/></Reference></SignedInfo><SignatureValue/></Signature>";
      std::string text = document;
      text.replace(text.find("%SIG%"), 5, signature);
      std::string file = Dir() / "signed.xml";
      XmlSecurityTesting::WriteWholeFile(file, text);
      std::string debug = CommandOutput("xmlsec1 sign --privkey-pem '" + Keys().pem +
                                        "' --store-references --print-debug '" + file + "' 2>&1");
      const std::string start = "== PreDigest data - start buffer:\n";
      const std::string end = "\n== PreDigest data - end buffer";
      size_t from = debug.find(start);
      size_t to = debug.find(end, from);
      if (from == std::string::npos || to == std::string::npos) {
         ADD_FAILURE() << debug;
         return std::string();
      }
      return debug.substr(from + start.size(), to - from - start.size());
   }
};

TEST_F(XmlsecPeer, SubtreesAndInclusivePrefixesEqualXmlsec1) {
   struct Case {
      const char* document;
      std::list<std::string> prefixes;
   };
   // xml:id is an identifier for xmlsec1 without further options.
   const Case cases[] = {
       // The apex inherits declarations; the nearest of two URIs wins; the
       // default namespace of an ancestor reaches an unprefixed child.
       {"<r xmlns:a=\"urn:a\" xmlns:c=\"urn:c\" xmlns=\"urn:d\"><mid xmlns:a=\"urn:a2\">"
        "<a:x xml:id=\"apex\" c:y=\"1\"><c>t</c></a:x></mid>%SIG%</r>",
        {}},
       // An unprefixed apex in an ancestor's default namespace.
       {"<r xmlns=\"urn:d\" xmlns:p=\"urn:p\"><x xml:id=\"apex\"><p:y/></x>%SIG%</r>", {}},
       // Inclusive prefixes: declared and unused (written), visibly used
       // (written once), undeclared (nothing).
       {"<r xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" xmlns:u=\"urn:u\"><a:x xml:id=\"apex\">"
        "<b:y/></a:x>%SIG%</r>",
        {"u", "a", "nope"}},
       // An inclusive prefix is not repeated below the apex.
       {"<r xmlns:b=\"urn:b\"><x xml:id=\"apex\"><b:y><b:z/></b:y></x>%SIG%</r>", {"b"}},
   };
   for (const Case& c : cases) {
      std::string prefixList;
      for (const std::string& p : c.prefixes) prefixList += (prefixList.empty() ? "" : " ") + p;
      std::string document = c.document;
      std::string expected = PreDigest(document, prefixList);
      document.replace(document.find("%SIG%"), 5, "");
      Ref<Document> doc = Parse(document);
      EXPECT_EQ(expected,
                Canonical(ById(doc.Get(), "apex"), C14NCanonicalizerExclusive(c.prefixes)))
          << c.document;
   }
}

TEST(CanonicalizerTest, RulesOfTheForm) {
   struct Case {
      const char* document;
      const char* apexId;  // null: the root
      std::list<std::string> prefixes;
      const char* expected;
   };
   const Case cases[] = {
       // Used declarations first, then the unqualified attribute, then the
       // qualified ones by namespace URI; the unused declaration of c goes.
       {"<a:e xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" xmlns:c=\"urn:c\" b:x=\"1\" y=\"2\" a:z=\"3\"/>",
        nullptr,
        {},
        "<a:e xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" y=\"2\" a:z=\"3\" b:x=\"1\"></a:e>"},
       {"<a:e xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" xmlns:c=\"urn:c\" b:x=\"1\" y=\"2\" a:z=\"3\"/>",
        nullptr,
        {"c"},
        "<a:e xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" xmlns:c=\"urn:c\" y=\"2\" a:z=\"3\" "
        "b:x=\"1\"></a:e>"},
       {"<a:e xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" xmlns:c=\"urn:c\" b:x=\"1\" y=\"2\" a:z=\"3\"/>",
        nullptr,
        {"d", "#default"},
        "<a:e xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" y=\"2\" a:z=\"3\" b:x=\"1\"></a:e>"},
       // A declaration goes down to each child that uses it, once.
       {"<r xmlns:p=\"urn:p\"><p:a><p:c/></p:a><p:b/></r>",
        nullptr,
        {},
        "<r><p:a xmlns:p=\"urn:p\"><p:c></p:c></p:a><p:b xmlns:p=\"urn:p\"></p:b></r>"},
       // A default namespace undone; an empty one with nothing to undo.
       {"<r xmlns=\"u\"><c xmlns=\"\"/></r>", nullptr, {}, "<r xmlns=\"u\"><c xmlns=\"\"></c></r>"},
       {"<r xmlns=\"\"><c/></r>", nullptr, {}, "<r><c></c></r>"},
       // Ancestors' declarations reach the apex, the nearest first; they
       // are written nowhere else.
       {"<r xmlns:p=\"urn:1\"><m xmlns:p=\"urn:2\"><p:x Id=\"apex\"><p:y/></p:x></m></r>",
        "apex",
        {},
        "<p:x xmlns:p=\"urn:2\" Id=\"apex\"><p:y></p:y></p:x>"},
       // Escapes: ">" stays in attribute values.
       {"<r a=\"&lt;&gt;&quot;&#9;&#10;&amp;\">&lt;&gt;\"&#9;&#10;&#13;&amp;</r>",
        nullptr,
        {},
        "<r a=\"&lt;>&quot;&#x9;&#xA;&amp;\">&lt;&gt;\"\t\n&#xD;&amp;</r>"},
       // Comments go; CDATA sections and processing instructions stay, as
       // text and as "<?target data?>".
       {"<r><!--c--><?pi  data?><?bare?><![CDATA[<x>]]></r>",
        nullptr,
        {},
        "<r><?pi data?><?bare?>&lt;x&gt;</r>"},
       // Whitespace text is content under a filter that accepts it.
       {"<r>\n <e/>\n</r>", nullptr, {}, "<r>\n <e></e>\n</r>"},
       // An undeclared prefix renders nothing and sorts as unqualified.
       {"<q:r q:b=\"1\" a=\"2\"/>", nullptr, {}, "<q:r a=\"2\" q:b=\"1\"></q:r>"},
   };
   for (const Case& c : cases) {
      Ref<Document> doc = Parse(c.document);
      ElementNode* apex = c.apexId == nullptr ? doc->GetRoot() : ById(doc.Get(), c.apexId);
      EXPECT_EQ(c.expected, Canonical(apex, C14NCanonicalizerExclusive(c.prefixes))) << c.document;
   }
}

TEST(CanonicalizerTest, FiltersDecideForEveryDescendantButNotTheApex) {
   Ref<Document> doc = Parse(
       "<r>\n  <!-- note -->\n  <keep>x <b>y</b></keep>\n  <sig Id=\"s\"><in>z</in></sig>\n"
       "</r>");
   const C14NCanonicalizerExclusive c14n;
   ElementNode* sig = ById(doc.Get(), "s");
   EXPECT_EQ("<r>\n  \n  <keep>x <b>y</b></keep>\n  \n</r>",
             Canonical(doc->GetRoot(), c14n, FilterHandle(new ExcludeNodeFilter(sig))));
   EXPECT_EQ("<r><keep>x <b>y</b></keep><sig Id=\"s\"><in>z</in></sig></r>",
             Canonical(doc->GetRoot(), c14n, FilterHandle(new SkipWsAndCommentsFilter())));
   // The apex itself is never tested.
   EXPECT_EQ("<sig Id=\"s\"><in>z</in></sig>",
             Canonical(sig, c14n, FilterHandle(new ExcludeNodeFilter(sig))));
}

TEST(CanonicalizerTest, ADocumentOrTextApexIsATypeMismatchBeforeAnyOutput) {
   Ref<Document> doc = Parse("<r>text</r>");
   Node* apexes[] = {doc.Get(), doc->GetRoot()->GetFirstChild()};
   for (Node* apex : apexes) {
      Ref<StringWriter> out;
      CreateStringWriter(out);
      FilterHandle all(new AcceptAllNodesFilter());
      EXPECT_THROW(
          C14NCanonicalizerExclusive().Canonicalize(FilteredNodeIterator(apex, all), out.Get()),
          TypeMismatchException);
      EXPECT_EQ("", out->GetString());
   }
}

TEST(CanonicalizerTest, TreesAtTheParserDepthLimitCanonicalizeOnAPoolSizedStack) {
   // The thread pool's default stack.
   constexpr unsigned kPoolStackKb = 256;
   constexpr int kDepth = 8192;
   std::string text;
   for (int i = 0; i < kDepth; ++i) text += "<p:d xmlns:p=\"urn:" + std::to_string(i % 2) + "\">";
   text += "x";
   for (int i = 0; i < kDepth; ++i) text += "</p:d>";
   Ref<Document> doc = Parse(text);

   std::promise<std::string> done;
   Ref<System::Thread> thread;
   const C14NCanonicalizerExclusive c14n;
   System::StartThread(Functor<void>([&] {
                          try {
                             done.set_value(Canonical(doc->GetRoot(), c14n));
                          } catch (...) {
                             done.set_exception(std::current_exception());
                          }
                       }),
                       kPoolStackKb, thread);
   // Each level changes the URI, so every level carries its declaration.
   EXPECT_EQ(text, done.get_future().get());
}

TEST(CanonicalizerTest, ManyDeclarationsOverDeepNestingAreHeldOnce) {
   // 2000 declarations on the root and 4000 levels below: a copy of the
   // maps for every level would hold eight million entries (about 1 GB).
   std::string text = "<r";
   for (int i = 0; i < 2000; ++i) {
      text += " xmlns:n" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
   }
   text += ">";
   for (int i = 0; i < 4000; ++i) text += "<n7:d>";
   for (int i = 0; i < 4000; ++i) text += "</n7:d>";
   text += "</r>";
   // Trusted: the root holds more attributes than a peer's start tag may.
   Ref<Document> doc = XmlTesting::Parse(text);
   long before = XmlSecurityTesting::PeakRssKb();
   std::string canonical = Canonical(doc->GetRoot(), C14NCanonicalizerExclusive());
   EXPECT_LT(XmlSecurityTesting::PeakRssKb() - before, 64 * 1024);
   // Only the outermost user of n7 declares it.
   EXPECT_EQ(0u, canonical.find("<r><n7:d xmlns:n7=\"urn:7\"><n7:d><n7:d>"));
   EXPECT_EQ(1, std::count(canonical.begin(), canonical.end(), '='));
}

}  // namespace
}  // namespace Fundix::Xml::Security
