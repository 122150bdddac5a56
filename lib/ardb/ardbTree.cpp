#include "lib/ardb/ardbTree.h"

#include <algorithm>
#include <cstring>

namespace {

enum { LEFT = 0, RIGHT = 1 };

// A tree as the algorithms see it: the header and nil node resolved, and the
// conversions between offsets and addresses of its nodes.
class Tree {
public:
   explicit Tree(const ArdbTreeView* view)
       : _view(const_cast<ArdbTreeView*>(view)),
         _base(view->heap.base),
         _header(static_cast<ArdbTreeHeader*>(view->header)),
         _nilOffset(_header->nil),
         _nil(Node(_nilOffset)) {}

   ArdbTreeNode* Node(uint64_t offset) const {
      return reinterpret_cast<ArdbTreeNode*>(_base + offset);
   }
   uint64_t Offset(const ArdbTreeNode* node) const {
      return reinterpret_cast<uintptr_t>(node) - _base;
   }
   const char* String(uint64_t offset) const {
      return reinterpret_cast<const char*>(_base + offset);
   }

   ArdbTreeNode* Nil() const { return _nil; }
   ArdbTreeNode* Root() const { return Node(_header->root); }
   ArdbTreeHeader* Header() const { return _header; }
   ArdbHeap* Heap() const { return &_view->heap; }

   ArdbTreeNode* Left(const ArdbTreeNode* node) const { return Node(node->left); }
   ArdbTreeNode* Right(const ArdbTreeNode* node) const { return Node(node->right); }
   ArdbTreeNode* Parent(const ArdbTreeNode* node) const { return Node(node->parent); }

   // Null instead of the nil node, for results handed out.
   ArdbTreeNode* OrNull(ArdbTreeNode* node) const { return node == _nil ? nullptr : node; }

   // The child link on one side (LEFT or RIGHT) and the child there.
   static uint64_t& ChildLink(ArdbTreeNode* node, int side) {
      return side == LEFT ? node->left : node->right;
   }
   static uint64_t ChildLink(const ArdbTreeNode* node, int side) {
      return side == LEFT ? node->left : node->right;
   }
   ArdbTreeNode* Child(const ArdbTreeNode* node, int side) const {
      return Node(ChildLink(node, side));
   }

   // The leftmost (LEFT) or rightmost (RIGHT) node of the subtree.
   ArdbTreeNode* Extreme(ArdbTreeNode* node, int side) const {
      while (ChildLink(node, side) != _nilOffset) {
         node = Child(node, side);
      }
      return node;
   }
   ArdbTreeNode* Minimum(ArdbTreeNode* node) const { return Extreme(node, LEFT); }
   ArdbTreeNode* Maximum(ArdbTreeNode* node) const { return Extreme(node, RIGHT); }

   // The in-order neighbour after (RIGHT) or before (LEFT) node; the nil
   // node at the end.
   ArdbTreeNode* Neighbour(const ArdbTreeNode* node, int side) const {
      if (ChildLink(node, side) != _nilOffset) {
         return Extreme(Child(node, side), 1 - side);
      }
      const ArdbTreeNode* child = node;
      ArdbTreeNode* parent = Parent(node);
      while (parent != _nil && Offset(child) == ChildLink(parent, side)) {
         child = parent;
         parent = Parent(parent);
      }
      return parent;
   }
   ArdbTreeNode* Successor(const ArdbTreeNode* node) const { return Neighbour(node, RIGHT); }
   ArdbTreeNode* Predecessor(const ArdbTreeNode* node) const { return Neighbour(node, LEFT); }

   // Links node (parent and children already set) below parent and restores
   // the red-black properties.
   void Link(ArdbTreeNode* node, ArdbTreeNode* parent, bool left);
   // Unlinks node; its in-order successor, when it takes node's place, moves
   // as a whole so no key or value changes nodes.
   void Unlink(ArdbTreeNode* node);

