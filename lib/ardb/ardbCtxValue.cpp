/*
 * Reads, sets, unsets, compares, waits for and walks values through a context. Most public calls
 * join the given path to the current path, take the context lock, follow cross references and
 * check the one-of selectors before they act. The actual access goes through ArdbCtxAccess, which
 * lets a pending record of the open transaction win over the stored tuple and falls back to the
 * schema's derivation or default. Changes are only recorded in the pending tree; a set or unset
 * made outside a transaction opens and commits one of its own. Results of 0 or 1 are answers and
 * negative ones are errors, so callers test for less than zero.
 */
#include "lib/ardb/ardbCtxValue.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/ardb/ardbCnx.h"
#include "lib/ardb/ardbCommit.h"
#include "lib/ardb/ardbCtx.h"
#include "lib/ardb/ardbDb.h"
#include "lib/ardb/ardbDbSchema.h"
#include "lib/ardb/ardbFatal.h"
#include "lib/ardb/ardbPath.h"
#include "lib/ardb/ardbResult.h"
#include "lib/ardb/ardbText.h"
#include "lib/log/log.h"
#include "lib/misc/base64.h"
#include "lib/misc/hashTable.h"

namespace {

// Bounds both the cross references followed for one path and the chain of derived entries read for
// one value. Running out of steps is reported as ARDB_E_CIRCULAR_XREF.
constexpr int kMaxXrefSteps = 1000;
// A 64-bit decimal takes at most 20 characters with its sign, plus the terminator. On reading, a
// stored text of 40 characters or more does not fit and gives ARDB_E_BUFFER_TOO_SMALL.
constexpr size_t kNumberBufferSize = 40;
constexpr uint32_t kElementTableBuckets = 64;

const char* Text(const ArdbHeap* heap, uint64_t offset) {
   return ArdbHeap_At<const char>(heap, offset);
}

// Passing a null pointer to %s is undefined, so texts that may be null go through here before they
// are logged.
const char* Shown(const char* text) { return text == nullptr ? "(null)" : text; }

// The context lock for the lifetime of a scope.
class Locked {
public:
   explicit Locked(ArdbCtx* context) : _context(context) { ArdbCtxLock(context); }
   ~Locked() { ArdbCtxUnlock(_context); }
   // A copy would run the destructor a second time and release the lock once too often.
   Locked(const Locked&) = delete;
   Locked& operator=(const Locked&) = delete;

private:
   ArdbCtx* _context;
};

bool InTransaction(ArdbCtx* context) { return ArdbCtx_State(context)->inTransaction != 0; }

// Matches the exact path only; a pending unset further up is not seen here. The record belongs to
// the tree, so the pointer ends when the transaction is cleared.
ArdbPending* FindPending(ArdbCtx* context, const char* path) {
   ArdbTreeView view;
   ArdbCtx_PendingView(context, &view);
   ArdbTreeNode* node = ArdbTree_Find(&view, path);
   return node == nullptr ? nullptr : ArdbHeap_At<ArdbPending>(&context->db->heap, node->value);
}

// A tuple can be present with isSet off, so finding one does not yet mean that the path has a
// value. The pointer is to be used only under the lock.
ArdbTuple* FindTuple(ArdbDb* db, const char* path) {
   ArdbTreeView view;
   ArdbDb_TuplesView(db, &view);
   ArdbTreeNode* node = ArdbTree_Find(&view, path);
   return node == nullptr ? nullptr : ArdbHeap_At<ArdbTuple>(&db->heap, node->value);
}

// Calls the database's trace function when its level is above minimum.
void Trace(ArdbDb* db, int32_t minimum) {
   if (db->record->traceLevel > minimum && db->record->traceFn != nullptr) {
      db->record->traceFn(db);
   }
}

// Whether a tuple lies at or below the directory path.
bool TupleAtOrBelow(ArdbDb* db, const char* path) {
   ArdbTreeView view;
   ArdbDb_TuplesView(db, &view);
   // Keys are sorted and all paths below a directory begin with its path, so the first key not
   // less than it decides. For "/a/#1/", a first key of "/a/#1/x/" gives true and "/a/#2/" gives
   // false.
   ArdbTreeNode* node = ArdbTree_LowerBound(&view, path);
   return node != nullptr && ArdbHasPrefix(path, ArdbTree_Key(&view, node));
}

// Whether a set pending record of the open transaction lies at or below
// the directory path.
bool PendingSetAtOrBelow(ArdbCtx* context, const char* path) {
   if (!InTransaction(context)) {
      return false;
   }
   ArdbTreeView view;
   ArdbCtx_PendingView(context, &view);
   // One lookup is not enough here, because reads and unsets under the path do not count. The walk
   // passes over them until a set is met or the prefix no longer matches.
   for (ArdbTreeNode* node = ArdbTree_LowerBound(&view, path);
        node != nullptr && ArdbHasPrefix(path, ArdbTree_Key(&view, node));
        node = ArdbTree_Next(&view, node)) {
      if (ArdbHeap_At<ArdbPending>(&context->db->heap, node->value)->action == ARDB_ACTION_SET) {
         return true;
      }
   }
   return false;
}

bool ElementExists(ArdbCtx* context, const char* element) {
   // Pending unsets are not considered: an element removed in the open transaction but still
   // stored counts as present, so Ardb_NewArrayIndex does not hand out its name again.
   return PendingSetAtOrBelow(context, element) || TupleAtOrBelow(context->db, element);
}

// The first element of path after the directory prefix, as a directory
// path (prefix, element, '/') in out.
void ElementBelow(const char* prefix, const char* path, char* out) {
   // With prefix "/a/" and path "/a/#1/x/" the search starts at index 3, finds the slash at 5 and
   // leaves "/a/#1/". A path without a further slash grows by one character, so out needs one byte
   // more than a path buffer.
   size_t start = strlen(prefix);
   const char* slash = strchr(path + start, '/');
   size_t end = slash == nullptr ? strlen(path) : static_cast<size_t>(slash - path);
   memcpy(out, path, end);
   out[end] = '/';
   out[end + 1] = '\0';
}

// The last element of a directory path, without slashes, into out.
void LastElement(const char* path, char* out) {
   char parent[ARDB_PATH_BUFFER_SIZE];
   // "/a/#1/" gives "#1". A path that cannot be split gives an empty name, which callers can
   // compare without a case of its own.
   if (!ArdbPathSplitLast(path, parent, out)) {
      out[0] = '\0';
   }
}

// Whether a pending unset of the open transaction covers the path at or
// below the element.
bool UnderPendingUnset(ArdbCtx* context, const char* element, const char* path) {
   char prefix[ARDB_PATH_BUFFER_SIZE];
   size_t length = strlen(path);
   // Tries each directory prefix from the element down to the path itself. For "/a/#1/" and
   // "/a/#1/x/y/" the lengths 6, 8 and 10 are tested, that is "/a/#1/", "/a/#1/x/" and
   // "/a/#1/x/y/".
   for (size_t end = strlen(element); end <= length; end++) {
      if (path[end - 1] != '/') {
         continue;
      }
      memcpy(prefix, path, end);
      prefix[end] = '\0';
      ArdbPending* pending = FindPending(context, prefix);
      if (pending != nullptr && pending->action == ARDB_ACTION_UNSET) {
         return true;
      }
   }
   return false;
}

// The smallest element path of the same kind as the element P greater than
// P and its subtree, among the tuples (first) or the set pending records;
// empty when there is none.
void NextElementIn(ArdbCtx* context, const char* element, bool pending, char* out) {
   out[0] = '\0';
   char parent[ARDB_PATH_BUFFER_SIZE];
   char last[ARDB_PATH_BUFFER_SIZE];
   char start[ARDB_PATH_BUFFER_SIZE];
   // The search begins past the whole subtree of the element, so the element need not exist any
   // more. Starting from the wildcard path "/a/#/" finds the first real element, because '/' sorts
   // before the digits.
   if (!ArdbPathSplitLast(element, parent, last) || ArdbPathRangeEnd(element, start) == nullptr) {
      return;
   }
   // "#" and "##" elements under one parent are separate sequences. The kind is kept as the
   // wildcard form and compared with that of each candidate, so a walk over one kind never returns
   // the other.
   const char* kind = ArdbPathElemWildcard(last);
   if (kind == nullptr) {
      kind = last;  // the wildcard itself
   }
   ArdbHeap* heap = &context->db->heap;
   ArdbTreeView view;
   if (pending) {
      if (!InTransaction(context)) {
         return;
      }
      ArdbCtx_PendingView(context, &view);
   } else {
      ArdbDb_TuplesView(context->db, &view);
   }
   char candidate[ARDB_PATH_BUFFER_SIZE + 1];
   char name[ARDB_PATH_BUFFER_SIZE];
   char skip[ARDB_PATH_BUFFER_SIZE + 1];
   ArdbTreeNode* node = ArdbTree_LowerBound(&view, start);
   while (node != nullptr && ArdbHasPrefix(parent, ArdbTree_Key(&view, node))) {
      const char* key = ArdbTree_Key(&view, node);
      ElementBelow(parent, key, candidate);
      LastElement(candidate, name);
      const char* form = ArdbPathElemWildcard(name);
      if (form == nullptr || strcmp(form, kind) != 0) {
         // Another child of the parent: pass its whole subtree.
         if (ArdbPathRangeEnd(candidate, skip) == nullptr) {
            return;
         }
         // Jumping to the end of the candidate's range costs one lookup, where stepping would
         // visit each key below that child.
         node = ArdbTree_LowerBound(&view, skip);
         continue;
      }
      bool counts = pending
                        ? ArdbHeap_At<ArdbPending>(heap, node->value)->action == ARDB_ACTION_SET
                        : !(InTransaction(context) && UnderPendingUnset(context, candidate, key));
      if (counts) {
         strcpy(out, candidate);
         return;
      }
      // Only one key is passed and not the whole element, since another value below it may still
      // count. With "/a/#1/x/" unset in the transaction and "/a/#1/y/" stored, the element "#1" is
      // still found through y.
      node = ArdbTree_Next(&view, node);
   }
}

void NextElement(ArdbCtx* context, const char* element, char* out) {
   char fromPending[ARDB_PATH_BUFFER_SIZE];
   // Both sources are searched and the smaller path wins; an equal one from the transaction
   // changes nothing, so no element comes twice. The order is that of strings and not of numbers:
   // "#10" comes before "#2".
   NextElementIn(context, element, false, out);
   NextElementIn(context, element, true, fromPending);
   if (fromPending[0] != '\0' && (out[0] == '\0' || strcmp(fromPending, out) < 0)) {
      strcpy(out, fromPending);
   }
}

// Adds every array or map element path on the way from the directory path
// down to path (each prefix ending just after an element that begins with
// '#') to the table, made on first use.
void CollectElements(HashTable** table, const char* from, const char* path) {
   size_t length = strlen(path);
   char prefix[ARDB_PATH_BUFFER_SIZE];
   size_t elementStart = strlen(from);
   // From "/a/" to "/a/#1/x/#2/y/" this adds "/a/#1/" and "/a/#1/x/#2/". The starting directory
   // itself is not added. The table needs its own copies of the keys, because prefix is
   // overwritten for each one.
   for (size_t i = elementStart; i < length; i++) {
      if (path[i] != '/') {
         continue;
      }
      if (path[elementStart] == '#') {
         if (*table == nullptr) {
            *table = HashTable_Alloc(kElementTableBuckets, HT_KEY_STRING | HT_COPY_KEY, nullptr);
         }
         memcpy(prefix, path, i + 1);
         prefix[i + 1] = '\0';
         HashTable_Insert(*table, prefix, nullptr);
      }
      elementStart = i + 1;
   }
}

struct ElementUnset {
   ArdbCtx* context;
};

// A result other than zero makes HashTable_ForEach stop at this element.
int UnsetElement(const void* key, void*, void* clientData) {
   auto* unset = static_cast<ElementUnset*>(clientData);
   ArdbAccessCache cache{};
   int32_t result = ArdbCtxAccess(unset->context, ARDB_ACTION_UNSET, static_cast<const char*>(key),
                                  &cache, nullptr, nullptr);
   return result < 0 ? 1 : 0;
}

// Unsets the path and everything below it in the open transaction (lock
// held).
int32_t UnsetSubtree(ArdbCtx* context, const char* path) {
   // Works in four steps: the path itself, the pending records below it, the stored tuples below
   // it, and last the elements those paths ran through. Elements need a step of their own because
   // they may hold values below them without having a tuple, so the two walks would not meet them.
   ArdbAccessCache cache{};
   int32_t result = ArdbCtxAccess(context, ARDB_ACTION_UNSET, path, &cache, nullptr, nullptr);
   if (result < 0) {
      return result;
   }
   ArdbHeap* heap = &context->db->heap;
   HashTable* elements = nullptr;
   ArdbTreeView pending;
   ArdbCtx_PendingView(context, &pending);
   for (ArdbTreeNode* node = ArdbTree_LowerBound(&pending, path);
        result >= 0 && node != nullptr && ArdbHasPrefix(path, ArdbTree_Key(&pending, node));
        node = ArdbTree_Next(&pending, node)) {
      if (ArdbHeap_At<ArdbPending>(heap, node->value)->action == ARDB_ACTION_UNSET) {
         continue;
      }
      const char* key = ArdbTree_Key(&pending, node);
      ArdbAccessCache below{};
      // The record for this key exists already, so ArdbCtxAccess changes it in place and adds no
      // node to the tree being walked. Elements could add nodes, which is why they are collected
      // now and unset after the walks.
      result = ArdbCtxAccess(context, ARDB_ACTION_UNSET, key, &below, nullptr, nullptr);
      CollectElements(&elements, path, key);
   }
   ArdbTreeView tuples;
   ArdbDb_TuplesView(context->db, &tuples);
   for (ArdbTreeNode* node = ArdbTree_LowerBound(&tuples, path);
        result >= 0 && node != nullptr && ArdbHasPrefix(path, ArdbTree_Key(&tuples, node));
        node = ArdbTree_Next(&tuples, node)) {
      // A tuple without a value has nothing to remove and would only add a needless record to the
      // transaction.
      if (!ArdbHeap_At<ArdbTuple>(heap, node->value)->isSet) {
         continue;
      }
      const char* key = ArdbTree_Key(&tuples, node);
      ArdbAccessCache below{};
      result = ArdbCtxAccess(context, ARDB_ACTION_UNSET, key, &below, nullptr, nullptr);
      CollectElements(&elements, path, key);
   }
   if (elements != nullptr) {
      if (result >= 0) {
         // The first failure ends this step without being reported.
         ElementUnset unset{context};
         HashTable_ForEach(elements, UnsetElement, &unset);
      }
      HashTable_Free(elements);
   }
   return result < 0 ? result : ARDB_OK;
}

// The change itself of a set: choosing another child of a selector first
// unsets the branch chosen before (lock held, inside a transaction).
int32_t SetCore(ArdbCtx* context, const char* path, const char* value, ArdbAccessCache* cache) {
   int32_t result = ARDB_OK;
   if (cache->schema == nullptr) {
      result = ArdbDbFindSchema(context->db, path, &cache->schema);
      if (result < 0) {
         return result;
      }
   }
   char buffer[ARDB_PATH_BUFFER_SIZE];
   if (cache->schema->type == ARDB_TYPE_SELECTOR) {
      const char* current = nullptr;
      // Only a result of 0, an explicit value, leads to the unset; a selection that comes from the
      // schema returns 1 and leaves the subtree alone. Setting the value already chosen keeps the
      // branch as well.
      result = ArdbCtxAccess(context, ARDB_ACTION_READ, path, cache, &current, buffer);
      if (result == 0 && !ArdbStrEqualOrEmpty(current, value)) {
         result = UnsetSubtree(context, path);
         // The unset went through caches of its own, so the entries held here are dropped and the
         // set below looks the path up again. The text in current may have been freed by then and
         // is not used after the comparison.
         cache->tuple = nullptr;
         cache->pending = nullptr;
      }
   }
   if (result >= 0) {
      result = ArdbCtxAccess(context, ARDB_ACTION_SET, path, cache, &value, buffer);
   }
   if (result < 0) {
      Warning("%s: Failed to set %s to %s (%s)\n", "ArdbCtxSetInternal", path, Shown(value),
              Ardb_GetErrorText(result));
   }
   return result;
}

// Runs a change in a transaction of its own when none is open: committed
// when the change succeeded, discarded otherwise.
template <typename Change>
int32_t InOwnTransaction(ArdbCtx* context, Change change) {
   // The public setters pass a lambda that calls themselves; on that inner call the transaction is
   // open and they go on to the real work. A result of 0 or more from the change is replaced by
   // the code of the commit, while an error from the change survives the discard.
   int32_t result = Ardb_BeginTransaction(context);
   if (result < 0) {
      return result;
   }
   result = change();
   if (result >= 0) {
      return Ardb_EndTransaction(context, 1);
   }
   Ardb_EndTransaction(context, 0);
   return result;
}

// The common start of an operation on one path: joins it to the current
// path into absolute (the given path when the join fails, for the log),
// takes the lock, follows cross references, checks the one-of constraints
// (unless there is no cache) and runs step, still under the lock.
template <typename Step>
int32_t AtPath(ArdbCtx* context, const char* path, char* absolute, ArdbAccessCache* cache,
               Step step) {
   int32_t result = ArdbCtx_Join(context, path, absolute);
   if (result != ARDB_OK) {
      // Callers log absolute after a failure, so it must hold a text even when the join did not
      // fill it. The bounded print cuts a given path that is longer than the buffer.
      snprintf(absolute, ARDB_PATH_BUFFER_SIZE, "%s", Shown(path));
      return result;
   }
   Locked locked(context);
   result = ArdbCtxResolveLinks(context, absolute);
   if (result >= 0 && cache != nullptr) {
      result = ArdbCtxCheckOneof(context, absolute, cache);
   }
   // The lock is released when the function returns, after step has run. Values that step reads
   // may point into the database heap, so step has to copy what is to outlive it.
   return result < 0 ? result : step();
}

// Whether an element of a directory path is a wildcard: the path ends in
// "/#/" or "/##/".
bool IsWildcardPath(const char* path) {
   char last[ARDB_PATH_BUFFER_SIZE];
   LastElement(path, last);
   return ArdbPathElemIsWildcard(last);
}

// The first declared child of the node, as a concrete path; false when it
// has none.
bool FirstChild(ArdbCtx* context, const char* node, char* child) {
   char form[ARDB_PATH_BUFFER_SIZE];
   if (ArdbPathToSchemaTo(node, form) != ARDB_OK) {
      return false;
   }
   ArdbTreeView view;
   ArdbDb_SchemaView(context->db, &view);
   // The schema form of "/a/#1/" is "/a/#/", and the next key in order, for example "/a/#/x/", is
   // its first child. Only the name "x" is taken from it and joined to the concrete node, giving
   // "/a/#1/x/". The first key below a node must therefore be a direct child.
   ArdbTreeNode* next = ArdbTree_UpperBound(&view, form);
   if (next == nullptr || !ArdbHasPrefix(form, ArdbTree_Key(&view, next))) {
      return false;
   }
   char name[ARDB_PATH_BUFFER_SIZE];
   LastElement(ArdbTree_Key(&view, next), name);
   return ArdbPathJoinTo(node, name, child) == ARDB_OK;
}

// Whether a child is shown by a walk: not a wildcard, and selected when
// its parent is a child selector.
int32_t ChildVisible(ArdbCtx* context, const char* parent, const char* child) {
   if (IsWildcardPath(child)) {
      return 0;
   }
   ArdbAccessCache cache{};
   int32_t result = ArdbDbFindSchema(context->db, parent, &cache.schema);
   if (result < 0) {
      return result;
   }
   if (cache.schema->type != ARDB_TYPE_SELECTOR) {
      return 1;
   }
   const char* selected = nullptr;
   char buffer[ARDB_PATH_BUFFER_SIZE];
   // A selector's value is the name of its chosen child, and the read includes schema defaults. If
   // "/m/" reads "tcp", then "/m/tcp/" gives 1 and "/m/udp/" gives 0. A selector without a value
   // hides all its children.
   result = ArdbCtxAccess(context, ARDB_ACTION_READ, parent, &cache, &selected, buffer);
   if (result < 0) {
      return result;
   }
   char name[ARDB_PATH_BUFFER_SIZE];
   LastElement(child, name);
   return selected != nullptr && strcmp(selected, name) == 0 ? 1 : 0;
}

struct Walk {
   ArdbCtx* context;
   ArdbWalkFn function;
   void* argument;
   int32_t order;
};

int32_t Visit(const Walk& walk, const char* node, bool visible) {
   int32_t result = ARDB_OK;
   if (visible && walk.order == ARDB_WALK_PRE) {
      // The function runs under the context lock when the walk comes from Ardb_Walk. A negative
      // result ends the whole walk and is returned through every level.
      result = walk.function(walk.context, node, walk.argument);
      if (result < 0) {
         return result;
      }
   }
   if (visible) {
      char child[ARDB_PATH_BUFFER_SIZE];
      char next[ARDB_PATH_BUFFER_SIZE];
      // For an array the first child is the wildcard, such as "/a/#/". It is hidden, but its next
      // sibling is the first real element, so the loop reaches the elements through it.
      bool more = FirstChild(walk.context, node, child);
      while (more) {
         int32_t shown = ChildVisible(walk.context, node, child);
         if (shown < 0) {
            return shown;
         }
         // A hidden child is neither reported nor entered, yet the loop goes on to its siblings.
         // The recursion is as deep as the path has elements, with two path buffers on the stack
         // for each level.
         result = Visit(walk, child, shown == 1);
         if (result < 0) {
            return result;
         }
         // The sibling is found from the child's path and after the visit, so the function may
         // have unset the child without breaking the walk.
         result = ArdbCtxGetNextSiblingInternal(walk.context, child, next);
         if (result < 0) {
            return result;
         }
         more = result == ARDB_OK;
         strcpy(child, next);
      }
   }
   if (visible && walk.order == ARDB_WALK_POST) {
      result = walk.function(walk.context, node, walk.argument);
      if (result < 0) {
         return result;
      }
   }
   return ARDB_OK;
}

}  // namespace

