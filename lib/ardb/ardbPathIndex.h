// The path index: a tree of path elements in a heap, one node per element.
// Each node holds one opaque 64-bit value and the count of values added at
// or below it. It is the structure behind a database's callback index.
//
// Wildcards: a value added at an element "#" or "##" also goes to every
// concrete element of that kind beside it ("#3" beside "#", "##k" beside
// "##"), and a concrete element that is first needed beside an existing
// wildcard is made as a copy of the wildcard's whole subtree. A lookup that
// finds no concrete element goes through its wildcard.
//
// The value semantics come from the user through three functions of the
// context (clone, add, remove); the index only stores values and counts
// them. The index has no lock of its own; its users serialise it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/ardb/ardbHeap.h"
#include "lib/ardb/ardbTree.h"

// The descriptor, in the heap.
struct ArdbPathIndexDesc {
   uint64_t root;
   uint32_t nodeCount;  // maintained, read by nothing here
   uint8_t separator;
   uint64_t defaultValue;  // given to new nodes; shared, so never released
   uint32_t initialCapacity;  // of a node's child array
   uint32_t step;             // growth of child arrays
};
static_assert(sizeof(ArdbPathIndexDesc) == 32 && offsetof(ArdbPathIndexDesc, defaultValue) == 16);

// A node, in the heap.
struct ArdbPathIndexNode {
   uint64_t parent;    // 0 for the root
   uint64_t children;  // sorted array of element name to child node offset; 0 until the first
   uint64_t name;      // string offset; 0 for the root, whose name is empty
   uint64_t value;
   int32_t count;  // values added at or below this node
};
static_assert(sizeof(ArdbPathIndexNode) == 40);

struct ArdbPathIndex;

// A copy of value for a node newly made under newParent with newName; true
// on success.
typedef bool (*ArdbPathIndexCloneFn)(ArdbPathIndex* index, uint64_t value, uint64_t* newValue,
                                     const char* newName, ArdbPathIndexNode* newParent);
// Adds argument to value (true on success) or removes it (true when
// something was removed), giving the value to store.
typedef bool (*ArdbPathIndexChangeFn)(ArdbPathIndex* index, uint64_t value, void* argument,
                                      uint64_t* newValue);

// The transient context through which an index is used, rebuilt for each
// use like a container view. It begins with the heap table.
struct ArdbPathIndex {
   ArdbHeap heap;
   ArdbReleaseValueFn releaseValue;      // (value, node address); takes precedence
   ArdbReleaseValueExFn releaseValueEx;  // (context, value)
   uint8_t owned;  // allocated through its heap; freed with the index
   ArdbPathIndexDesc* desc;
   ArdbPathIndexCloneFn cloneValue;
   ArdbPathIndexChangeFn addValue;
   ArdbPathIndexChangeFn removeValue;
};

extern "C" {

// Allocates the descriptor and the root; false when either cannot be made
// (nothing is left allocated). The descriptor is stored in the context.
bool ArdbPathIndex_Init(ArdbPathIndex* index, char separator, uint64_t defaultValue,
                        uint32_t initialCapacity, uint32_t step);
// Removes everything, frees the root, the descriptor, and the context when
// it is owned.
void ArdbPathIndex_Destroy(ArdbPathIndex* index);
// Destroys every subtree below the root, the root's child array and the
// root's value; the root's count becomes 0.
void ArdbPathIndex_Clear(ArdbPathIndex* index);

// The node matching an absolute path, elements taken exactly or through
// their wildcard form: the last node with *found true, or the deepest node
// reached with *found false. Null only when the path cannot be copied.
ArdbPathIndexNode* ArdbPathIndex_Find(ArdbPathIndex* index, const char* path, bool* found);
// Adds argument at the path, making nodes as needed; the final node, or
// null when an allocation or the add function fails. Nodes that the failed
// add made and that count no values are removed again.
ArdbPathIndexNode* ArdbPathIndex_Add(ArdbPathIndex* index, const char* path, void* argument);
// Removes argument at the path and prunes nodes that no longer count
// values; false only when the path cannot be copied.
bool ArdbPathIndex_Remove(ArdbPathIndex* index, const char* path, void* argument);

ArdbPathIndexNode* ArdbPathIndex_Root(const ArdbPathIndex* index);
const char* ArdbPathIndexNode_Name(const ArdbPathIndex* index, const ArdbPathIndexNode* node);
uint64_t ArdbPathIndexNode_Value(const ArdbPathIndexNode* node);
void ArdbPathIndexNode_SetValue(ArdbPathIndexNode* node, uint64_t value);
ArdbPathIndexNode* ArdbPathIndexNode_Parent(const ArdbPathIndex* index,
                                            const ArdbPathIndexNode* node);
int32_t ArdbPathIndexNode_Count(const ArdbPathIndexNode* node);
uint32_t ArdbPathIndexNode_ChildCount(const ArdbPathIndex* index, const ArdbPathIndexNode* node);
// Children in element-name order; null past the end.
ArdbPathIndexNode* ArdbPathIndexNode_ChildAt(const ArdbPathIndex* index,
                                             const ArdbPathIndexNode* node, uint32_t position);
// The child of exactly that name, or null.
ArdbPathIndexNode* ArdbPathIndexNode_FindChild(const ArdbPathIndex* index,
                                               const ArdbPathIndexNode* node, const char* name);

}  // extern "C"