   void Release(ArdbTreeNode* node) const {
      if (_view->releaseValue != nullptr) {
         _view->releaseValue(node->value, reinterpret_cast<uintptr_t>(node));
      } else if (_view->releaseValueEx != nullptr) {
         _view->releaseValueEx(&_view->heap, node->value);
      }
   }

   // Releases the value, frees the key copy (string kinds) and the node when
   // the insert allocated it.
   void Discard(ArdbTreeNode* node, bool stringKey) const {
      if (stringKey && node->key != 0) {
         Heap()->Free(Heap(), Node(node->key));
      }
      if (node->allocated) {
         Heap()->Free(Heap(), node);
      }
   }

   // Releases and discards every node of the subtree, children first.
   void DiscardSubtree(ArdbTreeNode* node, bool stringKey) const {
      if (node == _nil) {
         return;
      }
      DiscardSubtree(Left(node), stringKey);
      DiscardSubtree(Right(node), stringKey);
      Release(node);
      Discard(node, stringKey);
   }

private:
   // Turns x's child on the far side (the other side) up into x's place, x
   // going down on the near side.
   void Rotate(ArdbTreeNode* x, int side);
   void Transplant(ArdbTreeNode* u, ArdbTreeNode* v);
   void EraseFixup(ArdbTreeNode* x);

