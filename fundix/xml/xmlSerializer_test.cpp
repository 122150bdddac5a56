/*
 * Builds small node trees in memory, writes them compactly or indented, and compares the output
 * byte for byte with literal text. Two helpers collect the output of one node in a new string
 * writer, so a test can change a tree and write it again without leftovers. Tests that examine the
 * writer itself, after an exception or between direct calls of the indent and escape functions,
 * create their own.
 */
#include "fundix/xml/xmlSerializer.h"

#include <gtest/gtest.h>

#include <string>

#include "fundix/main/exception.h"
#include "fundix/main/writer.h"
#include "fundix/xml/node.h"
#include "testing/xml/xmlBuilders.h"

namespace Fundix::Xml {
namespace {

using XmlTesting::Element;
using XmlTesting::Text;

std::string Compact(Node* node) {
   Ref<StringWriter> out;
   CreateStringWriter(out);
   node->Write(out.Get());
   return out->GetString();
}

std::string Indented(Node* node) {
   Ref<StringWriter> out;
   CreateStringWriter(out);
   node->WriteIndented(out.Get());
   return out->GetString();
}

// version 1.0, encoding UTF-8, <a><b>x</b><c/></a>
Ref<Document> SampleDocument() {
   Ref<Document> doc;
   CreateDocument(doc);
   doc->SetVersion("1.0");
   doc->SetEncoding("UTF-8");
   Ref<ElementNode> a = Element("a");
   Ref<ElementNode> b = Element("b");
   b->AppendChild(Text("x").Get());
   a->AppendChild(b.Get());
   a->AppendChild(Element("c").Get());
   doc->AppendChild(a.Get());
   return doc;
}

TEST(XmlSerializerTest, CompactAndIndentedDocument) {
   Ref<Document> doc = SampleDocument();
   EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a><b>x</b><c/></a>", Compact(doc.Get()));
   // The element b starts with text and stays on one line, while a starts with an element and puts
   // each child on its own line.
   EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\n  <b>x</b>\n  <c/>\n</a>",
             Indented(doc.Get()));
   // The same document is changed and written again, which shows that the declaration follows the
   // current fields.
   doc->SetEncoding("");
   EXPECT_EQ("<?xml version=\"1.0\"?>\n<a><b>x</b><c/></a>", Compact(doc.Get()));
   // No version, no declaration, whatever the encoding.
   doc->SetVersion("");
   doc->SetEncoding("UTF-8");
   EXPECT_EQ("<a><b>x</b><c/></a>", Compact(doc.Get()));
}

// The version and the comment child both give the document something to write, so the empty output
// at the end proves that the root check comes first. A comment does not count as a root.
TEST(XmlSerializerTest, DocumentWithoutRootWritesNothing) {
   Ref<Document> doc;
   CreateDocument(doc);
   doc->SetVersion("1.0");
   Ref<CommentNode> comment;
   CreateCommentNode(comment);
   doc->AppendChild(comment.Get());
   Ref<StringWriter> out;
   CreateStringWriter(out);
   try {
      doc->Write(out.Get());
      FAIL() << "no exception";
   } catch (const InvalidStateException& e) {
      EXPECT_STREQ("No root - no doc.", e.what());
   }
   EXPECT_EQ("", out->GetString());
}

// The attributes are set as z, a, xmlns:p and come out as a, xmlns:p, z. In the second value bytes
// 1 and 11 turn into "%01" and "%0b", while tab, line breaks and the two UTF-8 bytes pass
// unchanged.
TEST(XmlSerializerTest, AttributesInNameOrderWithEscapedValues) {
   Ref<ElementNode> e = Element("e", "p");
   e->SetAttribute("z", "1");
   e->SetAttribute("a", "<&\"'>");
   e->SetAttribute("xmlns:p", std::string("l\nf\x01\x0b\t\r\xc3\xa9"));
   EXPECT_EQ("<p:e a=\"&lt;&amp;&quot;&apos;&gt;\" xmlns:p=\"l\nf%01%0b\t\r\xc3\xa9\" z=\"1\"/>",
             Compact(e.Get()));
}

// The same characters are escaped in a text node but not in a CDATA section, whose two text
// children are joined without a separator. The line feed before the end tag comes from the
// comment, not from indentation.
TEST(XmlSerializerTest, TextCDataCommentAndInstruction) {
   Ref<ElementNode> root = Element("r");
   root->AppendChild(Text("a<b & \"c\"").Get());
   Ref<CDataNode> cdata;
   CreateCDataNode(cdata);
   cdata->AppendChild(Text("<raw>").Get());
   cdata->AppendChild(Text("]]>").Get());  // written as it is
   root->AppendChild(cdata.Get());
   Ref<CommentNode> comment;
   CreateCommentNode(comment);
   comment->SetText(" note ");
   root->AppendChild(comment.Get());
   EXPECT_EQ("<r>a&lt;b &amp; &quot;c&quot;<![CDATA[<raw>]]>]]><!-- note -->\n</r>",
             Compact(root.Get()));

   Ref<ProcessingInstructionNode> pi;
   CreateProcessingInstructionNode(pi);
   pi->SetTarget("t");
   EXPECT_EQ("<?t ?>", Compact(pi.Get()));
   pi->SetData("d=1");
   EXPECT_EQ("<?t d=1?>", Compact(pi.Get()));
}

TEST(XmlSerializerTest, IndentationBreaksOnlyWhereTheFirstChildIsMarkup) {
   // First child text: no line breaks, but child elements still indent.
   Ref<ElementNode> a = Element("a");
   a->AppendChild(Text("x").Get());
   a->AppendChild(Element("b").Get());
   // The two spaces are the indent of b at level 1, written although no line break precedes it.
   EXPECT_EQ("<a>x  <b/></a>", Indented(a.Get()));

   // First child a comment: every child on its own line.
   Ref<ElementNode> c = Element("c");
   Ref<CommentNode> comment;
   CreateCommentNode(comment);
   comment->SetText("k");
   c->AppendChild(comment.Get());
   Ref<ElementNode> d = Element("d");
   d->AppendChild(Element("e").Get());
   c->AppendChild(d.Get());
   c->AppendChild(Text("t").Get());
   // The blank line is the comment's own line feed followed by the break before d. The text t has
   // a break before it but no indent, as text ignores its level.
   EXPECT_EQ("<c>\n  <!--k-->\n\n  <d>\n    <e/>\n  </d>\nt\n</c>", Indented(c.Get()));
}

TEST(XmlSerializerTest, WriteIndentAndEscapeText) {
   Ref<StringWriter> out;
   CreateStringWriter(out);
   EXPECT_EQ(-1, WriteIndent(out.Get(), -1));
   // Level 0 writes nothing yet still returns 1, unlike a negative level, which stays at -1 for
   // all descendants.
   EXPECT_EQ(1, WriteIndent(out.Get(), 0));
   EXPECT_EQ("", out->GetString());
   // 80 spaces are more than the 64 written at once, so this covers the loop's second pass.
   EXPECT_EQ(41, WriteIndent(out.Get(), 40));
   EXPECT_EQ(std::string(80, ' '), out->GetString());

   // Drops the 80 spaces, so that the comparison below sees only the escaped text.
   out->Clear();
   // Holds every byte value once, including zero, which the string's length keeps from ending the
   // text early.
   std::string all;
   for (int c = 0; c < 256; ++c) {
      all += static_cast<char>(c);
   }
   EscapeText(out.Get(), all);
   std::string expected;
   for (int c = 0; c < 256; ++c) {
      if (c == '<')
         expected += "&lt;";
      else if (c == '>')
         expected += "&gt;";
      else if (c == '&')
         expected += "&amp;";
      else if (c == '\'')
         expected += "&apos;";
      else if (c == '"')
         expected += "&quot;";
      else if (c < 32 && c != 9 && c != 10 && c != 13) {
         // Room for the percent sign, two digits and the terminating zero.
         char hex[4];
         snprintf(hex, sizeof hex, "%%%02x", c);
         expected += hex;
      } else
         expected += static_cast<char>(c);
   }
   EXPECT_EQ(expected, out->GetString());
}

}  // namespace
}  // namespace Fundix::Xml
