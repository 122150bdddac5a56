// Offset containers in a heap: the container view and the sorted offset
// tree (a red-black tree) in its three key kinds.
//
// A tree's header and nodes live in the heap and link each other by
// offsets; every leaf link points to the tree's nil node, never to 0. The
// view is a transient record that a caller fills each time it works on a
// container (ArdbTreeView_Init); it is not stored in the heap.
//
// Key kinds share the layout and algorithms and differ in the comparison:
//  - exact string (ArdbTree_*): bytewise with each byte read as signed, a
//    proper prefix first;
//  - path prefix (ArdbPrefixTree_*): the same, except that two keys are equal
//    when one is a prefix of the other that ends with '/', so a lookup with
//    any path finds the entry whose key is that path's directory prefix;
//  - integer (ArdbIntTree_*): a signed 32-bit key.
// The functions that do not compare keys serve every kind (ArdbTree_First,
// _Last, _Next, _Prev, _Count, _Init, _CreateDefault), or both string kinds
// (ArdbTree_Erase, _EraseRange, _Clear, _Destroy, which free the key copies);
// the integer kind has its own erase and destroy.
//
// A key equal to existing keys is inserted after them, so equal keys keep
// their insertion order. An erase never moves a key or value between nodes:
// every other node keeps its address.
//
// Containers have no locks of their own; their users serialise them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/ardb/ardbHeap.h"

struct ArdbTreeNode {
   uint64_t parent;
   uint64_t left;
   uint64_t right;
   uint64_t key;       // string offset, or the signed 32-bit key in the low half
   uint64_t value;     // by convention the offset of the value record
   uint8_t red;        // 1 red, 0 black
   uint8_t allocated;  // the insert allocated the node, so the erase frees it
};
static_assert(sizeof(ArdbTreeNode) == 48 && offsetof(ArdbTreeNode, red) == 40);

struct ArdbTreeHeader {
   uint64_t root;  // the nil node's offset when empty
   uint64_t nil;
   int32_t ownsNil;  // the tree allocated its own nil node
   int32_t count;
};
static_assert(sizeof(ArdbTreeHeader) == 24);

// Called with the stored value before an entry is discarded; extra is the
// node's address for trees and the index for sorted arrays.
typedef void (*ArdbReleaseValueFn)(uint64_t value, uintptr_t extra);
// Used when releaseValue is null; called with the view as the heap. The
// handle free functions (ArdbFreeStrH and its siblings) have this form.
typedef void (*ArdbReleaseValueExFn)(ArdbHeap* view, uint64_t value);

// The view of a tree or a sorted array.
struct ArdbTreeView {
   ArdbHeap heap;
   ArdbReleaseValueFn releaseValue;
   ArdbReleaseValueExFn releaseValueEx;
   uint8_t owned;  // the view was allocated through its heap and goes with the container
   void* header;   // the header's address (ArdbTreeHeader or ArdbSortedArrayHeader)
};
static_assert(sizeof(ArdbTreeView) == 80);

extern "C" {

// A view over the container whose header is at headerOffset (0 for none
// yet), with no release function.
void ArdbTreeView_Init(ArdbTreeView* view, const ArdbHeap* heap, uint64_t headerOffset);
// The offset of the view's header, to be stored in the heap.
uint64_t ArdbTreeView_HeaderOffset(const ArdbTreeView* view);

// Allocates the header and, unless nil is given (a node in the heap), a nil
// node; stores the header in the view. False when an allocation fails, with
// nothing left allocated.
bool ArdbTree_Init(ArdbTreeView* view, ArdbTreeNode* nil);
// A view allocated through the default heap (owned by the tree) over a new
// empty tree; null on failure.
ArdbTreeView* ArdbTree_CreateDefault(void);
// Erases every entry with the release functions, frees the nil node when
// the tree owns it and the header, and the view when it is owned.
void ArdbTree_Destroy(ArdbTreeView* view);
// Erases every entry and keeps the header.
void ArdbTree_Clear(ArdbTreeView* view);
int32_t ArdbTree_Count(const ArdbTreeView* view);
// Sets releaseValue, clears releaseValueEx; returns the previous releaseValue.
ArdbReleaseValueFn ArdbTree_SetReleaseFunction(ArdbTreeView* view, ArdbReleaseValueFn function);

ArdbTreeNode* ArdbTree_First(const ArdbTreeView* view);
ArdbTreeNode* ArdbTree_Last(const ArdbTreeView* view);
ArdbTreeNode* ArdbTree_Next(const ArdbTreeView* view, const ArdbTreeNode* node);
// The in-order predecessor; the last node for null.
ArdbTreeNode* ArdbTree_Prev(const ArdbTreeView* view, const ArdbTreeNode* node);

// Calls the release function on the node's value, unlinks the node, frees
// the key copy and, when the insert allocated it, the node.
void ArdbTree_Erase(ArdbTreeView* view, ArdbTreeNode* node);
// Erases from first up to, not including, last (null: to the end).
void ArdbTree_EraseRange(ArdbTreeView* view, ArdbTreeNode* first, ArdbTreeNode* last);

// Exact-string kind. Find gives a node whose key equals the key; lower bound
// the first node not less than it (the first of equal ones); upper bound the
// first node greater. Null when there is none. Insert copies the key into the
// heap and, unless a node is given, allocates one; it returns the node, or
// null when an allocation fails (the tree unchanged).
ArdbTreeNode* ArdbTree_Find(const ArdbTreeView* view, const char* key);
ArdbTreeNode* ArdbTree_LowerBound(const ArdbTreeView* view, const char* key);
ArdbTreeNode* ArdbTree_UpperBound(const ArdbTreeView* view, const char* key);
ArdbTreeNode* ArdbTree_Insert(ArdbTreeView* view, ArdbTreeNode* node, const char* key,
                              uint64_t value);
// The key of a node of either string kind.
const char* ArdbTree_Key(const ArdbTreeView* view, const ArdbTreeNode* node);

// Path-prefix kind.
ArdbTreeNode* ArdbPrefixTree_Find(const ArdbTreeView* view, const char* key);
ArdbTreeNode* ArdbPrefixTree_LowerBound(const ArdbTreeView* view, const char* key);
ArdbTreeNode* ArdbPrefixTree_UpperBound(const ArdbTreeView* view, const char* key);
ArdbTreeNode* ArdbPrefixTree_Insert(ArdbTreeView* view, ArdbTreeNode* node, const char* key,
                                    uint64_t value);

// Integer kind.
ArdbTreeNode* ArdbIntTree_Find(const ArdbTreeView* view, int32_t key);
ArdbTreeNode* ArdbIntTree_LowerBound(const ArdbTreeView* view, int32_t key);
ArdbTreeNode* ArdbIntTree_UpperBound(const ArdbTreeView* view, int32_t key);
ArdbTreeNode* ArdbIntTree_Insert(ArdbTreeView* view, ArdbTreeNode* node, int32_t key,
                                 uint64_t value);
void ArdbIntTree_Erase(ArdbTreeView* view, ArdbTreeNode* node);
void ArdbIntTree_Destroy(ArdbTreeView* view);
int32_t ArdbIntTree_Key(const ArdbTreeNode* node);

}  // extern "C"
