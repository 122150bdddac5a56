// Heap handles and the records that callers receive as handles.
//
// A handle is the offset of a structure in a database's heap, handed to
// callers (and to other processes) as a plain unsigned 64-bit number. The
// four free functions release the structures behind the kinds of handle that
// callers get; they also serve as the value-release functions of the
// containers that hold those records. A zero handle is ignored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/ardb/ardbHeap.h"

// A value of the tuple store, keyed by its absolute directory path.
struct ArdbTuple {
   uint64_t value;   // string offset, 0 when the value is empty
   uint64_t seq;     // the sequence number of the path
   uint8_t isSet;    // 0: the record only marks an unset at that number
   uint64_t policy;  // handed to the authorisation hook unchanged
};
static_assert(sizeof(ArdbTuple) == 32 && offsetof(ArdbTuple, isSet) == 16 &&
              offsetof(ArdbTuple, policy) == 24);

// One queued change for a callback registration.
struct ArdbCbUpdate {
   int32_t action;  // 0 read, 1 set, 2 unset
   uint64_t value;  // string offset, 0 for none
   uint64_t seq;
   uint64_t callerWord;
   int32_t result;
};
static_assert(sizeof(ArdbCbUpdate) == 40 && offsetof(ArdbCbUpdate, result) == 32);

// A schema entry; the schema tree maps schema paths to it.
struct ArdbSchema {
   uint32_t permissions;  // 1 read, 2 set, 4 unset
   uint32_t type;
   uint64_t defaultValue;  // string offset, 0 for none
   uint64_t xrefTarget;    // string offset: path relative to the entry, no trailing '/'
   uint64_t oneOf;         // offset of an array of string offsets
   int32_t oneOfCount;
   uint64_t derivationSource;  // string offsets: relative paths from the entry to the
   uint64_t derivationRoot;    // subtree it was derived from and to the derived subtree
};
static_assert(sizeof(ArdbSchema) == 56 && offsetof(ArdbSchema, oneOfCount) == 32 &&
              offsetof(ArdbSchema, derivationSource) == 40);

extern "C" {

void ArdbFreeStrH(ArdbHeap* heap, uint64_t handle);
// The value string, then the record.
void ArdbFreeCbUpdateH(ArdbHeap* heap, uint64_t handle);
void ArdbFreeTupleH(ArdbHeap* heap, uint64_t handle);
// The default, both derivation paths, the cross-reference target, every
// one-of string, the one-of array, then the record.
void ArdbFreeSchemaH(ArdbHeap* heap, uint64_t handle);

}  // extern "C"
