#include "lib/ardb/ardbPathIndex.h"

#include <cstdlib>
#include <cstring>

#include "lib/ardb/ardbPath.h"
#include "lib/ardb/ardbSortedArray.h"

namespace {

using Node = ArdbPathIndexNode;

// The elements of a path, split in a private copy: the leading separator is
// skipped and a trailing one ends the last element.
class Elements {
public:
   Elements(const char* path, char separator) {
      if (path == nullptr) {
         return;
      }
      const char* rest = *path == '\0' ? path : path + 1;
      size_t length = strlen(rest);
      if (length > 0 && rest[length - 1] == separator) {
         length--;
      }
      size_t count = 0;
      if (length > 0) {
         count = 1;
         for (size_t i = 0; i < length; i++) {
            count += rest[i] == separator ? 1 : 0;
         }
      }
      // One block: the element pointers, then the text.
      _block = malloc(count * sizeof(char*) + length + 1);
      if (_block == nullptr) {
         return;
      }
      _items = static_cast<char**>(_block);
      char* text = reinterpret_cast<char*>(_items + count);
      memcpy(text, rest, length);
      text[length] = '\0';
      char* start = text;
      for (size_t i = 0; i < count; i++) {
         _items[i] = start;
         char* end = strchr(start, separator);
         if (end != nullptr) {
            *end = '\0';
            start = end + 1;
         }
      }
      _count = count;
      _valid = true;
   }
   ~Elements() { free(_block); }
   Elements(const Elements&) = delete;
   Elements& operator=(const Elements&) = delete;

   bool Valid() const { return _valid; }
   size_t Count() const { return _count; }
   const char* operator[](size_t i) const { return _items[i]; }

private:
   void* _block = nullptr;
   char** _items = nullptr;
   size_t _count = 0;
   bool _valid = false;
};

enum class Mode { Add, Remove };

// The operations of one index context.
class Index {
public:
   explicit Index(ArdbPathIndex* context) : _cx(context), _heap(&context->heap) {}

   ArdbPathIndexDesc* Desc() const { return _cx->desc; }
   Node* At(uint64_t offset) const { return ArdbHeap_At<Node>(_heap, offset); }
   uint64_t Offset(const void* address) const { return ArdbHeap_Offset(_heap, address); }
   Node* Root() const { return At(Desc()->root); }
   Node* Parent(const Node* node) const { return At(node->parent); }
   const char* Name(const Node* node) const {
      const char* name = ArdbHeap_At<const char>(_heap, node->name);
      return name == nullptr ? "" : name;
   }

   // A view over the node's child array (its header may not exist yet).
   void Children(const Node* node, ArdbTreeView* view) const {
      ArdbTreeView_Init(view, _heap, node->children);
   }

   Node* Child(const Node* node, const char* name) const {
      ArdbTreeView view;
      Children(node, &view);
      uint32_t position;
      if (!ArdbSortedArray_Find(&view, name, &position)) {
         return nullptr;
      }
      return At(ArdbSortedArray_ValueAt(&view, position));
   }

   // The exact child, else the child of the element's wildcard form.
   Node* Lookup(const Node* node, const char* element) const {
      Node* child = Child(node, element);
      if (child == nullptr) {
         const char* wildcard = ArdbPathElemWildcard(element);
         if (wildcard != nullptr) {
            child = Child(node, wildcard);
         }
      }
      return child;
   }

   // The node and every ancestor.
   void AddCount(Node* node, int32_t delta) const {
      for (; node != nullptr; node = Parent(node)) {
         node->count += delta;
      }
   }

   // A detached node with a copy of the name; null when an allocation fails.
   Node* NewNode(const char* name, uint64_t value, int32_t count) const {
      auto* node = static_cast<Node*>(_heap->Calloc(_heap, 1, sizeof(Node)));
      if (node == nullptr) {
         return nullptr;
      }
      char* nameCopy = ArdbDbStrDup(_heap, name);
      if (nameCopy == nullptr) {
         _heap->Free(_heap, node);
         return nullptr;
      }
      node->name = Offset(nameCopy);
      node->value = value;
      node->count = count;
      Desc()->nodeCount++;
      return node;
   }