int32_t ArdbCtxResolveLinks(ArdbCtx* context, char* path) {
   ArdbDb* db = context->db;
   ArdbHeap* heap = &db->heap;
   // Each round replaces the reference in path by its target and starts again, because the target
   // may lie under another reference. Two references that lead to each other use up the rounds and
   // end as circular. The path is rewritten in place, so it must be a full path buffer.
   for (int step = 0; step < kMaxXrefSteps; step++) {
      char form[ARDB_PATH_BUFFER_SIZE];
      if (ArdbPathToSchemaTo(path, form) != ARDB_OK) {
         return ARDB_E_INVALID_PATH;
      }
      ArdbTreeView xrefs;
      ArdbDb_XrefsView(db, &xrefs);
      ArdbTreeNode* node = ArdbPrefixTree_Find(&xrefs, form);
      if (node == nullptr || !ArdbHasPrefix(ArdbTree_Key(&xrefs, node), form)) {
         return ARDB_OK;
      }
      // The reference node's concrete path has as many elements as its key.
      const char* key = ArdbTree_Key(&xrefs, node);
      // The head is measured in slashes and not in characters, because a concrete element is
      // longer than its wildcard. The key "/a/#/link/" has four slashes, so "/a/#7/link/x/" splits
      // into the head "/a/#7/link/" and the tail "x/".
      size_t slashes = 0;
      for (const char* at = key; *at != '\0'; at++) {
         slashes += *at == '/' ? 1 : 0;
      }
      size_t headLength = 0;
      for (size_t seen = 0; path[headLength] != '\0' && seen < slashes; headLength++) {
         seen += path[headLength] == '/' ? 1 : 0;
      }
      char head[ARDB_PATH_BUFFER_SIZE];
      char tail[ARDB_PATH_BUFFER_SIZE];
      memcpy(head, path, headLength);
      head[headLength] = '\0';
      strcpy(tail, path + headLength);
      const char* target = Text(heap, node->value);
      char value[ARDB_PATH_BUFFER_SIZE];
      // With a target in the tree, the reference is fixed for all instances and applies to the
      // node itself too. Without one, the target is the value stored at the node; then the node's
      // own path is left alone so that the reference can be read and set.
      if (target == nullptr) {
         if (tail[0] == '\0') {
            return ARDB_OK;  // the path names the reference node itself
         }
         ArdbAccessCache cache{};
         const char* read = nullptr;
         int32_t result = ArdbCtxAccess(context, ARDB_ACTION_READ, head, &cache, &read, value);
         if (result < 0) {
            return result;
         }
         // Something below the reference was asked for, but it points nowhere, so there is no path
         // to go on with.
         if (read == nullptr || read[0] == '\0') {
            return ARDB_E_NULL_XREF;
         }
         target = read;
      }
      char joined[ARDB_PATH_BUFFER_SIZE];
      // Head and tail are copies, so path can be overwritten. With the head "/a/link/", the target
      // "/b/" and the tail "x/", the first join gives "/b/" and the second "/b/x/".
      if (ArdbPathJoinTo(head, target, joined) != ARDB_OK ||
          ArdbPathJoinTo(joined, tail, path) != ARDB_OK) {
         return ARDB_E_INVALID_PATH;
      }
   }
   return ARDB_E_CIRCULAR_XREF;
}

