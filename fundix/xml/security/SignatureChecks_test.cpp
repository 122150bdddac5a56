// The element checks of the signature readers and the URI resolvers.
#include "fundix/xml/security/SignatureChecks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fundix/xml/security/SimpleUriResolver.h"
#include "fundix/xml/security/URIResolver.h"
#include "fundix/xml/security/XmlSecurityException.h"
#include "testing/deathTest.h"
#include "testing/xml/xmlSecurityTesting.h"

namespace Fundix::Xml::Security {
namespace {

using XmlSecurityTesting::Parse;
using FilterHandle = boost::shared_ptr<const NodeFilter>;

// Spliced into a start tag to bind the prefix ds to the signature namespace. Rows that leave it
// out, or bind ds to something else, test the namespace refusals.
const std::string ds = "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"";

// The message of the SignatureSyntaxException that check throws, or
// "(accepted)".
std::string Outcome(const std::function<void()>& check) {
   // Only SignatureSyntaxException becomes text. Any other exception leaves this function and
   // fails the running test instead of passing for a refusal.
   try {
      check();
      return "(accepted)";
   } catch (const SignatureSyntaxException& e) {
      return e.what();
   }
}

// The iterator stands on the node itself, not on its first child, because the checks take the
// element and look for its children through this filter.
FilteredNodeIterator Cursor(Node* node) {
   return FilteredNodeIterator(node, FilterHandle(new SkipWsAndCommentsFilter()));
}

// Runs the predicate and the throwing check on the same root, so that the two cannot drift apart:
// isDs is true exactly in the rows whose outcome is "(accepted)".
TEST(SignatureChecksTest, ElementChecks) {
   struct Case {
      std::string document;
      const char* name;
      bool isDs;
      const char* outcome;
   };
   // The prefix itself does not matter: ds:Reference and a Reference under a default xmlns both
   // pass. An undeclared ds and a missing prefix both read as the namespace ''. A wrong local name
   // gives the "not found" message, a wrong namespace gives the other one.
   const Case cases[] = {
       {"<ds:Reference " + ds + "/>", "Reference", true, "(accepted)"},
       {"<Reference xmlns=\"http://www.w3.org/2000/09/xmldsig#\"/>", "Reference", true,
        "(accepted)"},
       {"<ds:Reference " + ds + "/>", "Transforms", false,
        "Expected element 'Transforms' not found."},
       {"<ds:Reference/>", "Reference", false, "Element 'Reference has unexpected namespace: ''"},
       {"<ds:Reference xmlns:ds=\"urn:other\"/>", "Reference", false,
        "Element 'Reference has unexpected namespace: 'urn:other'"},
       {"<Reference/>", "Reference", false, "Element 'Reference has unexpected namespace: ''"},
   };
   for (const Case& c : cases) {
      Ref<Document> doc = Parse(c.document);
      ElementNode* e = doc->GetRoot();
      EXPECT_EQ(c.isDs, IsDsElement(e, c.name)) << c.document;
      EXPECT_EQ(c.outcome, Outcome([&] { CheckDsElement(e, c.name); })) << c.document;
   }
   // Null counts as an element that was not found. SignatureImpl relies on this: it passes null
   // for a child that is missing or is no element.
   EXPECT_FALSE(IsDsElement(nullptr, "Reference"));
   EXPECT_EQ("Expected element 'Reference' not found.",
             Outcome([] { CheckDsElement(nullptr, "Reference"); }));
   // The general forms work with any namespace, here urn:p, not just the signature one.
   Ref<Document> other = Parse("<p:e xmlns:p=\"urn:p\"/>");
   EXPECT_TRUE(IsElement(other->GetRoot(), "e", "urn:p"));
   EXPECT_EQ("(accepted)", Outcome([&] { CheckElement(other->GetRoot(), "e", "urn:p"); }));
}

// Each row puts its attributes on a Transform element and compares the whole message, so the rows
// also fix which complaint comes first when two would fit.
TEST(SignatureChecksTest, AttributeChecks) {
   struct Case {
      const char* attributes;
      const char* required;  // null: none
      const char* allowed;   // null: none
      const char* outcome;
   };
   // Both xmlns and xmlns:ds pass unlisted, while xmlnsx only begins like a declaration and is
   // refused. An allowed Id may be absent. In the last row ds:Algorithm is an unexpected name and
   // also no match for Algorithm; the missing required attribute is what gets reported.
   const Case cases[] = {
       {"Algorithm=\"a\" xmlns:ds=\"u\" xmlns=\"v\"", "Algorithm", nullptr, "(accepted)"},
       {"xmlns:ds=\"u\"", "Algorithm", nullptr,
        "Node 'Transform is missing required attribute 'Algorithm'"},
       {"Algorithm=\"a\" Id=\"i\"", "Algorithm", nullptr,
        "Unexpected attributes on element 'Transform'"},
       {"Algorithm=\"a\" Id=\"i\"", "Algorithm", "Id", "(accepted)"},
       {"", nullptr, "Id", "(accepted)"},
       {"xmlnsx=\"1\"", nullptr, nullptr, "Unexpected attributes on element 'Transform'"},
       {"ds:Algorithm=\"a\"", "Algorithm", nullptr,
        "Node 'Transform is missing required attribute 'Algorithm'"},
   };
   for (const Case& c : cases) {
      Ref<Document> doc = Parse(std::string("<Transform ") + c.attributes + "/>");
      std::vector<std::string> required, allowed;
      // A null leaves its list empty. With both lists empty only namespace declarations may stand
      // on the element.
      if (c.required) required.push_back(c.required);
      if (c.allowed) allowed.push_back(c.allowed);
      EXPECT_EQ(c.outcome, Outcome([&] { CheckAttributes(doc->GetRoot(), required, allowed); }))
          << c.attributes;
   }
   // The xmlns beside Algorithm does not break the rule that Algorithm is the only attribute.
   Ref<Document> doc = Parse("<DigestMethod Algorithm=\"urn:x\" xmlns=\"u\"/>");
   std::string value;
   GetRequiredAttribute(doc->GetRoot(), "Algorithm", value);
   EXPECT_EQ("urn:x", value);
   // The temporary document lives until the full expression ends, so its root stays valid for the
   // whole check.
   EXPECT_EQ("(accepted)",
             Outcome([&] { CheckNoAttributes(Parse("<e xmlns:a=\"b\"/>")->GetRoot()); }));
   EXPECT_EQ("Unexpected attributes on element 'e'",
             Outcome([&] { CheckNoAttributes(Parse("<e a=\"b\"/>")->GetRoot()); }));
}

// Both checks see just the children the filter lets through. An element holding only blanks or
// comments is therefore empty to both: the first check accepts it and the second refuses it.
TEST(SignatureChecksTest, ChildrenAndTextContent) {
   const char* textual =
       "Element 'V' must only have textual content (but has extra children "
       "or is empty).";
   struct Case {
      const char* document;
      const char* noChildren;
      const char* text;  // the text found, or the refusal
   };
   // The filter drops whole nodes and trims nothing, so the first row's text keeps its line feeds
   // and blanks. In QU<!--c-->JD the comment is skipped but still splits the text, which leaves
   // two accepted children, QU and JD, and a refusal. A CDATA section counts as a child but not as
   // text.
   const Case cases[] = {
       {"<V>\n  QUJD\n  REVG \n</V>", "Element 'V' may not have children", "\n  QUJD\n  REVG \n"},
       {"<V> \n\t</V>", "(accepted)", textual},
       {"<V><!-- c --> </V>", "(accepted)", textual},
       {"<V></V>", "(accepted)", textual},
       {"<V><e/></V>", "Element 'V' may not have children", textual},
       {"<V>QU<!--c-->JD</V>", "Element 'V' may not have children", textual},
       {"<V>QUJD<e/></V>", "Element 'V' may not have children", textual},
       {"<V><![CDATA[QUJD]]></V>", "Element 'V' may not have children", textual},
   };
   for (const Case& c : cases) {
      Ref<Document> doc = Parse(c.document);
      FilteredNodeIterator cursor = Cursor(doc->GetRoot());
      EXPECT_EQ(c.noChildren, Outcome([&] { CheckNoChildren(cursor); })) << c.document;
      Ref<TextNode> text;
      std::string outcome = Outcome([&] { GetTextContent(cursor, text); });
      // The text node is looked into only after an acceptance; for a refused row the message
      // itself is compared.
      EXPECT_EQ(c.text, outcome == "(accepted)" ? text->GetText() : outcome) << c.document;
   }
}

// The resolvers' answers as a text: the element's "n" attribute, "(null)",
// or the exception's message.
template <class Resolver>
std::string Resolved(Node* root, const std::string& uri) {
   // Starts out null on every call, which SimpleUriResolver demands (see the death test at the
   // end).
   Ref<ElementNode> out;
   try {
      Resolver().Resolve(root, uri, out);
   } catch (const DuplicateURIException& e) {
      return e.what();
   }
   std::string n;
   // The comma operator first lets GetAttribute fill n and then yields n as the result.
   return out ? (out->GetAttribute("n", n), n) : "(null)";
}

// Both resolvers search one tree. They part ways only at #twice, where the unique one throws and
// the simple one returns the first match in document order.
TEST(URIResolverTest, UriFormsIdentifiersAndDuplicates) {
   const std::string body = R"(<Envelope n="env" xmlns:wsu="urn:wsu" xmlns:xsi="urn:xsi">
      <Header n="h"><ts wsu:Id="ts" n="timestamp"/><a ID="up" n="upper"/></Header>
      <Body Id="body" n="body"><x id="low" n="lower"/><y xml:id="xid" n="xmlid"/>
        <nil xsi:nil="true" Id="hidden" n="nil"><in Id="deeper" n="in"/></nil>
        <z Id="" n="emptyId"/><q ds:Id="twice" n="first"/><w><q Id="twice" n="second"/></w>
        <v ID="Body" iD="case" n="v"/></Body></Envelope>)";
   Ref<Document> doc = Parse(body);
   ElementNode* root = doc->GetRoot();
   struct Case {
      const char* uri;
      const char* unique;
      const char* simple;
   };
   // An empty URI means the root, while "#" looks for an empty identifier, which z has. Id, ID and
   // id count, also behind a prefix, but iD does not. Values compare by case, so #body and #Body
   // find different elements. A nil element hides itself and everything below it. Text before the
   // "#", a missing "#" and the xpointer form find nothing.
   const Case cases[] = {
       {"", "env", "env"},
       {"#body", "body", "body"},
       {"#ts", "timestamp", "timestamp"},
       {"#up", "upper", "upper"},
       {"#low", "lower", "lower"},
       {"#xid", "xmlid", "xmlid"},
       {"#Body", "v", "v"},
       {"#case", "(null)", "(null)"},
       {"#", "emptyId", "emptyId"},
       {"#hidden", "(null)", "(null)"},
       {"#deeper", "(null)", "(null)"},
       {"#twice", "Duplicate URI found: twice", "first"},
       {"#missing", "(null)", "(null)"},
       {"body", "(null)", "(null)"},
       {"other.xml#body", "(null)", "(null)"},
       {"#xpointer(id('body'))", "(null)", "(null)"},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(c.unique, Resolved<UniqueURIResolver>(root, c.uri)) << c.uri;
      EXPECT_EQ(c.simple, Resolved<SimpleUriResolver>(root, c.uri)) << c.uri;
   }
   // A root that is no element resolves nothing, and out is cleared.
   Node* notElements[] = {nullptr, doc.Get(), root->GetFirstChild()};
   // The unique resolver starts with out set to the root, so that an element left behind would
   // show. The simple one goes through Resolved, which hands it an empty out.
   for (Node* r : notElements) {
      Ref<ElementNode> out = root;
      UniqueURIResolver().Resolve(r, "", out);
      EXPECT_TRUE(out.IsNull());
      EXPECT_EQ("(null)", Resolved<SimpleUriResolver>(r, "#body"));
   }
   // A nil root is searched itself; only elements below it are passed over.
   Ref<Document> nilRoot = Parse("<r xsi:nil=\"1\" Id=\"r\" n=\"root\"/>");
   EXPECT_EQ("root", Resolved<UniqueURIResolver>(nilRoot->GetRoot(), "#r"));
}

// The d elements nest 8000 deep, where a search that called itself for each level could exhaust
// the stack. The second "deep" stands directly under r but after the nest: document order meets t
// first, whereas a search level by level would meet e first. The unique resolver has to get past
// the whole nest to notice the duplicate.
TEST(URIResolverTest, DeepAndWideTreesAreSearchedWithoutRecursion) {
   std::string text;
   for (int i = 0; i < 8000; ++i) text += "<d>";
   text += "<t Id=\"deep\" n=\"found\"/>";
   for (int i = 0; i < 8000; ++i) text += "</d>";
   Ref<Document> doc = Parse("<r>" + text + "<e Id=\"deep\"/></r>");
   EXPECT_EQ("found", Resolved<SimpleUriResolver>(doc->GetRoot(), "#deep"));
   EXPECT_EQ("Duplicate URI found: deep", Resolved<UniqueURIResolver>(doc->GetRoot(), "#deep"));
}

// The unique resolver clears whatever out holds, but the simple one asserts that it is null on
// entry. The expected text is the asserted expression as the message prints it.
TEST(URIResolverDeathTest, SimpleResolverWantsAnEmptyOut) {
   Ref<Document> doc = Parse("<r Id=\"a\"/>");
   Ref<ElementNode> out = doc->GetRoot();
   EXPECT_DEATH(SimpleUriResolver().Resolve(doc->GetRoot(), "#a", out),
                TrevaloTesting::Literal("\"out == __null\""));
}

}  // namespace
}  // namespace Fundix::Xml::Security