   // Enters the child under the parent, making the parent's child array
   // when it has none.
   bool Attach(Node* parent, Node* child) const {
      ArdbTreeView view;
      Children(parent, &view);
      if (view.header == nullptr) {
         if (!ArdbSortedArray_Init(&view, Desc()->initialCapacity, Desc()->step)) {
            return false;
         }
         parent->children = ArdbTreeView_HeaderOffset(&view);
      }
      if (!ArdbSortedArray_Insert(&view, Name(child), Offset(child))) {
         return false;
      }
      child->parent = Offset(parent);
      return true;
   }

   void Detach(Node* child) const {
      ArdbTreeView view;
      Children(Parent(child), &view);
      uint32_t position;
      if (ArdbSortedArray_Find(&view, Name(child), &position)) {
         ArdbSortedArray_EraseAt(&view, position);
      }
      child->parent = 0;
   }

   void ReleaseValue(Node* node) const {
      // The default value is shared by every node that never got its own.
      if (node->value == Desc()->defaultValue) {
         return;
      }
      if (_cx->releaseValue != nullptr) {
         _cx->releaseValue(node->value, reinterpret_cast<uintptr_t>(node));
      } else if (_cx->releaseValueEx != nullptr) {
         _cx->releaseValueEx(&_cx->heap, node->value);
      }
      node->value = Desc()->defaultValue;
   }

   // Destroys the children, then the value, child array and name of a node,
   // and, unless it is the root being cleared, the node itself.
   void DestroySubtree(Node* node, bool freeNode = true) const {
      ArdbTreeView view;
      Children(node, &view);
      for (uint32_t i = 0; i < ArdbSortedArray_Count(&view); i++) {
         DestroySubtree(At(ArdbSortedArray_ValueAt(&view, i)));
      }
      ReleaseValue(node);
      if (view.header != nullptr) {
         ArdbSortedArray_Destroy(&view);
         node->children = 0;
      }
      if (freeNode) {
         _heap->Free(_heap, ArdbHeap_Ptr(_heap, node->name));
         _heap->Free(_heap, node);
         Desc()->nodeCount--;
      }
   }

   // A copy of the template's subtree with the given name, attached under
   // the parent; null (nothing left) on failure.
   Node* CloneUnder(Node* source, const char* name, Node* parent) const {
      Node* clone = CloneTree(source, name, parent);
      if (clone != nullptr && !Attach(parent, clone)) {
         DestroySubtree(clone);
         return nullptr;
      }
      return clone;
   }

   Node* AddAlong(Node* start, const Elements& elements, size_t first, void* argument) const;
   void RemoveAlong(Node* node, const Elements& elements, size_t first, void* argument) const;

private:
   // The detached copy of a subtree whose parent link is already the new
   // parent's, so the clone function sees where the copy goes.
   Node* CloneTree(Node* source, const char* name, Node* parent) const {
      uint64_t value = source->value;
      if (value != Desc()->defaultValue) {
         if (_cx->cloneValue == nullptr || !_cx->cloneValue(_cx, source->value, &value, name, parent)) {
            return nullptr;
         }
      }
      Node* clone = NewNode(name, value, source->count);
      if (clone == nullptr) {
         Node scratch{};
         scratch.value = value;
         ReleaseValue(&scratch);
         return nullptr;
      }
      clone->parent = Offset(parent);
      ArdbTreeView view;
      Children(source, &view);
      for (uint32_t i = 0; i < ArdbSortedArray_Count(&view); i++) {
         Node* child = At(ArdbSortedArray_ValueAt(&view, i));
         Node* copy = CloneTree(child, Name(child), clone);
         if (copy == nullptr || !Attach(clone, copy)) {
            if (copy != nullptr) {
               DestroySubtree(copy);
            }
            DestroySubtree(clone);
            return nullptr;
         }
      }
      return clone;
   }

   // Applies the add or remove of the rest of the path to every concrete
   // sibling of the wildcard node. In the parent's sorted child array every
   // element that begins with '#' follows "#"; the siblings of the other
   // kind among them ("##" and its map elements beside "#") are passed over
   // rather than ending the walk, so an array element never misses a change
   // of its wildcard because a map wildcard sits beside it.
   void Propagate(Node* parent, Node* wildcard, Mode mode, const Elements& elements, size_t rest,
                  void* argument) const {
      ArdbTreeView view;
      Children(parent, &view);
      uint32_t position;
      if (!ArdbSortedArray_Find(&view, Name(wildcard), &position)) {
         return;
      }
      position++;
      while (true) {
         Children(parent, &view);
         const char* key = ArdbSortedArray_KeyAt(&view, position);
         if (key == nullptr || key[0] != '#') {
            return;
         }
         const char* form = ArdbPathElemWildcard(key);
         if (form == nullptr || strcmp(form, Name(wildcard)) != 0) {
            position++;
            continue;
         }
         Node* sibling = At(ArdbSortedArray_ValueAt(&view, position));
         if (mode == Mode::Add) {
            if (AddAlong(sibling, elements, rest, argument) == nullptr) {
               return;
            }
            position++;
         } else {
            RemoveAlong(sibling, elements, rest, argument);
            if (sibling->count == 0) {
               // The next sibling moves into this position.
               Detach(sibling);
               DestroySubtree(sibling);
            } else {
               position++;
            }
         }
      }
   }