int32_t ArdbCtxCheckOneof(ArdbCtx* context, const char* path, ArdbAccessCache* cache) {
   ArdbAccessCache local{};
   if (cache == nullptr) {
      cache = &local;
   }
   ArdbDb* db = context->db;
   bool explicitValue;
   // The record found here is left in the cache, and an ArdbCtxAccess on the same path with that
   // cache then skips the lookup.
   if (InTransaction(context) &&
       (cache->pending != nullptr || (cache->pending = FindPending(context, path)) != nullptr)) {
      explicitValue = cache->pending->isSet != 0;
   } else {
      if (cache->tuple == nullptr) {
         cache->tuple = FindTuple(db, path);
      }
      explicitValue = cache->tuple != nullptr && cache->tuple->isSet;
   }
   // A path with an explicit value passes without a look at its ancestors. This leans on SetCore,
   // which unsets the old branch when a selector changes.
   if (explicitValue) {
      return ARDB_OK;
   }
   char ancestor[ARDB_PATH_BUFFER_SIZE];
   char name[ARDB_PATH_BUFFER_SIZE];
   char value[ARDB_PATH_BUFFER_SIZE];
   if (strlen(path) > ARDB_PATH_MAX_LENGTH) {
      return ARDB_E_INVALID_PATH;
   }
   strcpy(ancestor, path);
   // Climbs one element at a time and compares each selector's value with the child the path goes
   // through. For "/m/tcp/port/" with "udp" selected at "/m/", the second round has the ancestor
   // "/m/" and the name "tcp", which violates the choice. The selector's own path is not tested
   // against its value, so the choice can still be changed.
   while (ArdbPathSplitLast(ancestor, ancestor, name)) {
      // The ancestor needs its own cache; the caller's cache describes path, and its entries would
      // give the wrong schema and value here.
      ArdbAccessCache above{};
      int32_t result = ArdbDbFindSchema(db, ancestor, &above.schema);
      if (result < 0) {
         return result;
      }
      if (above.schema->type != ARDB_TYPE_SELECTOR) {
         continue;
      }
      const char* selected = nullptr;
      result = ArdbCtxAccess(context, ARDB_ACTION_READ, ancestor, &above, &selected, value);
      if (result < 0) {
         return result;
      }
      if (strcmp(selected == nullptr ? "" : selected, name) != 0) {
         Log("%s: One-of: %s %s [%s]\n", "ArdbCtxCheckOneof", ancestor, name,
             selected == nullptr ? "" : selected);
         return ARDB_E_ONE_OF_VIOLATED;
      }
   }
   return ARDB_OK;
}