   ArdbTreeView* _view;
   uintptr_t _base;
   ArdbTreeHeader* _header;
   uint64_t _nilOffset;
   ArdbTreeNode* _nil;
};

void Tree::Rotate(ArdbTreeNode* x, int side) {
   int far = 1 - side;
   ArdbTreeNode* y = Child(x, far);
   ChildLink(x, far) = ChildLink(y, side);
   if (ChildLink(y, side) != _nilOffset) {
      Child(y, side)->parent = Offset(x);
   }
   y->parent = x->parent;
   if (x->parent == _nilOffset) {
      _header->root = Offset(y);
   } else if (Parent(x)->left == Offset(x)) {
      Parent(x)->left = Offset(y);
   } else {
      Parent(x)->right = Offset(y);
   }
   ChildLink(y, side) = Offset(x);
   x->parent = Offset(y);
}

void Tree::Link(ArdbTreeNode* z, ArdbTreeNode* parent, bool left) {
   z->parent = Offset(parent);
   z->left = _nilOffset;
   z->right = _nilOffset;
   z->red = 1;
   if (parent == _nil) {
      _header->root = Offset(z);
   } else {
      ChildLink(parent, left ? LEFT : RIGHT) = Offset(z);
   }
   while (Parent(z)->red) {
      ArdbTreeNode* p = Parent(z);
      ArdbTreeNode* g = Parent(p);
      // side: where the parent hangs below the grandparent.
      int side = g->left == Offset(p) ? LEFT : RIGHT;
      int far = 1 - side;
      ArdbTreeNode* uncle = Child(g, far);
      if (uncle->red) {
         p->red = 0;
         uncle->red = 0;
         g->red = 1;
         z = g;
         continue;
      }
      if (ChildLink(p, far) == Offset(z)) {
         z = p;
         Rotate(z, side);
         p = Parent(z);
         g = Parent(p);
      }
      p->red = 0;
      g->red = 1;
      Rotate(g, far);
   }
   Root()->red = 0;
   _header->count++;
}

void Tree::Transplant(ArdbTreeNode* u, ArdbTreeNode* v) {
   if (u->parent == _nilOffset) {
      _header->root = Offset(v);
   } else if (Parent(u)->left == Offset(u)) {
      Parent(u)->left = Offset(v);
   } else {
      Parent(u)->right = Offset(v);
   }
   v->parent = u->parent;
}

void Tree::Unlink(ArdbTreeNode* z) {
   ArdbTreeNode* x;
   bool removedBlack = !z->red;
   if (z->left == _nilOffset) {
      x = Right(z);
      Transplant(z, x);
   } else if (z->right == _nilOffset) {
      x = Left(z);
      Transplant(z, x);
   } else {
      // The successor takes z's place, colour included; the repair then
      // concerns the successor's old position.
      ArdbTreeNode* y = Minimum(Right(z));
      removedBlack = !y->red;
      x = Right(y);
      if (y->parent == Offset(z)) {
         x->parent = Offset(y);
      } else {
         Transplant(y, x);
         y->right = z->right;
         Right(y)->parent = Offset(y);
      }
      Transplant(z, y);
      y->left = z->left;
      Left(y)->parent = Offset(y);
      y->red = z->red;
   }
   if (removedBlack) {
      EraseFixup(x);
   }
   // The repair may have used the nil node's parent link; every link of the
   // nil node points to itself again.
   _nil->parent = _nilOffset;
   _header->count--;
}

void Tree::EraseFixup(ArdbTreeNode* x) {
   while (Offset(x) != _header->root && !x->red) {
      ArdbTreeNode* p = Parent(x);
      // side: where x hangs below its parent; w is its sibling.
      int side = p->left == Offset(x) ? LEFT : RIGHT;
      int far = 1 - side;
      ArdbTreeNode* w = Child(p, far);
      if (w->red) {
         w->red = 0;
         p->red = 1;
         Rotate(p, side);
         w = Child(p, far);
      }
      if (!Child(w, side)->red && !Child(w, far)->red) {
         w->red = 1;
         x = p;
         continue;
      }
      if (!Child(w, far)->red) {
         Child(w, side)->red = 0;
         w->red = 1;
         Rotate(w, far);
         w = Child(p, far);
      }
      w->red = p->red;
      p->red = 0;
      Child(w, far)->red = 0;
      Rotate(p, side);
      x = Root();
   }
   x->red = 0;
}

// Key comparisons: negative when the searched key sorts before the node's,
// 0 when equal, positive after. String comparisons start at an offset known
// to be equal and report how far the keys agree.

int CompareBytes(char a, char b) {
   // The end of a text sorts before every byte, so a proper prefix comes
   // first; other bytes compare as signed values.
   if (a == '\0') {
      return -1;
   }
   if (b == '\0') {
      return 1;
   }
   return static_cast<signed char>(a) - static_cast<signed char>(b);
}

struct ExactKey {
   const char* key;
   int operator()(const Tree& tree, const ArdbTreeNode* node, size_t start, size_t* common) const {
      const char* other = tree.String(node->key);
      size_t i = start;
      while (key[i] == other[i] && key[i] != '\0') {
         i++;
      }
      *common = i;
      return key[i] == other[i] ? 0 : CompareBytes(key[i], other[i]);
   }
};

struct PrefixKey {
   const char* key;
   int operator()(const Tree& tree, const ArdbTreeNode* node, size_t start, size_t* common) const {
      const char* other = tree.String(node->key);
      size_t i = start;
      while (key[i] == other[i] && key[i] != '\0') {
         i++;
      }
      *common = i;
      if (key[i] == other[i]) {
         return 0;
      }
      // One key ended right after a '/': it is the directory of the other.
      if ((key[i] == '\0' || other[i] == '\0') && i > 0 && key[i - 1] == '/') {
         return 0;
      }
      return CompareBytes(key[i], other[i]);
   }
};

struct IntKey {
   int32_t key;
   int operator()(const Tree&, const ArdbTreeNode* node, size_t, size_t* common) const {
      *common = 0;
      int32_t other = static_cast<int32_t>(static_cast<uint32_t>(node->key));
      return key < other ? -1 : (key > other ? 1 : 0);
   }
};

// Every search descends from the root, left when the key sorts before the
// node and right otherwise. The node met lies, in key order, between the last
// node where the search went right and the last where it went left, and so
// does the key: it agrees with the node at least as far as it agrees with
// both, and the comparison starts there.
enum class Search { Find, LowerBound, UpperBound };

template <Search kind, typename Compare>
ArdbTreeNode* Descend(const Tree& tree, const Compare& compare) {
   size_t commonLeft = 0;
   size_t commonRight = 0;
   ArdbTreeNode* found = nullptr;
   ArdbTreeNode* node = tree.Root();
   while (node != tree.Nil()) {
      // Both children are fetched while the key is compared: the key of a
      // node and the next node are the two memory waits of every level.
      __builtin_prefetch(tree.Left(node));
      __builtin_prefetch(tree.Right(node));
      size_t common;
      int order = compare(tree, node, std::min(commonLeft, commonRight), &common);
      if (kind == Search::Find && order == 0) {
         return node;
      }
      if (order < 0 || (kind == Search::LowerBound && order == 0)) {
         if (kind != Search::Find) {
            found = node;
         }
         commonLeft = common;
         node = tree.Left(node);
      } else {
         commonRight = common;
         node = tree.Right(node);
      }
   }
   return found;
}

template <Search kind, typename Compare>
ArdbTreeNode* Search(const ArdbTreeView* view, const Compare& compare) {
   if (view == nullptr || view->header == nullptr) {
      return nullptr;
   }
   return Descend<kind>(Tree(view), compare);
}

// Links a node (given or allocated) whose key word is already made; equal
// keys go to the right, after the ones there.
template <typename Compare>
ArdbTreeNode* InsertNode(ArdbTreeView* view, ArdbTreeNode* node, uint64_t key, uint64_t value,
                         const Compare& compare) {
   Tree tree(view);
   ArdbTreeNode* parent = tree.Nil();
   bool left = false;
   size_t commonLeft = 0;
   size_t commonRight = 0;
   for (ArdbTreeNode* at = tree.Root(); at != tree.Nil();) {
      __builtin_prefetch(tree.Left(at));
      __builtin_prefetch(tree.Right(at));
      size_t common;
      parent = at;
      left = compare(tree, at, std::min(commonLeft, commonRight), &common) < 0;
      if (left) {
         commonLeft = common;
         at = tree.Left(at);
      } else {
         commonRight = common;
         at = tree.Right(at);
      }
   }
   bool allocated = node == nullptr;
   if (allocated) {
      node = static_cast<ArdbTreeNode*>(view->heap.Calloc(&view->heap, 1, sizeof(ArdbTreeNode)));
      if (node == nullptr) {
         return nullptr;
      }
   } else {
      memset(node, 0, sizeof *node);
   }
   node->key = key;
   node->value = value;
   node->allocated = allocated ? 1 : 0;
   tree.Link(node, parent, left);
   return node;
}

template <typename Compare>
ArdbTreeNode* InsertString(ArdbTreeView* view, ArdbTreeNode* node, const char* key,
                           uint64_t value) {
   if (view == nullptr || view->header == nullptr || key == nullptr) {
      return nullptr;
   }
   char* copy = ArdbDbStrDup(&view->heap, key);
   if (copy == nullptr) {
      return nullptr;
   }
   // The comparisons read the caller's text; the node keeps the copy.
   ArdbTreeNode* linked =
       InsertNode(view, node, ArdbHeap_Offset(&view->heap, copy), value, Compare{key});
   if (linked == nullptr) {
      view->heap.Free(&view->heap, copy);
   }
   return linked;
}

void EraseNode(ArdbTreeView* view, ArdbTreeNode* node, bool stringKey) {
   if (view == nullptr || view->header == nullptr || node == nullptr) {
      return;
   }
   Tree tree(view);
   tree.Release(node);
   tree.Unlink(node);
   tree.Discard(node, stringKey);
}

void DestroyTree(ArdbTreeView* view, bool stringKey) {
   if (view == nullptr) {
      return;
   }
   if (view->header != nullptr) {
      Tree tree(view);
      tree.DiscardSubtree(tree.Root(), stringKey);
      ArdbTreeHeader* header = tree.Header();
      if (header->ownsNil) {
         view->heap.Free(&view->heap, tree.Nil());
      }
      view->heap.Free(&view->heap, header);
      view->header = nullptr;
   }
   if (view->owned) {
      ArdbHeap heap = view->heap;
      heap.Free(&heap, view);
   }
}

}  // namespace