   // After a failed add: removes the highest node of the chain from the
   // deepest node reached up to the first node the add made that counts no
   // values; the nodes above it, and any that count values, stay.
   void PruneFailedAdd(Node* deepest, Node* firstMade) const {
      if (firstMade == nullptr) {
         return;
      }
      Node* highestEmpty = nullptr;
      for (Node* node = deepest; node != nullptr && node->count == 0; node = Parent(node)) {
         highestEmpty = node;
         if (node == firstMade) {
            break;
         }
      }
      if (highestEmpty != nullptr) {
         Detach(highestEmpty);
         DestroySubtree(highestEmpty);
      }
   }

   ArdbPathIndex* _cx;
   ArdbHeap* _heap;
};

Node* Index::AddAlong(Node* start, const Elements& elements, size_t first,
                      void* argument) const {
   Node* node = start;
   Node* firstMade = nullptr;
   for (size_t i = first; i < elements.Count(); i++) {
      const char* element = elements[i];
      Node* child = Child(node, element);
      if (child == nullptr) {
         const char* form = ArdbPathElemWildcard(element);
         Node* wildcard = form == nullptr ? nullptr : Child(node, form);
         if (wildcard != nullptr) {
            child = CloneUnder(wildcard, element, node);
            if (child != nullptr) {
               AddCount(node, child->count);
            }
         } else {
            child = NewNode(element, Desc()->defaultValue, 0);
            if (child != nullptr && !Attach(node, child)) {
               DestroySubtree(child);
               child = nullptr;
            }
         }
         if (child == nullptr) {
            PruneFailedAdd(node, firstMade);
            return nullptr;
         }
         if (firstMade == nullptr) {
            firstMade = child;
         }
      }
      if (ArdbPathElemIsWildcard(element)) {
         Propagate(node, child, Mode::Add, elements, i + 1, argument);
      }
      node = child;
   }
   uint64_t value;
   if (_cx->addValue == nullptr || !_cx->addValue(_cx, node->value, argument, &value)) {
      PruneFailedAdd(node, firstMade);
      return nullptr;
   }
   node->value = value;
   AddCount(node, 1);
   return node;
}

void Index::RemoveAlong(Node* node, const Elements& elements, size_t first,
                        void* argument) const {
   if (first == elements.Count()) {
      uint64_t value;
      if (_cx->removeValue != nullptr && _cx->removeValue(_cx, node->value, argument, &value)) {
         node->value = value;
         AddCount(node, -1);
      }
      return;
   }
   const char* element = elements[first];
   Node* child = Child(node, element);
   if (child == nullptr) {
      return;
   }
   if (ArdbPathElemIsWildcard(element)) {
      Propagate(node, child, Mode::Remove, elements, first + 1, argument);
   }
   RemoveAlong(child, elements, first + 1, argument);
   if (child->count == 0) {
      Detach(child);
      DestroySubtree(child);
      return;
   }
   // A concrete element that counts exactly what its wildcard sibling
   // counts holds only the copies it got from the wildcard: it goes, and a
   // later add makes it again from the wildcard.
   const char* form = ArdbPathElemWildcard(element);
   Node* wildcard = form == nullptr ? nullptr : Child(node, form);
   if (wildcard != nullptr && wildcard->count == child->count) {
      int32_t count = child->count;
      Detach(child);
      DestroySubtree(child);
      AddCount(node, -count);
   }
}

}  // namespace