namespace {

// One step of ArdbCtxAccess. A read of a derived entry without a value of
// its own ends with *readSource set and the path of the entry it was
// derived from in sourcePath, for the caller's next step.
int32_t AccessStep(ArdbCtx* context, int32_t action, const char* path, ArdbAccessCache* cache,
                   const char** value, char* buffer, char* sourcePath, bool* readSource) {
   ArdbCtxState* state = ArdbCtx_State(context);
   ArdbDb* db = context->db;
   ArdbHeap* heap = &db->heap;
   int32_t result;
   if (cache->schema == nullptr) {
      result = ArdbDbFindSchema(db, path, &cache->schema);
      if (result < 0) {
         return result;
      }
   }
   const ArdbSchema* schema = cache->schema;

   // The value a set stores: a cross reference relative to its own path.
   const char* newValue = action == ARDB_ACTION_SET && value != nullptr ? *value : nullptr;
   if (action == ARDB_ACTION_SET) {
      // An absolute target is turned into one relative to this path before it is checked and
      // stored. The result lies in the caller's buffer, which must last until the text has been
      // copied into the heap.
      if (schema->type == ARDB_TYPE_XREF && newValue != nullptr && newValue[0] == '/') {
         if (ArdbPathRelative(newValue, path, buffer) == nullptr) {
            return ARDB_E_INVALID_PATH;
         }
         newValue = buffer;
      }
      result = ArdbDbCheckDataType(db, schema, path, newValue);
      if (result < 0) {
         return result;
      }
   }

   // What the path holds: the transaction's own record wins over the tuple.
   bool inTransaction = state->inTransaction != 0;
   ArdbPending* pending = nullptr;
   if (inTransaction) {
      pending = cache->pending != nullptr ? cache->pending : FindPending(context, path);
      cache->pending = pending;
   }
   ArdbTuple* tuple = nullptr;
   const char* found = nullptr;
   bool isSet = false;
   // The number the tuple should reach through this transaction: 1 for a path without a tuple, 8
   // for a tuple now at 7. It is stored when the path is first touched, and later changes to the
   // same record keep it.
   uint64_t seq = 1;
   if (pending != nullptr) {
      found = Text(heap, pending->value);
      isSet = action != ARDB_ACTION_UNSET && pending->isSet;
   } else {
      tuple = cache->tuple != nullptr ? cache->tuple : FindTuple(db, path);
      cache->tuple = tuple;
      if (tuple != nullptr) {
         found = Text(heap, tuple->value);
         isSet = action != ARDB_ACTION_UNSET && tuple->isSet;
         seq = tuple->seq + 1;
      } else if (action == ARDB_ACTION_UNSET && !ArdbPathIsElement(path)) {
         return ARDB_OK;  // nothing to unset
      }
   }

   if (action == ARDB_ACTION_READ) {
      // Only reads are put to the hooks at this point, before anything is recorded or returned.
      // When the value came from a pending record, tuple is null and ArdbCtxAuthorizeUpdate looks
      // it up.
      result = ArdbCtxAuthorizeUpdate(context, tuple, path, ARDB_ACTION_READ, found);
      if (result < 0) {
         return result;
      }
   }

   if (inTransaction) {
      // A set stores its text (an empty text as none), an unset none, and a
      // read what it found, so the transaction reads its own values.
      const char* stored = action == ARDB_ACTION_SET    ? newValue
                           : action == ARDB_ACTION_READ ? found
                                                        : nullptr;
      if (stored != nullptr && stored[0] == '\0') {
         stored = nullptr;
      }
      if (pending != nullptr) {
         if (action != ARDB_ACTION_READ) {
            // Null and empty count as the same text, and an unchanged text is not copied again.
            // The new copy is made before the old one is freed, so a lack of memory leaves the
            // record as it was.
            if (!ArdbStrEqualOrEmpty(found, stored)) {
               char* copy = ArdbDbStrDup(heap, stored);
               if (stored != nullptr && copy == nullptr) {
                  return ARDB_E_NO_MEMORY;
               }
               heap->Free(heap, ArdbHeap_Ptr(heap, pending->value));
               pending->value = ArdbHeap_Offset(heap, copy);
            }
            // A change that follows a read is marked, and BuildUpdateList passes the mark on as
            // testAndSet. The mark stays through later changes: read, set, unset still ends with
            // readFirst at 1.
            if (pending->action == ARDB_ACTION_READ) {
               pending->readFirst = 1;
            }
            pending->action = static_cast<uint32_t>(action);
            pending->isSet = action == ARDB_ACTION_SET ? 1 : 0;
            state->hasPending = 1;
         }
      } else {
         auto* made = static_cast<ArdbPending*>(heap->Calloc(heap, 1, sizeof(ArdbPending)));
         char* copy = ArdbDbStrDup(heap, stored);
         ArdbTreeView view;
         ArdbCtx_PendingView(context, &view);
         // Either allocation may have failed, so both are given back; the heap's Free is called
         // with null for the missing one.
         if (made == nullptr || (stored != nullptr && copy == nullptr)) {
            heap->Free(heap, copy);
            heap->Free(heap, made);
            return ARDB_E_NO_MEMORY;
         }
         made->action = static_cast<uint32_t>(action);
         made->value = ArdbHeap_Offset(heap, copy);
         made->seq = seq;
         // A read records whether the value it found was explicit. Without this, a second read in
         // the same transaction could not tell a stored value from one that comes from the schema.
         made->isSet = action == ARDB_ACTION_SET ? 1 : (action == ARDB_ACTION_READ && isSet);
         // From a successful insert on, the tree owns the record and its text, and they are freed
         // when the transaction is cleared. Before that they have to be freed here.
         if (ArdbTree_Insert(&view, nullptr, path, ArdbHeap_Offset(heap, made)) == nullptr) {
            heap->Free(heap, copy);
            heap->Free(heap, made);
            return ARDB_E_NO_MEMORY;
         }
         cache->pending = made;
         if (action != ARDB_ACTION_READ) {
            state->hasPending = 1;
         }
      }
   }
   // Outside a transaction a set or unset gets here with nothing stored, which is why Ardb_Set and
   // Ardb_Unset open one first.
   if (action != ARDB_ACTION_READ) {
      return ARDB_OK;
   }

   // A read without an explicit value reads the schema.
   result = ARDB_OK;
   if (!isSet) {
      // A plain node answers at once with what was found and ARDB_OK, without trying the
      // derivation or the default.
      if (schema->type == ARDB_TYPE_NODE) {
         if (value != nullptr) {
            *value = found;
         }
         return ARDB_OK;
      }
      const char* source = Text(heap, schema->derivationSource);
      const char* root = Text(heap, schema->derivationRoot);
      // Only the path of the source is worked out here; the loop in ArdbCtxAccess reads it in its
      // next round. In a transaction this path already has its read record by now, and the source
      // gets its own.
      if (source != nullptr && root != nullptr) {
         if (ArdbPathTranslate(source, root, path, sourcePath) == nullptr) {
            return ARDB_E_INVALID_PATH;
         }
         *readSource = true;
         return ARDB_FALSE;
      }
      // ARDB_FALSE is how a caller learns that the value is the schema's and not one that was set.
      // It is not an error.
      found = Text(heap, schema->defaultValue);
      result = ARDB_FALSE;
   }
   if (value != nullptr) {
      // The text returned for a reference lies in buffer, while other values point into the
      // database heap. The caller has to be done with either before the lock or the buffer goes.
      if (schema->type == ARDB_TYPE_XREF && found != nullptr && found[0] != '\0') {
         // Stored relative to its own path; read back as an absolute path.
         if (ArdbPathJoinTo(path, found, buffer) != ARDB_OK) {
            return ARDB_E_INVALID_PATH;
         }
         found = buffer;
      }
      *value = found;
   }
   return result;
}

}  // namespace