void ArdbTreeView_Init(ArdbTreeView* view, const ArdbHeap* heap, uint64_t headerOffset) {
   memset(view, 0, sizeof *view);
   view->heap = *heap;
   view->header = ArdbHeap_Ptr(heap, headerOffset);
}

uint64_t ArdbTreeView_HeaderOffset(const ArdbTreeView* view) {
   return ArdbHeap_Offset(&view->heap, view->header);
}

bool ArdbTree_Init(ArdbTreeView* view, ArdbTreeNode* nil) {
   ArdbHeap* heap = &view->heap;
   auto* header = static_cast<ArdbTreeHeader*>(heap->Calloc(heap, 1, sizeof(ArdbTreeHeader)));
   if (header == nullptr) {
      return false;
   }
   header->ownsNil = nil == nullptr ? 1 : 0;
   if (nil == nullptr) {
      nil = static_cast<ArdbTreeNode*>(heap->Calloc(heap, 1, sizeof(ArdbTreeNode)));
      if (nil == nullptr) {
         heap->Free(heap, header);
         return false;
      }
   }
   uint64_t nilOffset = ArdbHeap_Offset(heap, nil);
   nil->parent = nilOffset;
   nil->left = nilOffset;
   nil->right = nilOffset;
   nil->key = 0;
   nil->value = 0;
   nil->red = 0;
   nil->allocated = 1;
   header->nil = nilOffset;
   header->root = nilOffset;
   header->count = 0;
   view->header = header;
   return true;
}