bool ArdbPathIndex_Init(ArdbPathIndex* index, char separator, uint64_t defaultValue,
                        uint32_t initialCapacity, uint32_t step) {
   ArdbHeap* heap = &index->heap;
   auto* desc = static_cast<ArdbPathIndexDesc*>(heap->Calloc(heap, 1, sizeof(ArdbPathIndexDesc)));
   if (desc == nullptr) {
      return false;
   }
   auto* root = static_cast<Node*>(heap->Calloc(heap, 1, sizeof(Node)));
   if (root == nullptr) {
      heap->Free(heap, desc);
      return false;
   }
   root->value = defaultValue;
   desc->root = ArdbHeap_Offset(heap, root);
   desc->nodeCount = 1;
   desc->separator = static_cast<uint8_t>(separator);
   desc->defaultValue = defaultValue;
   desc->initialCapacity = initialCapacity;
   desc->step = step;
   index->desc = desc;
   return true;
}

void ArdbPathIndex_Clear(ArdbPathIndex* index) {
   if (index->desc == nullptr) {
      return;
   }
   Index tree(index);
   Node* root = tree.Root();
   tree.DestroySubtree(root, false);
   root->count = 0;
}

void ArdbPathIndex_Destroy(ArdbPathIndex* index) {
   if (index->desc != nullptr) {
      ArdbPathIndex_Clear(index);
      ArdbHeap* heap = &index->heap;
      heap->Free(heap, ArdbHeap_Ptr(heap, index->desc->root));
      heap->Free(heap, index->desc);
      index->desc = nullptr;
   }
   if (index->owned) {
      ArdbHeap heap = index->heap;
      heap.Free(&heap, index);
   }
}

ArdbPathIndexNode* ArdbPathIndex_Find(ArdbPathIndex* index, const char* path, bool* found) {
   *found = false;
   Elements elements(path, static_cast<char>(index->desc->separator));
   if (!elements.Valid()) {
      return nullptr;
   }
   Index tree(index);
   Node* node = tree.Root();
   for (size_t i = 0; i < elements.Count(); i++) {
      Node* child = tree.Lookup(node, elements[i]);
      if (child == nullptr) {
         return node;
      }
      node = child;
   }
   *found = true;
   return node;
}

ArdbPathIndexNode* ArdbPathIndex_Add(ArdbPathIndex* index, const char* path, void* argument) {
   Elements elements(path, static_cast<char>(index->desc->separator));
   if (!elements.Valid()) {
      return nullptr;
   }
   Index tree(index);
   return tree.AddAlong(tree.Root(), elements, 0, argument);
}

bool ArdbPathIndex_Remove(ArdbPathIndex* index, const char* path, void* argument) {
   Elements elements(path, static_cast<char>(index->desc->separator));
   if (!elements.Valid()) {
      return false;
   }
   Index tree(index);
   tree.RemoveAlong(tree.Root(), elements, 0, argument);
   return true;
}

ArdbPathIndexNode* ArdbPathIndex_Root(const ArdbPathIndex* index) {
   return ArdbHeap_At<Node>(&index->heap, index->desc->root);
}

const char* ArdbPathIndexNode_Name(const ArdbPathIndex* index, const ArdbPathIndexNode* node) {
   const char* name = ArdbHeap_At<const char>(&index->heap, node->name);
   return name == nullptr ? "" : name;
}

uint64_t ArdbPathIndexNode_Value(const ArdbPathIndexNode* node) { return node->value; }

void ArdbPathIndexNode_SetValue(ArdbPathIndexNode* node, uint64_t value) { node->value = value; }

ArdbPathIndexNode* ArdbPathIndexNode_Parent(const ArdbPathIndex* index,
                                            const ArdbPathIndexNode* node) {
   return ArdbHeap_At<Node>(&index->heap, node->parent);
}

int32_t ArdbPathIndexNode_Count(const ArdbPathIndexNode* node) { return node->count; }

uint32_t ArdbPathIndexNode_ChildCount(const ArdbPathIndex* index, const ArdbPathIndexNode* node) {
   ArdbTreeView view;
   ArdbTreeView_Init(&view, &index->heap, node->children);
   return ArdbSortedArray_Count(&view);
}

ArdbPathIndexNode* ArdbPathIndexNode_ChildAt(const ArdbPathIndex* index,
                                             const ArdbPathIndexNode* node, uint32_t position) {
   ArdbTreeView view;
   ArdbTreeView_Init(&view, &index->heap, node->children);
   return ArdbHeap_At<Node>(&index->heap, ArdbSortedArray_ValueAt(&view, position));
}

ArdbPathIndexNode* ArdbPathIndexNode_FindChild(const ArdbPathIndex* index,
                                               const ArdbPathIndexNode* node, const char* name) {
   return Index(const_cast<ArdbPathIndex*>(index)).Child(node, name);
}