int32_t ArdbCtxAccess(ArdbCtx* context, int32_t action, const char* path, ArdbAccessCache* cache,
                      const char** value, char* buffer) {
   ArdbAccessCache local{};
   if (cache == nullptr) {
      cache = &local;
   }
   // The scratch buffer ends with this call, so a caller that asks for a value must bring a buffer
   // of its own, or a cross reference would come back as a dangling pointer.
   char scratch[ARDB_PATH_BUFFER_SIZE];
   if (buffer == nullptr) {
      buffer = scratch;
   }
   // A derived entry may be derived from a derived one again. The sources
   // are read one after the other, not by recursion, and as many as cross
   // references: a schema can derive an entry from itself, or two from each
   // other (a peer's schema included).
   char sourcePaths[2][ARDB_PATH_BUFFER_SIZE];
   ArdbAccessCache sourceCache{};
   for (int step = 0; step < kMaxXrefSteps; step++) {
      bool readSource = false;
      // The two buffers take turns, because a step reads its path from one while it writes the
      // next path to the other: step 0 fills buffer 0, and step 1 reads it and fills buffer 1.
      char* sourcePath = sourcePaths[step % 2];
      int32_t result =
          AccessStep(context, action, path, cache, value, buffer, sourcePath, &readSource);
      if (!readSource) {
         // A value read through a source comes from the schema.
         return step == 0 || result < 0 ? result : ARDB_FALSE;
      }
      path = sourcePath;
      // The caller's cache describes the path it asked for, so each source starts with an empty
      // cache of its own. Reusing the first would find the wrong schema.
      sourceCache = ArdbAccessCache{};
      cache = &sourceCache;
   }
   return ARDB_E_CIRCULAR_XREF;
}