ArdbTreeView* ArdbTree_CreateDefault(void) {
   ArdbHeap heap;
   ArdbHeap_InitDefault(&heap);
   auto* view = static_cast<ArdbTreeView*>(heap.Calloc(&heap, 1, sizeof(ArdbTreeView)));
   if (view == nullptr) {
      return nullptr;
   }
   view->heap = heap;
   view->owned = 1;
   if (!ArdbTree_Init(view, nullptr)) {
      heap.Free(&heap, view);
      return nullptr;
   }
   return view;
}

void ArdbTree_Destroy(ArdbTreeView* view) { DestroyTree(view, true); }

void ArdbTree_Clear(ArdbTreeView* view) {
   if (view == nullptr || view->header == nullptr) {
      return;
   }
   Tree tree(view);
   tree.DiscardSubtree(tree.Root(), true);
   tree.Header()->root = tree.Header()->nil;
   tree.Header()->count = 0;
}

int32_t ArdbTree_Count(const ArdbTreeView* view) {
   return view->header == nullptr ? 0 : static_cast<const ArdbTreeHeader*>(view->header)->count;
}

ArdbReleaseValueFn ArdbTree_SetReleaseFunction(ArdbTreeView* view, ArdbReleaseValueFn function) {
   ArdbReleaseValueFn previous = view->releaseValue;
   view->releaseValue = function;
   view->releaseValueEx = nullptr;
   return previous;
}

ArdbTreeNode* ArdbTree_First(const ArdbTreeView* view) {
   if (view == nullptr || view->header == nullptr) {
      return nullptr;
   }
   Tree tree(view);
   return tree.OrNull(tree.Minimum(tree.Root()));
}

ArdbTreeNode* ArdbTree_Last(const ArdbTreeView* view) {
   if (view == nullptr || view->header == nullptr) {
      return nullptr;
   }
   Tree tree(view);
   return tree.OrNull(tree.Maximum(tree.Root()));
}

ArdbTreeNode* ArdbTree_Next(const ArdbTreeView* view, const ArdbTreeNode* node) {
   if (view == nullptr || view->header == nullptr || node == nullptr) {
      return nullptr;
   }
   Tree tree(view);
   return tree.OrNull(tree.Successor(node));
}

