/*
 * Walks the subtree in document order and stops at the first element whose id attribute matches,
 * so later carriers of the same identifier go unseen; with no match out stays null.
 */
#include "fundix/xml/security/SimpleUriResolver.h"

#include "fundix/main/assert.h"
#include "fundix/xml/security/URIResolver.h"

namespace Fundix::Xml::Security {

void SimpleUriResolver::Resolve(Node* root, const std::string& uri, Ref<ElementNode>& out) const {
   ElementNode* top = ResolveSameDocument(root, uri, out);
   if (top == nullptr) {
      return;
   }
   FUNDIX_ASSERT(out == __null);
   const std::string identifier = uri.substr(1);
   for (ElementNode* e = top; e != nullptr; e = NextElementInSubtree(top, e)) {
      if (HasIdAttribute(e, identifier)) {
         out = e;
         return;
      }
   }
}

}  // namespace Fundix::Xml::Security
