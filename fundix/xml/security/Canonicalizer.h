// Exclusive XML canonicalization without comments: the canonical text of an
// element and its descendants, as a FilteredNodeIterator presents them.
// Namespace declarations are written only where a prefix is visibly used and
// not already in force from an output ancestor (optionally widened on the
// top element by an inclusive-namespace prefix list); attributes are sorted;
// text and attribute values are escaped. The text equals what other
// implementations of the W3C form (xmllint --exc-c14n, xmlsec1) write, so a
// digest made by one side is recomputed by the other. The walk keeps a stack
// of its own instead of recursing, and undoes an element's namespace changes
// when the element closes, so depth and declarations cost no more than the
// tree.
//
// Canonicalizers keep no per-call state: one instance serves every thread.
// They are held through boost::shared_ptr<const CanonicalizerInt> made over
// the concrete class.
#pragma once

#include <list>
#include <map>
#include <string>
#include <vector>

#include "fundix/main/writer.h"
#include "fundix/xml/node.h"
#include "fundix/xml/security/FilteredNodeIterator.h"

namespace Fundix::Xml::Security {

class CanonicalizerInt {
public:
   // start stands on the top element (it is not tested against the filter);
   // the filter decides for every descendant, and a refused element is left
   // out with its subtree. The text goes to out in pieces; out is neither
   // flushed nor closed. A top node that is not an element throws
   // TypeMismatchException before anything is written.
   virtual void Canonicalize(const FilteredNodeIterator& start, Writer* out) const = 0;

protected:
   ~CanonicalizerInt() = default;
};

// An attribute or namespace declaration as it is written: a regular
// attribute is {prefix (may be empty), local name, value}; a declaration of
// prefix p is {"xmlns", p, uri}; one of the default namespace is
// {"", "xmlns", uri}.
struct CanonicalAttribute {
   std::string prefix;
   std::string localName;
   std::string value;
};

// Prefix ("" for the default namespace) to namespace URI.
using NamespaceMap = std::map<std::string, std::string>;

class C14NCanonicalizer : public CanonicalizerInt {
protected:
   ~C14NCanonicalizer() = default;
};

class C14NCanonicalizerExclusive final : public C14NCanonicalizer {
public:
   C14NCanonicalizerExclusive() = default;
   // The prefixes whose declarations the top element carries whenever they
   // are in scope, used or not. Each is taken literally as a prefix.
   explicit C14NCanonicalizerExclusive(const std::list<std::string>& inclusivePrefixes)
       : _inclusivePrefixes(inclusivePrefixes) {}

   void Canonicalize(const FilteredNodeIterator& start, Writer* out) const override;

   // The declarations an element adds: those of its own prefix and of its
   // attributes' prefixes (inScope is the element's in-scope map, rendered
   // what its output ancestors wrote; both hooks append to out and enter
   // what they write in rendered).
   virtual void AddVisiblyUtilizedNamespaces(ElementNode* element, const NamespaceMap& inScope,
                                             NamespaceMap& rendered,
                                             const std::vector<CanonicalAttribute>& attributes,
                                             std::vector<CanonicalAttribute>& out) const;
   // Those of the inclusive prefixes; the top element only.
   virtual void AddInclusiveNamespaces(const NamespaceMap& inScope, NamespaceMap& rendered,
                                       std::vector<CanonicalAttribute>& out) const;

   const std::list<std::string>& GetInclusivePrefixes() const { return _inclusivePrefixes; }

private:
   std::list<std::string> _inclusivePrefixes;
};

}  // namespace Fundix::Xml::Security