ArdbTreeNode* ArdbTree_Prev(const ArdbTreeView* view, const ArdbTreeNode* node) {
   if (node == nullptr) {
      return ArdbTree_Last(view);
   }
   if (view == nullptr || view->header == nullptr) {
      return nullptr;
   }
   Tree tree(view);
   return tree.OrNull(tree.Predecessor(node));
}

void ArdbTree_Erase(ArdbTreeView* view, ArdbTreeNode* node) { EraseNode(view, node, true); }

void ArdbTree_EraseRange(ArdbTreeView* view, ArdbTreeNode* first, ArdbTreeNode* last) {
   // Erasing keeps every other node where it is, so the successor found
   // before an erase is still the next one after it.
   while (first != nullptr && first != last) {
      ArdbTreeNode* next = ArdbTree_Next(view, first);
      ArdbTree_Erase(view, first);
      first = next;
   }
}

ArdbTreeNode* ArdbTree_Find(const ArdbTreeView* view, const char* key) {
   return key == nullptr ? nullptr : Search<Search::Find>(view, ExactKey{key});
}

ArdbTreeNode* ArdbTree_LowerBound(const ArdbTreeView* view, const char* key) {
   return key == nullptr ? nullptr : Search<Search::LowerBound>(view, ExactKey{key});
}

ArdbTreeNode* ArdbTree_UpperBound(const ArdbTreeView* view, const char* key) {
   return key == nullptr ? nullptr : Search<Search::UpperBound>(view, ExactKey{key});
}

ArdbTreeNode* ArdbTree_Insert(ArdbTreeView* view, ArdbTreeNode* node, const char* key,
                              uint64_t value) {
   return InsertString<ExactKey>(view, node, key, value);
}

const char* ArdbTree_Key(const ArdbTreeView* view, const ArdbTreeNode* node) {
   return static_cast<const char*>(ArdbHeap_Ptr(&view->heap, node->key));
}

ArdbTreeNode* ArdbPrefixTree_Find(const ArdbTreeView* view, const char* key) {
   return key == nullptr ? nullptr : Search<Search::Find>(view, PrefixKey{key});
}

ArdbTreeNode* ArdbPrefixTree_LowerBound(const ArdbTreeView* view, const char* key) {
   return key == nullptr ? nullptr : Search<Search::LowerBound>(view, PrefixKey{key});
}

ArdbTreeNode* ArdbPrefixTree_UpperBound(const ArdbTreeView* view, const char* key) {
   return key == nullptr ? nullptr : Search<Search::UpperBound>(view, PrefixKey{key});
}

ArdbTreeNode* ArdbPrefixTree_Insert(ArdbTreeView* view, ArdbTreeNode* node, const char* key,
                                    uint64_t value) {
   return InsertString<PrefixKey>(view, node, key, value);
}

ArdbTreeNode* ArdbIntTree_Find(const ArdbTreeView* view, int32_t key) {
   return Search<Search::Find>(view, IntKey{key});
}

ArdbTreeNode* ArdbIntTree_LowerBound(const ArdbTreeView* view, int32_t key) {
   return Search<Search::LowerBound>(view, IntKey{key});
}

ArdbTreeNode* ArdbIntTree_UpperBound(const ArdbTreeView* view, int32_t key) {
   return Search<Search::UpperBound>(view, IntKey{key});
}

ArdbTreeNode* ArdbIntTree_Insert(ArdbTreeView* view, ArdbTreeNode* node, int32_t key,
                                 uint64_t value) {
   if (view == nullptr || view->header == nullptr) {
      return nullptr;
   }
   return InsertNode(view, node, static_cast<uint32_t>(key), value, IntKey{key});
}

void ArdbIntTree_Erase(ArdbTreeView* view, ArdbTreeNode* node) { EraseNode(view, node, false); }

void ArdbIntTree_Destroy(ArdbTreeView* view) { DestroyTree(view, false); }

int32_t ArdbIntTree_Key(const ArdbTreeNode* node) {
   return static_cast<int32_t>(static_cast<uint32_t>(node->key));
}
