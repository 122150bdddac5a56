// Node filters, the cursor that walks children through them, and the
// exception family of the signature layer.
#include "fundix/xml/security/FilteredNodeIterator.h"

#include <gtest/gtest.h>

#include <boost/weak_ptr.hpp>
#include <memory>
#include <string>
#include <vector>

#include "fundix/xml/security/SignatureChecks.h"
#include "fundix/xml/security/XmlSecurityException.h"
#include "testing/xml/xmlSecurityTesting.h"

namespace Fundix::Xml::Security {
namespace {

using XmlSecurityTesting::Parse;
using FilterHandle = boost::shared_ptr<const NodeFilter>;

// Accepts elements only and counts what it was shown.
class CountingElementFilter final : public NodeFilter {
public:
   // Keeps a reference to the caller's vector, which must therefore outlive the filter and every
   // cursor sharing it.
   explicit CountingElementFilter(std::vector<Node*>& shown) : _shown(shown) {}
   bool Accept(Node* node) const override {
      _shown.push_back(node);
      return node->GetNodeType() == Node::ELEMENT_NODE;
   }

private:
   std::vector<Node*>& _shown;
};

// Takes null or an element only: on any other node the cast yields null and the call to GetName
// has no object.
std::string NameOf(Node* node) {
   return node == nullptr ? "(end)" : dynamic_cast<ElementNode*>(node)->GetName();
}

// The two x elements have equal names and content, so accepting the twin shows that the filter
// compares node identity. The child of the excluded x is accepted too: leaving out a subtree is up
// to the walker, which never descends into a refused node.
TEST(NodeFilterTest, ExcludeRefusesOnlyItsOwnNodeAndKeepsItAlive) {
   Ref<Document> doc = Parse("<r><x><c/></x><x><c/></x></r>");
   Node* x = doc->GetRoot()->GetFirstChild();
   Node* twin = x->GetNextSibling();
   // A baseline, since the tree holds references of its own; the filter should add exactly one and
   // give it back at the end of the block.
   int32_t before = x->GetRefCount();
   {
      ExcludeNodeFilter filter(x);
      EXPECT_EQ(before + 1, x->GetRefCount());
      EXPECT_FALSE(filter.Accept(x));
      EXPECT_TRUE(filter.Accept(x->GetFirstChild()));
      EXPECT_TRUE(filter.Accept(doc->GetRoot()));
      EXPECT_TRUE(filter.Accept(twin));
      EXPECT_TRUE(filter.Accept(nullptr));
   }
   EXPECT_EQ(before, x->GetRefCount());
}

TEST(NodeFilterTest, WhatEachFilterAccepts) {
   Ref<Document> doc = Parse("<r><e/>text<!--c-->\n \t\r<?pi x?><![CDATA[ ]]></r>");
   // Built directly because parsing yields no text node without characters; it is refused just as
   // the blank one is.
   Ref<TextNode> empty;
   CreateTextNode(empty);
   struct Case {
      Node* node;
      bool skipWsAndComments;
   };
   Node* e = doc->GetRoot()->GetFirstChild();
   Node* text = e->GetNextSibling();
   Node* comment = text->GetNextSibling();
   Node* blanks = comment->GetNextSibling();
   Node* pi = blanks->GetNextSibling();
   Node* cdata = pi->GetNextSibling();
   // The CDATA section holds a single space and is still accepted: blankness counts against plain
   // text nodes only.
   const Case cases[] = {
       {e, true},  {text, true},  {comment, false},     {blanks, false},
       {pi, true}, {cdata, true}, {empty.Get(), false}, {doc.Get(), true},
   };
   // Guards the sibling chain above: if the parser merged or dropped a node, the table would be
   // judging the wrong ones.
   ASSERT_EQ(Node::CDATA_SECTION_NODE, cdata->GetNodeType());
   for (const Case& c : cases) {
      EXPECT_EQ(c.skipWsAndComments, SkipWsAndCommentsFilter().Accept(c.node))
          << c.node->GetNodeType();
      EXPECT_TRUE(AcceptAllNodesFilter().Accept(c.node));
   }
   EXPECT_TRUE(AcceptAllNodesFilter().Accept(nullptr));
}

// The constructor asks about the blank text, the comment and a; the first Next about the second
// text and b; the last Next about the closing comment: 3 + 2 + 1 = 6. The root is not among them,
// since a start node is taken untested.
TEST(FilteredNodeIteratorTest, WalksAcceptedChildrenAskingOncePerNode) {
   Ref<Document> doc = Parse("<r>\n <!--c--><a/> t <b/><!--d--></r>");
   std::vector<Node*> shown;
   FilterHandle filter(new CountingElementFilter(shown));
   FilteredNodeIterator root(doc->GetRoot(), filter);
   FilteredNodeIterator child(FilteredNodeIterator::childrenOf, root);
   EXPECT_EQ(doc->GetRoot(), root.node);  // the source stays
   EXPECT_EQ("a", NameOf(child.node));
   EXPECT_EQ("b", NameOf(child.Next().node));
   EXPECT_EQ(nullptr, child.Next().node);
   // Each of the six children once.
   EXPECT_EQ(6u, shown.size());

   // No children, or none accepted: straight to the end.
   Ref<Document> leaf = Parse("<r><e/></r>");
   EXPECT_EQ(nullptr,
             FilteredNodeIterator(leaf->GetRoot()->GetFirstChild(), filter).ToFirstChild().node);
   // Here the first child is refused as well, so ToFirstChild hands over to Next, which refuses
   // the comment and runs off the end.
   Ref<Document> refused = Parse("<r>x<!--y--></r>");
   EXPECT_EQ(nullptr, FilteredNodeIterator(refused->GetRoot(), filter).ToFirstChild().node);
}

TEST(FilteredNodeIteratorTest, ARefusedStartIsKeptUntilNext) {
   Ref<Document> doc = Parse("<r><!--c--><a/></r>");
   FilterHandle skip(new SkipWsAndCommentsFilter());
   Node* comment = doc->GetRoot()->GetFirstChild();
   FilteredNodeIterator it(comment, skip);
   EXPECT_EQ(comment, it.node);
   EXPECT_EQ("a", NameOf(it.Next().node));
}

TEST(FilteredNodeIteratorTest, CopiesMoveOnAloneAndShareTheFilter) {
   Ref<Document> doc = Parse("<r><a/><b/><c/></r>");
   boost::weak_ptr<const NodeFilter> watch;
   std::unique_ptr<FilteredNodeIterator> first;
   {
      // The handle and the original cursor both end with this block, leaving the copy inside first
      // as the filter's sole owner; the weak pointer watches without owning.
      FilterHandle filter(new AcceptAllNodesFilter());
      watch = filter;
      FilteredNodeIterator original(doc->GetRoot(), filter);
      first = std::make_unique<FilteredNodeIterator>(FilteredNodeIterator::childrenOf, original);
   }
   FilteredNodeIterator second = *first;
   second.Next();
   EXPECT_EQ("a", NameOf(first->node));
   EXPECT_EQ("b", NameOf(second.node));
   // From here second alone keeps the filter alive.
   first.reset();
   EXPECT_FALSE(watch.expired());
   second = second;  // self-assignment keeps the filter
   EXPECT_EQ("c", NameOf(second.Next().node));
   EXPECT_FALSE(watch.expired());
}

// Clones and throws through the base class, so the handler for E is reached only if both Clone and
// Throw preserve the derived class. E may be the stored class or one of its bases.
template <class E>
void ExpectThrownAgainAs(const Exception& stored, const std::string& message) {
   std::unique_ptr<Exception> copy(stored.Clone());
   try {
      copy->Throw();
   } catch (const E& e) {
      EXPECT_EQ(message, e.what());
      return;
   }
   ADD_FAILURE() << "not caught as the stored class: " << message;
}

TEST(XmlSecurityExceptionTest, StoredExceptionsRethrowWithTheirClassAndMessage) {
   const std::string message = "The URI could not be resolved: #body";
   const MissingReferentException missing(message);
   ExpectThrownAgainAs<MissingReferentException>(missing, message);
   // The same stored object must also be caught by a handler for the whole family.
   ExpectThrownAgainAs<XmlSecurityException>(missing, message);
   ExpectThrownAgainAs<SignatureSyntaxException>(SignatureSyntaxException("s"), "s");
   ExpectThrownAgainAs<SignatureVerificationException>(SignatureVerificationException("v"), "v");
   ExpectThrownAgainAs<SignatureGenerationException>(SignatureGenerationException("g"), "g");
   ExpectThrownAgainAs<DuplicateURIException>(DuplicateURIException("d"), "d");
   ExpectThrownAgainAs<UnsupportedCanonicalizationException>(
       UnsupportedCanonicalizationException("c"), "c");
   ExpectThrownAgainAs<UnsupportedHashAlgorithmException>(UnsupportedHashAlgorithmException("h"),
                                                          "h");
   ExpectThrownAgainAs<UnsupportedSignAlgorithmException>(UnsupportedSignAlgorithmException("a"),
                                                          "a");
   ExpectThrownAgainAs<XmlSecurityException>(UnsupportedSignAlgorithmException("a"), "a");
}

}  // namespace
}  // namespace Fundix::Xml::Security
