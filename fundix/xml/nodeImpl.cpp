#include "fundix/xml/nodeImpl.h"

#include <cstddef>
#include <set>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/xml/elementNodeImpl.h"
#include "fundix/xml/nodeArena.h"

namespace Fundix::Xml {

namespace {

// Releases that a node's destructor hands on instead of running them inside
// itself, so that freeing a deep or wide tree never nests one destructor per
// level. The outermost release on a thread drains the list.
thread_local std::vector<NodeImpl*>* tPendingReleases = nullptr;

void ReleaseWithoutNesting(Ref<NodeImpl> node) {
   if (node.IsNull()) {
      return;
   }
   if (tPendingReleases != nullptr) {
      try {
         tPendingReleases->push_back(node.Get());
         (void)node.Detach();
      } catch (...) {
         // Out of memory: fall back to releasing in place.
      }
      return;
   }
   std::vector<NodeImpl*> pending;
   tPendingReleases = &pending;
   node.Reset();
   while (!pending.empty()) {
      NodeImpl* next = pending.back();
      pending.pop_back();
      next->DecRef();
   }
   tPendingReleases = nullptr;
}

bool IsElement(const NodeImpl* node) {
   return node != nullptr && node->GetNodeType() == Node::ELEMENT_NODE;
}

const ElementNodeImpl* AsElement(const NodeImpl* node) {
   return static_cast<const ElementNodeImpl*>(node);
}

ElementNode* FindByLocalName(const NodeImpl* start, const std::string& localName) {
   for (const NodeImpl* n = start; n != nullptr; n = n->GetNextSiblingImpl()) {
      if (IsElement(n) && AsElement(n)->GetName() == localName) {
         return const_cast<ElementNodeImpl*>(AsElement(n));
      }
   }
   return nullptr;
}

std::string DeclarationName(const std::string& prefix) {
   return prefix.empty() ? std::string("xmlns") : "xmlns:" + prefix;
}

// The namespace declarations in scope for uri above the candidates: walking
// the ancestor elements from the outermost down, an attribute whose value is
// uri adds its name and any other removes it. The empty URI always admits
// "xmlns".
std::set<std::string> DeclarationsInScope(const NodeImpl* parent, const std::string& uri) {
   std::vector<const ElementNodeImpl*> ancestors;
   for (const NodeImpl* n = parent; IsElement(n); n = n->GetParentImpl()) {
      ancestors.push_back(AsElement(n));
   }
   std::set<std::string> names;
   for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
      const ElementNodeImpl::AttributeMap* attributes = (*it)->GetAttributeMap();
      if (attributes == nullptr) {
         continue;
      }
      for (const auto& [name, value] : *attributes) {
         if (value == uri) {
            names.insert(name.Str());
         } else {
            names.erase(name.Str());
         }
      }
   }
   if (uri.empty()) {
      names.insert("xmlns");
   }
   return names;
}

ElementNode* FindByQName(const NodeImpl* start, const QName& name) {
   bool haveScope = false;
   std::set<std::string> scope;
   for (const NodeImpl* n = start; n != nullptr; n = n->GetNextSiblingImpl()) {
      if (!IsElement(n) || AsElement(n)->GetName() != name.localName) {
         continue;
      }
      const ElementNodeImpl* element = AsElement(n);
      std::string declaration = DeclarationName(element->GetPrefix());
      const std::string* own = element->FindAttribute(declaration);
      if (own != nullptr && *own == name.namespaceURI) {
         return const_cast<ElementNodeImpl*>(element);
      }
      if (!haveScope) {
         // Every candidate is a sibling of the first, so one scope serves all.
         scope = DeclarationsInScope(element->GetParentImpl(), name.namespaceURI);
         haveScope = true;
      }
      if (scope.count(declaration) != 0) {
         return const_cast<ElementNodeImpl*>(element);
      }
   }
   return nullptr;
}

}  // namespace

namespace {

// Ahead of every node: where its memory came from (null: the heap). Its size
// keeps the node aligned as the allocator would.
struct alignas(alignof(std::max_align_t)) NodeBlockHeader {
   NodeArena* arena;
};

}  // namespace

void* NodeImpl::operator new(size_t size) {
   auto* header = static_cast<NodeBlockHeader*>(::operator new(sizeof(NodeBlockHeader) + size));
   header->arena = nullptr;
   return header + 1;
}

void* NodeImpl::operator new(size_t size, NodeArena* arena) {
   if (arena == nullptr) {
      return NodeImpl::operator new(size);
   }
   auto* header = static_cast<NodeBlockHeader*>(arena->Allocate(sizeof(NodeBlockHeader) + size));
   header->arena = arena;
   return header + 1;
}

void NodeImpl::operator delete(void* node) {
   if (node == nullptr) {
      return;
   }
   NodeBlockHeader* header = static_cast<NodeBlockHeader*>(node) - 1;
   if (header->arena != nullptr) {
      header->arena->Release();
   } else {
      ::operator delete(header);
   }
}

void NodeImpl::operator delete(void* node, NodeArena*) { NodeImpl::operator delete(node); }

NodeImpl* NodeImpl::FromNode(Node* node) {
   NodeImpl* impl = dynamic_cast<NodeImpl*>(node);
   FUNDIX_ASSERT(impl != __null);
   return impl;
}

NodeImpl::~NodeImpl() {
   // Children go from the last to the first, each unlinked before the one
   // that owns it is let go, so siblings are freed one by one.
   NodeImpl* child = _lastChild;
   _lastChild = nullptr;
   while (child != nullptr) {
      NodeImpl* previous = child->_previousSibling;
      Ref<NodeImpl> owned;
      owned.Swap(previous != nullptr ? previous->_nextSibling : _firstChild);
      child->_parent = nullptr;
      child->_previousSibling = nullptr;
      ReleaseWithoutNesting(std::move(owned));
      child = previous;
   }
   Ref<NodeImpl> next;
   next.Swap(_nextSibling);
   ReleaseWithoutNesting(std::move(next));
}