int32_t ArdbCtxGet(ArdbCtx* context, ArdbHeap* heap, const char* path, void* out, int64_t size,
                   ArdbAccessCache* cache) {
   ArdbAccessCache local{};
   if (cache == nullptr) {
      cache = &local;
   }
   char absolute[ARDB_PATH_BUFFER_SIZE];
   // The size argument picks the kind of result: ARDB_GET_COPY stores a new string through out,
   // ARDB_GET_NONE gives only the code, and other sizes copy into out. The copying happens inside
   // the step because the value may point into the heap that the lock guards.
   int32_t result = AtPath(context, path, absolute, cache, [&] {
      const char* value = nullptr;
      char buffer[ARDB_PATH_BUFFER_SIZE];
      int32_t read = ArdbCtxAccess(context, ARDB_ACTION_READ, absolute, cache, &value, buffer);
      if (read >= 0 && size == ARDB_GET_COPY) {
         char* copy = nullptr;
         if (value != nullptr) {
            // The string belongs to the caller, to be freed in the given heap or, when heap is
            // null, with free. A path without a value gives a null pointer here but an empty
            // string in the buffer mode.
            copy = heap != nullptr ? ArdbDbStrDup(heap, value) : strdup(value);
            if (copy == nullptr) {
               read = ARDB_E_NO_MEMORY;
            }
         }
         *static_cast<char**>(out) = copy;
      } else if (read >= 0 && size != ARDB_GET_NONE) {
         size_t length = value == nullptr ? 0 : strlen(value);
         // The terminator counts: "abc" needs a size of 4. The negative sizes are refused first,
         // because the cast would turn them into huge ones.
         if (size < 0 || length + 1 > static_cast<uint64_t>(size)) {
            read = ARDB_E_BUFFER_TOO_SMALL;
         } else {
            memcpy(out, value == nullptr ? "" : value, length + 1);
         }
      }
      return read;
   });
   // A violated one-of has been logged by ArdbCtxCheckOneof with the selector concerned, so it is
   // not reported a second time.
   if (result < 0 && result != ARDB_E_ONE_OF_VIOLATED) {
      Trace(context->db, 1);
      Warning("ArdbCtxGet: Failed to get %s (%s)\n", absolute, Ardb_GetErrorText(result));
   }
   return result;
}

int32_t Ardb_Get(ArdbCtx* context, ArdbHeap* heap, const char* path, char** value) {
   return ArdbCtxGet(context, heap, path, value, ARDB_GET_COPY, nullptr);
}

int32_t Ardb_GetWithLength(ArdbCtx* context, const char* path, char* buffer, int64_t size) {
   // This size would make ArdbCtxGet treat the caller's character buffer as a place for a pointer.
   if (size == ARDB_GET_COPY) {
      return ARDB_E_INVALID_ARGUMENT;
   }
   return ArdbCtxGet(context, nullptr, path, buffer, size, nullptr);
}

int32_t Ardb_GetLong(ArdbCtx* context, const char* path, int64_t* number) {
   char text[kNumberBufferSize];
   int32_t result = Ardb_GetWithLength(context, path, text, sizeof text);
   if (result < 0) {
      return result;
   }
   long read;
   // A path without a value arrives as an empty text, which holds no number and so ends as
   // ARDB_E_TYPE_MISMATCH. A number from the schema returns ARDB_OK like an explicit one, so the
   // difference is lost to the caller.
   if (sscanf(text, "%ld", &read) != 1) {
      return ARDB_E_TYPE_MISMATCH;
   }
   *number = read;
   return ARDB_OK;
}

int32_t Ardb_GetInt(ArdbCtx* context, const char* path, int32_t* number) {
   int64_t read;
   int32_t result = Ardb_GetLong(context, path, &read);
   if (result < 0) {
      return result;
   }
   // Unsigned numbers come through as their low 32 bits; anything outside
   // both ranges would silently wrap.
   if (read > static_cast<int64_t>(UINT32_MAX) || read < INT32_MIN) {
      return ARDB_E_TYPE_MISMATCH;
   }
   *number = static_cast<int32_t>(static_cast<uint32_t>(read));
   return ARDB_OK;
}

void Ardb_GetBool(ArdbCtx* context, const char* path, uint8_t* flag) {
   int32_t number;
   // On any failure the flag keeps its old value, so the caller should put its default there
   // before the call.
   if (Ardb_GetInt(context, path, &number) == ARDB_OK) {
      *flag = number != 0 ? 1 : 0;
   }
}

int32_t Ardb_Set(ArdbCtx* context, const char* path, const char* value) {
   if (!InTransaction(context)) {
      return InOwnTransaction(context, [&] { return Ardb_Set(context, path, value); });
   }
   char absolute[ARDB_PATH_BUFFER_SIZE];
   ArdbAccessCache cache{};
   // The cache is shared by the one-of check and the set, so what the check looked up for this
   // path is not searched again.
   int32_t result = AtPath(context, path, absolute, &cache,
                           [&] { return SetCore(context, absolute, value, &cache); });
   if (result < 0) {
      Trace(context->db, 1);
      Warning("Ardb_Set: Failed to set %s to %s (%s)\n", Shown(path), Shown(value),
              Ardb_GetErrorText(result));
   }
   return result;
}

int32_t Ardb_SetBool(ArdbCtx* context, const char* path, uint8_t flag) {
   return Ardb_Set(context, path, flag != 0 ? "1" : "0");
}

int32_t Ardb_SetLong(ArdbCtx* context, const char* path, int64_t number) {
   char text[kNumberBufferSize];
   snprintf(text, sizeof text, "%ld", static_cast<long>(number));
   return Ardb_Set(context, path, text);
}

int32_t Ardb_SetInt(ArdbCtx* context, const char* path, int32_t number) {
   return Ardb_SetLong(context, path, number);
}

int32_t Ardb_SetBase64(ArdbCtx* context, const char* path, const void* bytes, size_t length) {
   // Four characters for each group of three bytes or part of one, plus the terminator: 4 bytes
   // give 2 * 4 + 1 = 9, and no bytes give 1. The buffer always suffices, so a refusal by the
   // encoder counts as a state that cannot be reached.
   size_t size = (length + 2) / 3 * 4 + 1;
   char* text = static_cast<char*>(malloc(size));
   if (text == nullptr) {
      return ARDB_E_NO_MEMORY;
   }
   size_t written;
   if (!Base64_Encode(bytes, length, text, size, &written)) {
      ARDB_NOT_REACHED();
   }
   int32_t result = Ardb_Set(context, path, text);
   free(text);
   return result;
}

int32_t Ardb_Unset(ArdbCtx* context, const char* path) {
   if (!InTransaction(context)) {
      return InOwnTransaction(context, [&] { return Ardb_Unset(context, path); });
   }
   char absolute[ARDB_PATH_BUFFER_SIZE];
   ArdbAccessCache cache{};
   int32_t result =
       AtPath(context, path, absolute, &cache, [&] { return UnsetSubtree(context, absolute); });
   if (result < 0) {
      Trace(context->db, 1);
      Log("%s failed: %s (%s)\n", "Ardb_Unset", Shown(path), Ardb_GetErrorText(result));
   }
   return result;
}

