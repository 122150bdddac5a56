// The value operations of Ardb contexts: get in its forms, set, unset,
// set-if-modified, test-equal, wait-for-value, new array elements,
// siblings and walks.
//
// Paths are relative to the context's current path or absolute, at most
// ARDB_PATH_MAX_LENGTH characters after joining (ARDB_E_INVALID_PATH
// otherwise). Every operation follows cross references (at most 1000 steps;
// reads through derived entries likewise) and checks the one-of constraints
// of child selectors above the path, and holds the database lock from after
// the join to its end. Reads outside a transaction read the tuple store;
// inside one, and for every change, the context's pending updates (a change
// outside a transaction opens one and commits it, so each such call is one
// commit).
//
// Read results: 0 when the path holds an explicit value, 1 when the value
// comes from the schema (its default, or the subtree a derived entry was
// copied from); an inner node without value reads as null with 0. Null and
// the empty text compare as equal everywhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/ardb/ardbHandles.h"
#include "lib/ardb/ardbHeap.h"

struct ArdbCtx;
struct ArdbPending;

// What one operation found for its path, so that each record is looked up
// once; caller memory, zeroed before first use.
struct ArdbAccessCache {
   ArdbTuple* tuple;
   ArdbPending* pending;
   ArdbSchema* schema;
};
static_assert(sizeof(ArdbAccessCache) == 24);

// ArdbCtxGet sizes.
enum : int64_t {
   ARDB_GET_COPY = -1,  // *out receives a new copy (null for a null value)
   ARDB_GET_NONE = 0,   // nothing is copied
};

// Ardb_Walk orders.
enum : int32_t {
   ARDB_WALK_PRE = 0,   // a node before its children
   ARDB_WALK_POST = 1,  // a node after its children
};

// Called for each visible node of a walk, under the database lock; a
// negative result ends the walk with it.
typedef int32_t (*ArdbWalkFn)(ArdbCtx* context, const char* path, void* argument);

extern "C" {

// The general read. size ARDB_GET_COPY stores a copy of the value in
// *(char**)out, allocated through heap (process memory when heap is null);
// ARDB_GET_NONE copies nothing; any other size copies the value into the
// buffer out of that size (the empty text for null), or fails with
// ARDB_E_BUFFER_TOO_SMALL when the text and its terminator do not fit.
// Returns the read result.
int32_t ArdbCtxGet(ArdbCtx* context, ArdbHeap* heap, const char* path, void* out, int64_t size,
                   ArdbAccessCache* cache);
int32_t Ardb_Get(ArdbCtx* context, ArdbHeap* heap, const char* path, char** value);
// ArdbCtxGet into a buffer; ARDB_GET_COPY gives ARDB_E_INVALID_ARGUMENT.
int32_t Ardb_GetWithLength(ArdbCtx* context, const char* path, char* buffer, int64_t size);
// The value read as "%ld": 0, or ARDB_E_TYPE_MISMATCH.
int32_t Ardb_GetLong(ArdbCtx* context, const char* path, int64_t* number);
// The long read as a 32-bit number: numbers from -2147483648 to 4294967295
// give their low 32 bits, others ARDB_E_TYPE_MISMATCH.
int32_t Ardb_GetInt(ArdbCtx* context, const char* path, int32_t* number);
// 1 for a non-zero number, 0 for zero; on failure *flag stays as it was.
void Ardb_GetBool(ArdbCtx* context, const char* path, uint8_t* flag);

int32_t Ardb_Set(ArdbCtx* context, const char* path, const char* value);
int32_t Ardb_SetBool(ArdbCtx* context, const char* path, uint8_t flag);
int32_t Ardb_SetLong(ArdbCtx* context, const char* path, int64_t number);
int32_t Ardb_SetInt(ArdbCtx* context, const char* path, int32_t number);
// Sets the path to the base64 text of the bytes; ARDB_E_NO_MEMORY when the
// text's buffer cannot be allocated.
int32_t Ardb_SetBase64(ArdbCtx* context, const char* path, const void* bytes, size_t length);
// Removes the value of the path and everything below it.
int32_t Ardb_Unset(ArdbCtx* context, const char* path);
// Sets the path only when its explicit value differs; *changed (when given)
// is 1 when a set was made.
int32_t Ardb_SetIfModified(ArdbCtx* context, const char* path, const char* value, uint8_t* changed);
// 0 when the value equals the text, 1 when it differs.
int32_t Ardb_TestEqual(ArdbCtx* context, const char* path, const char* text);
// 1 when the path holds no explicit value (an array or map element: when
// it does not exist), 0 when it does.
int32_t Ardb_IsUnset(ArdbCtx* context, const char* path);
// Waits, through the context's wait function, until the value equals the
// text (untilEqual) or differs from it: 0 when it did, 1 when the time ran
// out, ARDB_E_MISSING_CALLBACK without a wait function, ARDB_E_PIPE_BROKEN
// when the connection of a mounted path broke.
int32_t Ardb_WaitForValue(ArdbCtx* context, const char* path, const char* text, uint8_t untilEqual,
                          uint32_t timeMs);
// Names a free element of the array or map whose wildcard path is given
// (ending in # or ##), relative to the current path, into a buffer of
// ARDB_PATH_BUFFER_SIZE bytes; 1 on success.
int32_t Ardb_NewArrayIndex(ArdbCtx* context, const char* arrayPath, char* out);
// The next sibling of the path, relative to the current path: 0, or 1 when
// there is none.
int32_t Ardb_GetNextSibling(ArdbCtx* context, const char* path, char* out);
// Calls function for the root and every visible node below it (wildcards
// and branches a child selector does not select are hidden), before or
// after a node's children. ARDB_E_INVALID_ARGUMENT for a null context,
// root or function.
int32_t Ardb_Walk(ArdbCtx* context, const char* root, ArdbWalkFn function, void* argument,
                  int32_t order);

// The internal steps, on absolute paths, lock held by the caller.
int32_t ArdbCtxGetNextSiblingInternal(ArdbCtx* context, const char* path, char* out);
// 0 when every child selector above the path selects it,
// ARDB_E_ONE_OF_VIOLATED otherwise.
int32_t ArdbCtxCheckOneof(ArdbCtx* context, const char* path, ArdbAccessCache* cache);
// Follows cross references in path (a buffer of ARDB_PATH_BUFFER_SIZE
// bytes, rewritten in place).
int32_t ArdbCtxResolveLinks(ArdbCtx* context, char* path);
// The single step behind every read and change of one path: action 0 read,
// 1 set, 2 unset; *value is the value to set, or receives what was read
// (a pointer into the heap, or into buffer for a cross reference). Returns
// the read result for reads.
int32_t ArdbCtxAccess(ArdbCtx* context, int32_t action, const char* path, ArdbAccessCache* cache,
                      const char** value, char* buffer);
// Compares the value of path (a buffer, cross references followed in
// place) with text: 0 equal, 1 different; with notSetDiffers a value from
// the schema counts as different.
int32_t ArdbCtxTestEqualInternal(ArdbCtx* context, char* path, const char* text, bool notSetDiffers,
                                 ArdbAccessCache* cache);

}  // extern "C"