void NodeImpl::CheckChild(Node*) const {}

void NodeImpl::OnChildAdded(NodeImpl*) {}

void NodeImpl::OnChildRemoved(NodeImpl*) {}

void NodeImpl::CheckNotAncestor(NodeImpl* node) const {
   if (node->_firstChild.IsNull()) {
      // A childless node is nobody's ancestor: building a deep tree from
      // new nodes costs no walk.
      FUNDIX_ASSERT(this != node);
      return;
   }
   for (const NodeImpl* n = this; n != nullptr; n = n->_parent) {
      FUNDIX_ASSERT(n != node);
   }
}

void NodeImpl::DetachAndAdopt(NodeImpl* node) {
   if (node->_parent != nullptr) {
      node->_parent->RemoveChildImpl(node);
   }
   node->_parent = this;
}

void NodeImpl::AppendChild(Node* node) {
   FUNDIX_ASSERT(node != __null);
   NodeImpl* impl = FromNode(node);
   CheckChild(node);
   CheckNotAncestor(impl);
   AppendChildUnchecked(impl);
}

void NodeImpl::AppendChildUnchecked(NodeImpl* node) {
   Ref<NodeImpl> keep(node);  // alive while it leaves its old parent
   DetachAndAdopt(node);
   node->_nextSibling = nullptr;
   if (_lastChild != nullptr) {
      node->_previousSibling = _lastChild;
      _lastChild->_nextSibling = std::move(keep);
   } else {
      node->_previousSibling = nullptr;
      _firstChild = std::move(keep);
   }
   _lastChild = node;
   OnChildAdded(node);
}

void NodeImpl::AppendNewChildUnchecked(Ref<NodeImpl>&& node) {
   NodeImpl* child = node.Get();
   FUNDIX_ASSERT(child->_parent == __null);
   child->_parent = this;
   if (_lastChild != nullptr) {
      child->_previousSibling = _lastChild;
      _lastChild->_nextSibling = std::move(node);
   } else {
      _firstChild = std::move(node);
   }
   _lastChild = child;
   OnChildAdded(child);
}

Ref<NodeImpl> NodeImpl::TakeForInsert(Node* node, Node* pos) {
   FUNDIX_ASSERT(node != __null);
   FUNDIX_ASSERT(pos != __null);
   FUNDIX_ASSERT(pos->GetParent() == this);
   if (node == pos) {
      return nullptr;  // already where it is asked to be
   }
   NodeImpl* impl = FromNode(node);
   CheckChild(node);
   CheckNotAncestor(impl);
   Ref<NodeImpl> keep(impl);
   DetachAndAdopt(impl);
   return keep;
}

void NodeImpl::InsertAfter(Node* node, Node* pos) {
   Ref<NodeImpl> keep = TakeForInsert(node, pos);
   if (keep.IsNull()) {
      return;
   }
   NodeImpl* impl = keep.Get();
   NodeImpl* at = FromNode(pos);
   if (at->_nextSibling) {
      at->_nextSibling->_previousSibling = impl;
      impl->_nextSibling = std::move(at->_nextSibling);
   } else {
      impl->_nextSibling = nullptr;
      _lastChild = impl;
   }
   at->_nextSibling = std::move(keep);
   impl->_previousSibling = at;
   OnChildAdded(impl);
}

void NodeImpl::InsertBefore(Node* node, Node* pos) {
   Ref<NodeImpl> keep = TakeForInsert(node, pos);
   if (keep.IsNull()) {
      return;
   }
   NodeImpl* impl = keep.Get();
   NodeImpl* at = FromNode(pos);
   NodeImpl* previous = at->_previousSibling;
   impl->_previousSibling = previous;
   if (previous != nullptr) {
      impl->_nextSibling = std::move(previous->_nextSibling);
      previous->_nextSibling = std::move(keep);
   } else {
      impl->_nextSibling = std::move(_firstChild);
      _firstChild = std::move(keep);
   }
   at->_previousSibling = impl;
   OnChildAdded(impl);
}

void NodeImpl::RemoveChild(Node* node) {
   FUNDIX_ASSERT(node != __null);
   RemoveChildImpl(FromNode(node));
}

void NodeImpl::RemoveChildImpl(NodeImpl* node) {
   FUNDIX_ASSERT(node->_parent == this);
   Ref<NodeImpl> keep(node);  // the hooks still see it
   NodeImpl* previous = node->_previousSibling;
   Ref<NodeImpl> next;
   next.Swap(node->_nextSibling);
   if (next) {
      next->_previousSibling = previous;
   } else {
      _lastChild = previous;
   }
   if (previous != nullptr) {
      previous->_nextSibling = std::move(next);
   } else {
      _firstChild = std::move(next);
   }
   node->_parent = nullptr;
   node->_previousSibling = nullptr;
   OnChildRemoved(node);
}

ElementNode* NodeImpl::FindChildElement(const std::string& localName) const {
   return FindByLocalName(_firstChild.Get(), localName);
}

ElementNode* NodeImpl::FindNextElement(const std::string& localName) const {
   return FindByLocalName(_nextSibling.Get(), localName);
}

ElementNode* NodeImpl::FindChildElement(const QName& name) const {
   return FindByQName(_firstChild.Get(), name);
}

ElementNode* NodeImpl::FindNextElement(const QName& name) const {
   return FindByQName(_nextSibling.Get(), name);
}

}  // namespace Fundix::Xml
