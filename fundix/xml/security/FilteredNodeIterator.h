// A cursor over the children of a node that passes over every node its
// filter refuses. A small value type: copies move on by themselves and share
// the filter, which lives as long as the last of them. The cursor holds no
// reference to the nodes: the tree's owner keeps them alive.
#pragma once

#include <boost/shared_ptr.hpp>

#include "fundix/xml/node.h"
#include "fundix/xml/security/NodeFilter.h"

namespace Fundix::Xml::Security {

class FilteredNodeIterator {
public:
   // Selects the children constructor.
   enum ChildrenOf { childrenOf };

   // Stands on node (which may be null) without testing it.
   FilteredNodeIterator(Node* node, boost::shared_ptr<const NodeFilter> filter);
   // Stands on the first child of parent's node that the filter accepts;
   // parent stays where it is.
   FilteredNodeIterator(ChildrenOf, const FilteredNodeIterator& parent);
   FilteredNodeIterator(const FilteredNodeIterator&) = default;
   FilteredNodeIterator& operator=(const FilteredNodeIterator&) = default;

   // Both need a current node. Each visits a sibling at most once and asks
   // the filter once per node visited.
   // To the next accepted following sibling, or to the end (null node).
   FilteredNodeIterator& Next();
   // To the first accepted child, or to the end.
   FilteredNodeIterator& ToFirstChild();

   // The current node; null at the end.
   Node* node;
   boost::shared_ptr<const NodeFilter> filter;
};

}  // namespace Fundix::Xml::Security