int32_t Ardb_SetIfModified(ArdbCtx* context, const char* path, const char* value,
                           uint8_t* changed) {
   if (changed != nullptr) {
      *changed = 0;
   }
   if (!InTransaction(context)) {
      int32_t result = InOwnTransaction(
          context, [&] { return Ardb_SetIfModified(context, path, value, changed); });
      if (result < 0 && changed != nullptr) {
         *changed = 0;  // the commit made no change
      }
      return result;
   }
   char absolute[ARDB_PATH_BUFFER_SIZE];
   int32_t result = ArdbCtx_Join(context, path, absolute);
   if (result == ARDB_OK) {
      Locked locked(context);
      ArdbAccessCache cache{};
      // The comparison and the set share one hold of the lock. The comparison also leaves a read
      // record in the transaction, so the set that follows is marked readFirst. It passes true, so
      // a schema default equal to the text still counts as different and the value is stored
      // explicitly.
      result = ArdbCtxTestEqualInternal(context, absolute, value, true, &cache);
      if (result == ARDB_FALSE) {
         result = SetCore(context, absolute, value, &cache);
         if (result >= 0 && changed != nullptr) {
            *changed = 1;
         }
      }
   }
   if (result < 0) {
      Trace(context->db, 1);
      Warning("%s failed: %s (%s)\n", "Ardb_SetIfModified", Shown(path), Ardb_GetErrorText(result));
   }
   return result < 0 ? result : ARDB_OK;
}

int32_t ArdbCtxTestEqualInternal(ArdbCtx* context, char* path, const char* text, bool notSetDiffers,
                                 ArdbAccessCache* cache) {
   ArdbAccessCache local{};
   if (cache == nullptr) {
      cache = &local;
   }
   *cache = ArdbAccessCache{};
   // The cache has just been emptied because following links can change path, and entries for the
   // old path would no longer fit. The caller sees the resolved path afterwards, as
   // Ardb_SetIfModified needs for its set.
   int32_t result = ArdbCtxResolveLinks(context, path);
   if (result >= 0) {
      result = ArdbCtxCheckOneof(context, path, cache);
   }
   const char* value = nullptr;
   char buffer[ARDB_PATH_BUFFER_SIZE];
   if (result >= 0) {
      result = ArdbCtxAccess(context, ARDB_ACTION_READ, path, cache, &value, buffer);
   }
   if (result < 0) {
      Warning("%s: Failed to Test equal %s (%s)\n", "ArdbCtxTestEqualInternal", path,
              Ardb_GetErrorText(result));
      return result;
   }
   // With a schema default of "5" and the text "5", this answers ARDB_FALSE when notSetDiffers is
   // on and ARDB_OK when it is off.
   if (notSetDiffers && result == ARDB_FALSE) {
      return ARDB_FALSE;
   }
   return ArdbStrEqualOrEmpty(value, text) ? ARDB_OK : ARDB_FALSE;
}

int32_t Ardb_TestEqual(ArdbCtx* context, const char* path, const char* text) {
   char absolute[ARDB_PATH_BUFFER_SIZE];
   int32_t result = ArdbCtx_Join(context, path, absolute);
   if (result == ARDB_OK) {
      Locked locked(context);
      result = ArdbCtxTestEqualInternal(context, absolute, text, false, nullptr);
   }
   if (result < 0) {
      Warning("Ardb_TestEqual failed: %s (%s)\n", Shown(path), Ardb_GetErrorText(result));
   }
   return result;
}

int32_t Ardb_IsUnset(ArdbCtx* context, const char* path) {
   char absolute[ARDB_PATH_BUFFER_SIZE];
   ArdbAccessCache cache{};
   return AtPath(context, path, absolute, &cache, [&]() -> int32_t {
      ArdbSchema* schema;
      int32_t result = ArdbDbFindSchema(context->db, absolute, &schema);
      if (result < 0) {
         return result;
      }
      // The trees are searched directly and not through ArdbCtxAccess, so the question leaves no
      // read record and does not reach the hooks.
      ArdbPending* pending = InTransaction(context) ? FindPending(context, absolute) : nullptr;
      if (ArdbPathIsElement(absolute)) {
         // An element exists through what lies below it. A pending set is enough; stored tuples
         // count only while the element itself has no pending unset. So an element unset and then
         // refilled in the same transaction is present again.
         bool exists = PendingSetAtOrBelow(context, absolute) ||
                       ((pending == nullptr || pending->action != ARDB_ACTION_UNSET) &&
                        TupleAtOrBelow(context->db, absolute));
         return exists ? 0 : 1;
      }
      if (pending != nullptr) {
         return pending->isSet ? 0 : 1;
      }
      ArdbTuple* tuple = FindTuple(context->db, absolute);
      return tuple != nullptr && tuple->isSet ? 0 : 1;
   });
}

int32_t Ardb_WaitForValue(ArdbCtx* context, const char* path, const char* text, uint8_t untilEqual,
                          uint32_t timeMs) {
   auto wait = reinterpret_cast<ArdbWaitFn>(context->waitFn);
   if (wait == nullptr) {
      return ARDB_E_MISSING_CALLBACK;
   }
   ArdbCtxState* state = ArdbCtx_State(context);
   ArdbDb* db = context->db;
   char absolute[ARDB_PATH_BUFFER_SIZE];
   int32_t result = ArdbCtx_Join(context, path, absolute);
   if (result != ARDB_OK) {
      return result;
   }
   // A mounted path also waits on its connection.
   char connection[ARDB_PATH_BUFFER_SIZE] = "";
   char lastError[ARDB_PATH_BUFFER_SIZE] = "";
   {
      Locked locked(context);
      ArdbTreeView subscriptions;
      ArdbDb_SubscriptionsView(db, &subscriptions);
      if (ArdbTreeNode* mount = ArdbDbFindSub(&subscriptions, absolute); mount != nullptr) {
         const char* cnxPath = Text(&db->heap, ArdbHeap_At<ArdbCnx>(&db->heap, mount->value)->path);
         // The connection is watched only when both paths could be formed; otherwise the empty
         // string left in connection switches the checks in the loop off.
         if (cnxPath != nullptr && strlen(cnxPath) <= ARDB_PATH_MAX_LENGTH &&
             ArdbPathJoinTo(cnxPath, "lastError", lastError) == ARDB_OK) {
            strcpy(connection, cnxPath);
         }
      }
      // Raised before the first test, so a commit that comes between the test and the wait still
      // wakes the context.
      state->waiting = 1;
   }
   char saved[ARDB_PATH_BUFFER_SIZE];
   // Callbacks that run during the wait may move the current path. The tests use the absolute path
   // and are not affected, and the old current path is put back at the end.
   Ardb_GetCurrentPath(context, saved);
   uint32_t remaining = timeMs;
   while (true) {
      // The test comes before the wait, so a condition that already holds returns at once, even
      // with a time of 0.
      result = Ardb_TestEqual(context, absolute, text);
      if (result < 0) {
         break;
      }
      if ((untilEqual && result == ARDB_OK) || (!untilEqual && result == ARDB_FALSE)) {
         result = ARDB_OK;
         break;
      }
      wait(&remaining);
      if (connection[0] != '\0') {
         int32_t gone = Ardb_IsUnset(context, connection);
         // Either the connection's entry is gone (1) or asking failed (negative). The first
         // becomes ARDB_E_PIPE_BROKEN and the second is returned as it is.
         if (gone != 0) {
            result = gone < 0 ? gone : ARDB_E_PIPE_BROKEN;
            break;
         }
         int64_t code;
         result = Ardb_GetLong(context, lastError, &code);
         if (result < 0) {
            break;
         }
         if (code < 0) {
            result = ARDB_E_PIPE_BROKEN;
            break;
         }
      }
      if (remaining == 0) {
         // ARDB_FALSE marks the end of the time, as against ARDB_OK for a condition that was met.
         result = ARDB_FALSE;
         break;
      }
   }
   {
      Locked locked(context);
      // The early returns all lie before the flag is raised, and the loop is left only by break,
      // so the flag is lowered on every way out.
      state->waiting = 0;
   }
   char now[ARDB_PATH_BUFFER_SIZE];
   Ardb_GetCurrentPath(context, now);
   if (strcmp(now, saved) != 0) {
      Ardb_SetCurrentPath(context, saved);
   }
   return result;
}

