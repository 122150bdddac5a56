/*
 * Moves a cursor along siblings, asking the filter about each node it reaches and stopping at the
 * first accepted one or at null. Only the children constructor moves on construction, by copying
 * the parent and descending from the copy.
 */
#include "fundix/xml/security/FilteredNodeIterator.h"

#include <utility>

#include "fundix/main/assert.h"

namespace Fundix::Xml::Security {

FilteredNodeIterator::FilteredNodeIterator(Node* start, boost::shared_ptr<const NodeFilter> f)
    : node(start), filter(std::move(f)) {
   FUNDIX_ASSERT(filter);
}

FilteredNodeIterator::FilteredNodeIterator(ChildrenOf, const FilteredNodeIterator& parent)
    : FilteredNodeIterator(parent) {
   ToFirstChild();
}

FilteredNodeIterator& FilteredNodeIterator::Next() {
   FUNDIX_ASSERT(node != __null);
   do {
      node = node->GetNextSibling();
   } while (node != nullptr && !filter->Accept(node));
   return *this;
}

FilteredNodeIterator& FilteredNodeIterator::ToFirstChild() {
   FUNDIX_ASSERT(node != __null);
   node = node->GetFirstChild();
   // Next steps before it tests, so a refused first child is not asked about twice.
   if (node != nullptr && !filter->Accept(node)) {
      Next();
   }
   return *this;
}

}  // namespace Fundix::Xml::Security
