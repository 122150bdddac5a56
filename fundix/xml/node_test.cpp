/*
 * Drives node trees through the public Node interface and checks the links, child rules, name
 * lookups and release that the tree classes promise. Trees come either from the factory functions
 * and Element, or from Parse when namespaces or sibling order matter. A Ref in a test is one owner
 * and the tree is another, so many checks depend on which of the two still holds a node. Refused
 * children surface as exceptions, which RefusalOf turns into text, while misuse such as cycles
 * ends the process and is covered by the death tests at the end.
 */
#include "fundix/xml/node.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/main/writer.h"
#include "fundix/xml/elementNodeImpl.h"
#include "fundix/xml/xmlParser.h"
#include "testing/deathTest.h"
#include "testing/xml/xmlBuilders.h"

namespace Fundix::Xml {
namespace {

using XmlTesting::Element;
using XmlTesting::Parse;

// Follows the forward links only, so a childless node gives an empty list. The expected lists
// below read 3 for a comment, 4 for an element and 5 for a processing instruction.
std::vector<int32_t> ChildTypes(Node* node) {
   std::vector<int32_t> types;
   for (Node* c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      types.push_back(c->GetNodeType());
   }
   return types;
}

// A successful call really links the child, so "accepted" also means that the parent has changed.
// Exceptions of another type are not caught here and fail the calling test.
std::string RefusalOf(Node* parent, Node* child) {
   try {
      parent->AppendChild(child);
   } catch (const InvalidArgumentException& e) {
      return e.what();
   }
   return "accepted";
}

TEST(NodeTest, ChildRulesRefuseWithTheirTexts) {
   Ref<Document> doc, otherDoc;
   CreateDocument(doc);
   CreateDocument(otherDoc);
   Ref<TextNode> text;
   CreateTextNode(text);
   Ref<CDataNode> cdata;
   CreateCDataNode(cdata);
   Ref<CommentNode> comment;
   CreateCommentNode(comment);
   Ref<ProcessingInstructionNode> pi;
   CreateProcessingInstructionNode(pi);
   Ref<ElementNode> element = Element("e");
   Ref<ElementNode> x = Element("x");

   struct Case {
      Node* parent;
      Node* child;
      std::string text;
   };
   const Case cases[] = {
       {doc.Get(), otherDoc.Get(), "DocumentNode cannot have document node as child"},
       {doc.Get(), text.Get(), "DocumentNode cannot have text node children"},
       {doc.Get(), cdata.Get(), "DocumentNode cannot have CData node children"},
       {element.Get(), otherDoc.Get(), "Elements cannot have document or PI children."},
       {element.Get(), pi.Get(), "Elements cannot have document or PI children."},
       {text.Get(), x.Get(), "Cannot add child to text node."},
       {pi.Get(), x.Get(), "Cannot add child to PI node."},
       {comment.Get(), x.Get(), "Cannot add child to Comment node."},
       {cdata.Get(), x.Get(), "Cannot add non-text child to CData node."},
   };
   for (const Case& c : cases) {
      // The exception puts "Invalid argument : " before the text, so the table holds only what
      // follows it.
      EXPECT_EQ("Invalid argument : " + c.text, RefusalOf(c.parent, c.child));
      // A refusal has to come before any linking. The rows share their nodes (x is tried under
      // four parents), so a child linked by mistake would also disturb the rows after it.
      EXPECT_EQ(nullptr, c.parent->GetFirstChild()) << c.text;
   }
   Ref<TextNode> inner;
   CreateTextNode(inner);
   EXPECT_EQ("accepted", RefusalOf(cdata.Get(), inner.Get()));
}

TEST(NodeTest, DocumentTakesOneRootAmongCommentsAndInstructions) {
   Ref<Document> doc;
   CreateDocument(doc);
   Ref<ElementNode> root = Element("root");
   doc->AppendChild(root.Get());
   EXPECT_EQ(root.Get(), doc->GetRoot());
   // The temporary Ref lives until the end of the whole expression, so the raw pointer stays valid
   // during the call.
   EXPECT_EQ("Invalid argument : Document's Root Element Node already set",
             RefusalOf(doc.Get(), Element("second").Get()));
   Ref<CommentNode> comment;
   CreateCommentNode(comment);
   doc->AppendChild(comment.Get());
   EXPECT_EQ(root.Get(), comment->GetPreviousSibling());

   // Removing the root clears it; another element then becomes the root.
   doc->RemoveChild(root.Get());
   EXPECT_EQ(nullptr, doc->GetRoot());
   // The local Ref keeps the removed root alive; without it this line would read a node that the
   // document had released.
   EXPECT_EQ(nullptr, root->GetParent());
   Ref<ElementNode> other = Element("other");
   doc->AppendChild(other.Get());
   EXPECT_EQ(other.Get(), doc->GetRoot());
}

TEST(NodeTest, SetRootKeepsThePlaceOfTheOldRoot) {
   Ref<Document> doc = Parse("<!--c--><old/><?pi data?>");
   ASSERT_EQ((std::vector<int32_t>{3, 4, 5}), ChildTypes(doc.Get()));
   Ref<ElementNode> fresh = Element("fresh");
   doc->SetRoot(fresh.Get());
   EXPECT_EQ(fresh.Get(), doc->GetRoot());
   EXPECT_EQ((std::vector<int32_t>{3, 4, 5}), ChildTypes(doc.Get()));
   // The type list is the same for the old and the new element, so only the pointer in second
   // place shows that fresh took over the position.
   EXPECT_EQ(fresh.Get(), doc->GetFirstChild()->GetNextSibling());

   // Setting the current root again keeps it; null only removes it.
   doc->SetRoot(fresh.Get());
   EXPECT_EQ(fresh.Get(), doc->GetRoot());
   doc->SetRoot(nullptr);
   EXPECT_EQ(nullptr, doc->GetRoot());
   EXPECT_EQ((std::vector<int32_t>{3, 5}), ChildTypes(doc.Get()));
}

TEST(NodeTest, InsertingMovesNodesAndKeepsAllLinksConsistent) {
   Ref<ElementNode> a = Element("a");
   Ref<ElementNode> b = Element("b");
   // Raw pointers: from here on only the tree owns the nodes, as after a
   // parse.
   auto adopt = [](const std::function<void(Node*)>& insert, const std::string& name) {
      // e gives up its reference on return, so the returned pointer is valid only because insert
      // made the tree an owner.
      Ref<ElementNode> e = Element(name);
      insert(e.Get());
      return static_cast<Node*>(e.Get());
   };
   // The four insertions build the order step by step: x, then yx, then yxz, then yxzw.
   Node* x = adopt([&](Node* n) { a->AppendChild(n); }, "x");
   Node* y = adopt([&](Node* n) { a->InsertBefore(n, x); }, "y");
   Node* z = adopt([&](Node* n) { a->InsertAfter(n, x); }, "z");
   Node* w = adopt([&](Node* n) { a->InsertAfter(n, z); }, "w");

   // Reads the children along both chains. The backward walk puts each name in front of what it
   // has, so "yxzw" comes out the same way round from both ends, and a stale previous or last link
   // shows up as a difference.
   auto names = [](Node* parent) {
      std::string forward, backward;
      for (Node* c = parent->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
         forward += dynamic_cast<ElementNode*>(c)->GetName();
         EXPECT_EQ(parent, c->GetParent());
      }
      for (Node* c = parent->GetLastChild(); c != nullptr; c = c->GetPreviousSibling()) {
         backward = dynamic_cast<ElementNode*>(c)->GetName() + backward;
      }
      EXPECT_EQ(forward, backward);
      return forward;
   };
   EXPECT_EQ("yxzw", names(a.Get()));

   // A node with a parent moves: the old parent no longer lists it.
   b->AppendChild(x);
   EXPECT_EQ("yzw", names(a.Get()));
   EXPECT_EQ("x", names(b.Get()));
   // The node comes back from another parent and lands in front of the first child, so the
   // first-child link has to change too.
   a->InsertBefore(x, y);
   EXPECT_EQ("xyzw", names(a.Get()));
   EXPECT_EQ("", names(b.Get()));
   // Here old and new parent are the same: x leaves the front and becomes the last child, which
   // moves both end links.
   a->InsertAfter(x, w);
   EXPECT_EQ("yzwx", names(a.Get()));
   a->InsertBefore(x, x);  // onto itself: nothing changes
   EXPECT_EQ("yzwx", names(a.Get()));

   // A removed node lives on while referenced.
   Ref<Node> keep(z);
   // z sits between y and w, so removal has to join these two. It also drops the tree's reference,
   // and keep is what makes the next checks on the node possible.
   a->RemoveChild(z);
   EXPECT_EQ("ywx", names(a.Get()));
   EXPECT_EQ(nullptr, keep->GetParent());
   EXPECT_EQ(nullptr, keep->GetNextSibling());
   EXPECT_EQ(nullptr, keep->GetPreviousSibling());
   // One reference is left, the one in keep, so neither the old parent nor the old previous
   // sibling still owns the node.
   EXPECT_EQ(1, keep->GetRefCount());
}

TEST(NodeTest, NamespaceLookupsFollowTheDeclarationsInScope) {
   Ref<Document> doc = Parse(
       "<r xmlns='urn:d' xmlns:p='urn:x'>"
       "<p:a p:id='1' id='2'/><b/><p:c xmlns:p='urn:y'/>"
       "</r>");
   ElementNode* r = doc->GetRoot();
   // The plain string search compares local names, so "a" finds the element written as p:a.
   ElementNode* a = r->FindChildElement("a");
   ElementNode* b = r->FindChildElement("b");
   ElementNode* c = r->FindChildElement("c");
   ASSERT_TRUE(a && b && c);
   EXPECT_EQ(QName("urn:x", "a"), a->GetQName());
   EXPECT_EQ(QName("urn:d", "b"), b->GetQName());
   // c redeclares p on itself, and that declaration already applies to its own name: urn:y, not
   // the urn:x of the root.
   EXPECT_EQ(QName("urn:y", "c"), c->GetQName());
   EXPECT_EQ("p:a", a->GetQualifiedName());

   std::string value;
   EXPECT_TRUE(a->GetAttribute(QName("urn:x", "id"), value));
   EXPECT_EQ("1", value);
   // An unprefixed attribute belongs to no namespace even though urn:d is the default here, so it
   // is found under the empty URI and stays apart from p:id.
   EXPECT_TRUE(a->GetAttribute(QName("", "id"), value));
   EXPECT_EQ("2", value);
   EXPECT_FALSE(a->GetAttribute(QName("urn:y", "id"), value));

   // No prefix is predefined, and an undeclared one leaves uri alone.
   std::string uri = "unchanged";
   EXPECT_FALSE(a->LookupNamespace("xml", uri));
   EXPECT_EQ("unchanged", uri);

   Ref<ElementNode> loose = Element("a");
   EXPECT_EQ(QName("", "a"), loose->GetQName());
}

TEST(NodeTest, FindByQNameMatchesDeclarationsAndAdmitsEmptyUri) {
   Ref<Document> doc = Parse(
       "<r xmlns='urn:d' xmlns:p='urn:x' xmlns:q='urn:x'>"
       "<p:item n='1'/><item n='2'/><q:item n='3'/><s:item xmlns:s='urn:s' n='4'/>"
       "</r>");
   ElementNode* r = doc->GetRoot();
   // Gives the n attribute as a short label for the element found, and "none" for a null result,
   // so that a failed search shows as a readable mismatch.
   auto n = [](ElementNode* e) {
      std::string v = "none";
      if (e != nullptr) e->GetAttribute("n", v);
      return v;
   };
   EXPECT_EQ("1", n(r->FindChildElement(QName("urn:x", "item"))));
   // p and q are bound to the same URI, so the search goes by URI and not by prefix. It starts
   // after the element it is called on and passes over item 2, which is in urn:d.
   EXPECT_EQ(
       "3",
       n(r->FindChildElement(QName("urn:x", "item"))->FindNextElement(QName("urn:x", "item"))));
   EXPECT_EQ("2", n(r->FindChildElement(QName("urn:d", "item"))));
   // The prefix s is declared on the matching element itself, not on the root where the search
   // starts.
   EXPECT_EQ("4", n(r->FindChildElement(QName("urn:s", "item"))));
   // The empty URI always admits unprefixed elements, even below a default
   // namespace.
   EXPECT_EQ("2", n(r->FindChildElement(QName("", "item"))));
   EXPECT_EQ("none", n(r->FindChildElement(QName("urn:none", "item"))));
   EXPECT_EQ("1", n(r->FindChildElement("item")));
}

TEST(NodeTest, AttributesAreOrderedByNameAndCopiedOut) {
   Ref<ElementNode> e = Element("e");
   // The stale entry shows that GetAttributes replaces the map's content instead of adding to it.
   std::map<std::string, std::string> attributes = {{"stale", "x"}};
   e->GetAttributes(attributes);
   EXPECT_TRUE(attributes.empty());
   e->SetAttribute("z", "1");
   e->SetAttribute("a", "2");
   e->SetAttribute("xmlns:p", "u");
   e->SetAttribute("a", "3");
   e->GetAttributes(attributes);
   // The second value set for "a" replaced the first, and the namespace declaration is listed like
   // an ordinary attribute.
   EXPECT_EQ((std::map<std::string, std::string>{{"a", "3"}, {"xmlns:p", "u"}, {"z", "1"}}),
             attributes);
   EXPECT_TRUE(e->RemoveAttribute("z"));
   EXPECT_FALSE(e->RemoveAttribute("z"));
   std::string value;
   EXPECT_FALSE(e->GetAttribute("z", value));
   // An element that was made without a position reports -1 for both line and column.
   EXPECT_EQ(-1, e->GetLine());
   EXPECT_EQ(-1, e->GetColumn());
}

// An element made from a qualified name splits it at the first ":", as the
// parser does; a parsed element with the same name gets the same halves.
TEST(NodeTest, AnElementFromAQualifiedNameSplitsItAtTheFirstColon) {
   // The qualified name is joined again from the halves, and an empty prefix brings no colon with
   // it. So "::a" splits into "" and ":a" and comes back as ":a", while "a:" keeps its colon
   // because the prefix is there and only the local part is empty.
   struct Case {
      const char* name;
      const char* prefix;
      const char* local;
      const char* qualified;
   } cases[] = {
       {"a", "", "a", "a"},     {"p:a", "p", "a", "p:a"}, {"p:a:b", "p", "a:b", "p:a:b"},
       {"::a", "", ":a", ":a"}, {"a:", "a", "", "a:"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // 3 and 7 are the line and column, which differ so that a swap would be noticed.
      Ref<ElementNodeImpl> made = new ElementNodeImpl(std::string_view(c.name), 3, 7);
      EXPECT_EQ(c.prefix, made->GetPrefix());
      EXPECT_EQ(c.local, made->GetName());
      EXPECT_EQ(c.qualified, made->GetQualifiedName());
      EXPECT_EQ(3, made->GetLine());
      EXPECT_EQ(7, made->GetColumn());
      Ref<Document> doc;
      Ref<XMLParser> parser;
      Ref<XMLHandler> handler;
      CreateXMLDocHandler(handler);
      CreateXMLParser(handler.Get(), parser);
      parser->Parse(std::string("<") + c.name + "/>", doc);
      EXPECT_EQ(made->GetPrefix(), doc->GetRoot()->GetPrefix());
      EXPECT_EQ(made->GetName(), doc->GetRoot()->GetName());
   }
}

// Each node owns its next sibling and its first child, so both a long row and a deep nesting form
// one ownership chain. The inner blocks make each tree go away inside the test, where a stack
// overflow would end the run.
TEST(NodeTest, WideAndDeepTreesAreReleasedWithoutDeepRecursion) {
   {
      Ref<Document> doc;
      CreateDocument(doc);
      Ref<ElementNode> root = Element("r");
      doc->AppendChild(root.Get());
      for (int i = 0; i < 1000000; ++i) {
         Ref<TextNode> t;
         CreateTextNode(t);
         root->AppendChild(t.Get());
      }
   }
   {
      // Nested far beyond what a recursive release could take on a thread's
      // stack.
      Ref<Document> doc;
      CreateDocument(doc);
      Ref<ElementNode> top = Element("d");
      doc->AppendChild(top.Get());
      Node* current = top.Get();
      for (int i = 0; i < 1000000; ++i) {
         Ref<ElementNode> e = Element("d");
         current->AppendChild(e.Get());
         // The raw pointer outlives e because the parent appended to just above now owns the
         // element.
         current = e.Get();
      }
      // Writing it needs no recursion either.
      Ref<StringWriter> out;
      CreateStringWriter(out);
      doc->Write(out.Get());
      // Each of the 1000000 elements with a child writes "<d>" and "</d>", 7 characters, and the
      // innermost one writes "<d/>", 4 characters: 7000004 in all, with no line breaks or
      // indentation.
      EXPECT_EQ(1000000u * 7 + 4, out->GetString().size());
   }
}

// Each death statement runs in a child process, so the tree here stays as built between them.
// Appending a node to itself meets a different assertion depending on its children: a has one and
// fails on "n != node", the childless leaf on "this != node".
TEST(NodeDeathTest, AppendingAnAncestorIsRefused) {
   Ref<ElementNode> a = Element("a");
   Ref<ElementNode> b = Element("b");
   a->AppendChild(b.Get());
   EXPECT_DEATH(b->AppendChild(a.Get()), TrevaloTesting::Literal("\"n != node\""));
   EXPECT_DEATH(a->AppendChild(a.Get()), TrevaloTesting::Literal("\"n != node\""));
   Ref<ElementNode> leaf = Element("leaf");
   EXPECT_DEATH(leaf->AppendChild(leaf.Get()), TrevaloTesting::Literal("\"this != node\""));
}

// b has no parent at all, which is enough to fail the check that the node belongs to this parent.
TEST(NodeDeathTest, RemovingAForeignNodeIsAnAssertion) {
   Ref<ElementNode> a = Element("a");
   Ref<ElementNode> b = Element("b");
   EXPECT_DEATH(a->RemoveChild(b.Get()), TrevaloTesting::Literal("\"node->_parent == this\""));
}

}  // namespace
}  // namespace Fundix::Xml