int32_t Ardb_NewArrayIndex(ArdbCtx* context, const char* arrayPath, char* out) {
   ArdbDb* db = context->db;
   char absolute[ARDB_PATH_BUFFER_SIZE];
   char parent[ARDB_PATH_BUFFER_SIZE] = "";
   char last[ARDB_PATH_BUFFER_SIZE];
   char element[ARDB_PATH_BUFFER_SIZE];
   int32_t result = ArdbCtx_Join(context, arrayPath, absolute);
   if (result == ARDB_OK && !ArdbPathSplitLast(absolute, parent, last)) {
      result = ARDB_E_INVALID_PATH;
   }
   if (result == ARDB_OK) {
      // The last element of the given path only chooses the kind: "/a/##/" asks for a "##"
      // element, and any other last element gives a "#" one. The new name takes its place under
      // the same parent.
      const char* prefix = strcmp(last, "##") == 0 ? "##" : "#";
      Locked locked(context);
      do {
         // The counter is shared by the whole database and only goes up, under the lock, so two
         // contexts that lock never draw the same number. With the counter at 30 the next name is
         // "#1f". Names already in use are skipped, and a number drawn is not given back on
         // failure.
         uint64_t number = ++db->record->nextElement;
         char name[ARDB_PATH_BUFFER_SIZE];
         snprintf(name, sizeof name, "%s%lx", prefix, static_cast<unsigned long>(number));
         result = ArdbPathJoinTo(parent, name, element);
      } while (result == ARDB_OK && ElementExists(context, element));
   }
   if (result == ARDB_OK) {
      char current[ARDB_PATH_BUFFER_SIZE];
      Ardb_GetCurrentPath(context, current);
      // The result is expressed relative to the current path, so it is meant for use before the
      // context moves elsewhere.
      if (ArdbPathRelativeLoose(element, current, out) == nullptr) {
         result = ARDB_E_INVALID_PATH;
      }
   }
   if (result < 0) {
      Warning("Ardb_NewArrayIndex failed: %s (%s)\n", parent[0] != '\0' ? parent : Shown(arrayPath),
              Ardb_GetErrorText(result));
      return result;
   }
   return 1;  // the element is named, not made
}

int32_t ArdbCtxGetNextSiblingInternal(ArdbCtx* context, const char* path, char* out) {
   ArdbDb* db = context->db;
   ArdbHeap* heap = &db->heap;
   if (ArdbPathIsElement(path)) {
      ArdbSchema* schema;
      int32_t result = ArdbDbFindSchema(db, path, &schema);
      if (result < 0) {
         return result;
      }
      char next[ARDB_PATH_BUFFER_SIZE];
      NextElement(context, path, next);
      const char* source = Text(heap, schema->derivationSource);
      const char* root = Text(heap, schema->derivationRoot);
      if (source != nullptr && root != nullptr) {
         // A derived element also has the elements of the subtree it was
         // copied from, under their own names.
         char translated[ARDB_PATH_BUFFER_SIZE];
         char theirs[ARDB_PATH_BUFFER_SIZE];
         char parent[ARDB_PATH_BUFFER_SIZE];
         char name[ARDB_PATH_BUFFER_SIZE];
         char mapped[ARDB_PATH_BUFFER_SIZE];
         if (ArdbPathTranslate(source, root, path, translated) == nullptr ||
             ArdbPathParent(path, parent) == nullptr) {
            return ARDB_E_INVALID_PATH;
         }
         // The source subtree is searched from the translated path, and its next element is
         // renamed under this parent. With "/d/" derived from "/s/", own "/d/#3/" and source
         // "/s/#2/", the step from "/d/#1/" gives "/d/#2/". A name present in both compares equal
         // and is returned once.
         NextElement(context, translated, theirs);
         if (theirs[0] != '\0') {
            LastElement(theirs, name);
            if (ArdbPathJoinTo(parent, name, mapped) != ARDB_OK) {
               return ARDB_E_INVALID_PATH;
            }
            if (next[0] == '\0' || strcmp(mapped, next) < 0) {
               strcpy(next, mapped);
            }
         }
      }
      if (next[0] == '\0') {
         return ARDB_FALSE;
      }
      strcpy(out, next);
      return ARDB_OK;
   }
   // The next declared child of the parent, in schema order.
   char form[ARDB_PATH_BUFFER_SIZE];
   char parentForm[ARDB_PATH_BUFFER_SIZE];
   char end[ARDB_PATH_BUFFER_SIZE];
   char parent[ARDB_PATH_BUFFER_SIZE];
   // Other children come from the schema: the search starts past the whole subtree of the present
   // one, and the key found must still lie under the parent. After "/a/b/" the key "/a/c/" is a
   // sibling, while "/b/" ends the sequence with ARDB_FALSE.
   if (ArdbPathToSchemaTo(path, form) != ARDB_OK || ArdbPathParent(form, parentForm) == nullptr ||
       ArdbPathParent(path, parent) == nullptr || ArdbPathRangeEnd(form, end) == nullptr) {
      return ARDB_FALSE;
   }
   ArdbTreeView view;
   ArdbDb_SchemaView(db, &view);
   ArdbTreeNode* node = ArdbTree_LowerBound(&view, end);
   if (node == nullptr || !ArdbHasPrefix(parentForm, ArdbTree_Key(&view, node))) {
      return ARDB_FALSE;
   }
   char name[ARDB_PATH_BUFFER_SIZE];
   LastElement(ArdbTree_Key(&view, node), name);
   return ArdbPathJoinTo(parent, name, out) == ARDB_OK ? ARDB_OK : ARDB_E_INVALID_PATH;
}

int32_t Ardb_GetNextSibling(ArdbCtx* context, const char* path, char* out) {
   char absolute[ARDB_PATH_BUFFER_SIZE];
   // The null cache leaves out the one-of check, so siblings can be listed in a branch that is not
   // selected.
   return AtPath(context, path, absolute, nullptr, [&] {
      char next[ARDB_PATH_BUFFER_SIZE];
      int32_t result = ArdbCtxGetNextSiblingInternal(context, absolute, next);
      if (result == ARDB_OK) {
         char current[ARDB_PATH_BUFFER_SIZE];
         Ardb_GetCurrentPath(context, current);
         if (ArdbPathRelativeLoose(next, current, out) == nullptr) {
            result = ARDB_E_INVALID_PATH;
         }
      }
      return result;
   });
}

int32_t Ardb_Walk(ArdbCtx* context, const char* root, ArdbWalkFn function, void* argument,
                  int32_t order) {
   if (context == nullptr || root == nullptr || function == nullptr) {
      return ARDB_E_INVALID_ARGUMENT;
   }
   char absolute[ARDB_PATH_BUFFER_SIZE];
   return AtPath(context, root, absolute, nullptr, [&] {
      ArdbSchema* schema;
      // An unknown root is refused before the function is called. The root itself always counts as
      // visible, whatever a selector above it says, and the lock is held for the whole walk.
      int32_t result = ArdbDbFindSchema(context->db, absolute, &schema);
      return result < 0 ? result : Visit(Walk{context, function, argument, order}, absolute, true);
   });
}
