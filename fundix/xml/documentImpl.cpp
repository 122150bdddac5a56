/*
 * Decides which children a document takes and keeps _root in step with the child list. SetRoot
 * edits only the list; _root itself is changed in OnChildAdded and OnChildRemoved.
 */
#include "fundix/xml/documentImpl.h"

#include "fundix/main/exception.h"
#include "fundix/xml/elementNodeImpl.h"

namespace Fundix::Xml {

void DocumentImpl::CheckChild(Node* node) const {
   switch (node->GetNodeType()) {
      case DOCUMENT_NODE:
         throw InvalidArgumentException("DocumentNode cannot have document node as child");
      case TEXT_NODE:
         throw InvalidArgumentException("DocumentNode cannot have text node children");
      case CDATA_SECTION_NODE:
         throw InvalidArgumentException("DocumentNode cannot have CData node children");
      case ELEMENT_NODE:
         // A second element is refused while a root is set, so SetRoot has to remove the old one
         // before it adds the new.
         if (_root) {
            throw InvalidArgumentException("Document's Root Element Node already set");
         }
         break;
      default:
         break;
   }
}

void DocumentImpl::OnChildAdded(NodeImpl* node) {
   if (node->GetNodeType() == ELEMENT_NODE) {
      FUNDIX_ASSERT(_root == __null);
      _root = static_cast<ElementNodeImpl*>(node);
   }
}

void DocumentImpl::OnChildRemoved(NodeImpl* node) {
   if (node->GetNodeType() == ELEMENT_NODE) {
      // NodeImpl and ElementNode are separate bases of the element, so the pointer goes down to
      // ElementNodeImpl and up again before the two can be compared.
      FUNDIX_ASSERT(_root.Get() == static_cast<ElementNode*>(static_cast<ElementNodeImpl*>(node)));
      _root = nullptr;
   }
}

void DocumentImpl::SetRoot(ElementNode* root) {
   Ref<ElementNode> keep(root);  // may be the current root, about to be removed
   NodeImpl* next = nullptr;
   if (_root) {
      NodeImpl* old = FromNode(_root.Get());
      // Read before the removal unlinks the old root, so that the new one takes its place: with a
      // comment on either side, it goes before the second comment. Null means the old root was
      // last, and appending is right.
      next = old->GetNextSiblingImpl();
      RemoveChild(old);
   }
   if (root != nullptr) {
      if (next != nullptr) {
         InsertBefore(root, next);
      } else {
         AppendChild(root);
      }
   }
}

void CreateDocument(Ref<Document>& out) { out = new DocumentImpl(); }

}  // namespace Fundix::Xml
