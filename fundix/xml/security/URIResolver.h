// The URI resolvers: the element a reference URI designates under a root
// element. Only same-document forms resolve: the empty URI (the root itself)
// and "#" followed by an identifier, the value of an attribute whose local
// name is id, Id or ID, whatever its prefix (wsu:Id, xml:id ...). Every
// other form resolves to nothing.
//
// Resolvers are held through boost::shared_ptr<const URIResolver> made over
// the concrete class.
#pragma once

#include <string>

#include "fundix/xml/node.h"
#include "public/fundix/common.h"

namespace Fundix::Xml::Security {

// The local names of identifier attributes, in this order.
extern const char* const idAttributeNames[3];

class URIResolver {
public:
   // out receives the designated element, or null; root may be null.
   virtual void Resolve(Node* root, const std::string& uri, Ref<ElementNode>& out) const = 0;

protected:
   ~URIResolver() = default;
};

// The resolver of the signature layer: the whole subtree is searched, and an
// identifier that two elements carry is refused with DuplicateURIException.
// Elements marked nil (xsi:nil or xsi:null "true" or "1") below the root are
// passed over with their subtrees.
class UniqueURIResolver final : public URIResolver {
public:
   void Resolve(Node* root, const std::string& uri, Ref<ElementNode>& out) const override;
};

// True when an attribute of the element whose name after the first ':' (or
// whole name) is one of idAttributeNames has exactly that value.
bool HasIdAttribute(ElementNode* element, const std::string& identifier);

// The steps both resolvers share. For a root that is no element (or null)
// and for a URI that is neither empty nor begins with "#", out becomes null;
// for the empty URI, the root. Both return null then. For a "#" URI out is
// left alone and the root element is returned, the identifier being the
// rest of the URI.
ElementNode* ResolveSameDocument(Node* root, const std::string& uri, Ref<ElementNode>& out);

// The element after current in a pre-order walk of top's subtree through
// the child elements that are not nil; null after the last one. Needs no
// stack, however deep the tree.
ElementNode* NextElementInSubtree(ElementNode* top, ElementNode* current);

}  // namespace Fundix::Xml::Security
