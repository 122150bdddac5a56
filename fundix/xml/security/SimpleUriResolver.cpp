#include "fundix/xml/security/SimpleUriResolver.h"

#include "fundix/main/assert.h"
#include "fundix/main/narrow.h"
#include "fundix/xml/security/URIResolver.h"

namespace Fundix::Xml::Security {

void SimpleUriResolver::Resolve(Node* root, const std::string& uri, Ref<ElementNode>& out) const {
   if (root == nullptr || root->GetNodeType() != Node::ELEMENT_NODE) {
      out = nullptr;
      return;
   }
   ElementNode* top = Narrow<ElementNode>(root);
   if (uri.empty()) {
      out = top;
      return;
   }
   if (uri[0] != '#') {
      out = nullptr;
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
