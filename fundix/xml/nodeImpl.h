// The shared base of every node class: the child and sibling links, the
// child rules and the searches. A parent owns its first child and each child
// owns its next sibling; last child, previous sibling and parent are plain
// back links.
#pragma once

#include "fundix/main/object.h"
#include "fundix/xml/node.h"

namespace Fundix::Xml {

class NodeArena;

class NodeImpl : public virtual Node, public ObjectImpl {
public:
   Node* GetParent() const override { return _parent; }
   Node* GetFirstChild() const override { return _firstChild.Get(); }
   Node* GetLastChild() const override { return _lastChild; }
   Node* GetNextSibling() const override { return _nextSibling.Get(); }
   Node* GetPreviousSibling() const override { return _previousSibling; }

   void AppendChild(Node* node) override;
   void InsertAfter(Node* node, Node* pos) override;
   void InsertBefore(Node* node, Node* pos) override;
   void RemoveChild(Node* node) override;

   void Write(Writer* out) const override { WriteTo(out, -1); }
   void WriteIndented(Writer* out) const override { WriteTo(out, 0); }

   ElementNode* FindChildElement(const std::string& localName) const override;
   ElementNode* FindNextElement(const std::string& localName) const override;
   ElementNode* FindChildElement(const QName& name) const override;
   ElementNode* FindNextElement(const QName& name) const override;

   // The node's text at an indentation level; -1 is compact output.
   virtual void WriteTo(Writer* out, int32_t indent) const = 0;
   // Throws InvalidArgumentException for a child this node does not take.
   virtual void CheckChild(Node* node) const;
   virtual void OnChildAdded(NodeImpl* node);
   virtual void OnChildRemoved(NodeImpl* node);

   // Links a node as last child without the child rules; the parser builds
   // trees with it.
   void AppendChildUnchecked(NodeImpl* node);
   // The same for a node that has no parent yet, whose reference passes to
   // this node.
   void AppendNewChildUnchecked(Ref<NodeImpl>&& node);

   NodeImpl* GetParentImpl() const { return _parent; }
   NodeImpl* GetFirstChildImpl() const { return _firstChild.Get(); }
   NodeImpl* GetLastChildImpl() const { return _lastChild; }
   NodeImpl* GetNextSiblingImpl() const { return _nextSibling.Get(); }
   NodeImpl* GetPreviousSiblingImpl() const { return _previousSibling; }

   // Every node of the tree is a NodeImpl.
   static NodeImpl* FromNode(Node* node);

   // Nodes come from the heap, or from a document's arena when the parser
   // makes them (new (arena) ...); either way a node is deleted the usual
   // way, and the memory goes back where it came from.
   static void* operator new(size_t size);
   static void* operator new(size_t size, NodeArena* arena);
   static void operator delete(void* node);
   static void operator delete(void* node, NodeArena* arena);

protected:
   NodeImpl() = default;
   // Frees the children without nesting one release per level or sibling.
   ~NodeImpl() override;

private:
   void DetachAndAdopt(NodeImpl* node);
   // The checks of an insertion beside pos, then node taken from its old
   // parent; null when node is pos.
   Ref<NodeImpl> TakeForInsert(Node* node, Node* pos);
   void RemoveChildImpl(NodeImpl* node);
   // A node may not become a child of itself or of its own descendant.
   void CheckNotAncestor(NodeImpl* node) const;

   Ref<NodeImpl> _firstChild;
   NodeImpl* _lastChild = nullptr;
   Ref<NodeImpl> _nextSibling;
   NodeImpl* _previousSibling = nullptr;
   NodeImpl* _parent = nullptr;
};

}  // namespace Fundix::Xml
