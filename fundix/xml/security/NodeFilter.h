// Node filters: which nodes take part in a walk of the tree. A filter decides
// for the node it is shown only; whether a refused element's subtree is left
// out too is the walker's choice (the canonicalizer never descends into a
// refused child).
//
// Filters are immutable and held through boost::shared_ptr<const NodeFilter>
// made over the concrete class, which deletes them as that class.
#pragma once

#include "fundix/xml/node.h"
#include "public/fundix/common.h"

namespace Fundix::Xml::Security {

class NodeFilter {
public:
   // True when the node takes part in the walk.
   virtual bool Accept(Node* node) const = 0;

protected:
   ~NodeFilter() = default;
};

// Every node counts, a null pointer included.
class AcceptAllNodesFilter final : public NodeFilter {
public:
   bool Accept(Node*) const override { return true; }
};

// Refuses exactly one node object (by identity), keeping it alive meanwhile.
// The enveloped-signature transform leaves the signature out of the content
// it signs this way.
class ExcludeNodeFilter final : public NodeFilter {
public:
   explicit ExcludeNodeFilter(Node* excluded) : _excludedNode(excluded) {}

   bool Accept(Node* node) const override { return node != _excludedNode.Get(); }

private:
   Ref<Node> _excludedNode;
};

}  // namespace Fundix::Xml::Security
