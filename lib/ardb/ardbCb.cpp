/*
 * Registers callbacks on database paths, queues changes for them and delivers the queues to the
 * context's update function. A registration lives in the database heap, is linked by offset (0
 * ends a list) into its context's list and is entered in the database's path index.
 * ArdbCbQueueUpdate finds the registrations through the index and fills their sets;
 * Ardb_ProcessCallbacks walks the context's list and empties them, releasing the context lock
 * around each call. The dispatch state settles who frees a context when a free and a delivery
 * meet.
 */
#include "lib/ardb/ardbCb.h"

#include <atomic>
#include <cstring>

#include "lib/ardb/ardbCommit.h"
#include "lib/ardb/ardbCtx.h"
#include "lib/ardb/ardbDb.h"
#include "lib/ardb/ardbDbSchema.h"
#include "lib/ardb/ardbFatal.h"
#include "lib/ardb/ardbPath.h"
#include "lib/ardb/ardbResult.h"
#include "lib/ardb/wqpool.h"
#include "lib/log/log.h"

namespace {

constexpr uint32_t kChildArrayCapacity = 10;
constexpr uint32_t kChildArrayStep = 10;

const char* Text(const ArdbHeap* heap, uint64_t offset) {
   return ArdbHeap_At<const char>(heap, offset);
}

ArdbCbRegistration* Registration(const ArdbHeap* heap, uint64_t offset) {
   return ArdbHeap_At<ArdbCbRegistration>(heap, offset);
}

ArdbCbUpdateSet* SetOf(const ArdbHeap* heap, const ArdbCbRegistration* registration) {
   return ArdbHeap_At<ArdbCbUpdateSet>(heap, registration->set);
}

// The field is a plain int32_t, so atomic access goes through this reference. That matters because
// Ardb_ProcessCallbacks swaps it once more after releasing the context lock.
std::atomic_ref<int32_t> DispatchState(ArdbCtxState* state) {
   return std::atomic_ref<int32_t>(state->dispatchState);
}

// The index keeps one opaque 64-bit value per node; here it is the heap offset of the first
// ArdbCbEntry of a list. This function and the next two adapt the list functions to the index's
// hooks.
bool CloneValue(ArdbPathIndex* index, uint64_t value, uint64_t* newValue, const char*,
                ArdbPathIndexNode*) {
   return ArdbCbCloneCb(&index->heap, value, newValue);
}

// The argument is the entry on ArdbCbInsert's stack. ArdbCbAddCb copies it into the heap, so it
// need not outlive the call.
bool AddValue(ArdbPathIndex* index, uint64_t value, void* argument, uint64_t* newValue) {
   return ArdbCbAddCb(&index->heap, value, static_cast<const ArdbCbEntry*>(argument), newValue);
}

// The argument points at the registration's offset, a parameter of ArdbCbRemove.
bool RemoveValue(ArdbPathIndex* index, uint64_t value, void* argument, uint64_t* newValue) {
   return ArdbCbRemoveCb(&index->heap, value, *static_cast<const uint64_t*>(argument), newValue);
}

// Frees one registration with its path copy and its set (already out of
// the index and of its context's list).
void FreeRegistration(ArdbHeap* heap, ArdbCbRegistration* registration) {
   // The path and the set are found through the registration's own fields, so it is freed last.
   heap->Free(heap, ArdbHeap_Ptr(heap, registration->path));
   ArdbDbFreeCbUpdateSet(heap, SetOf(heap, registration));
   heap->Free(heap, registration);
}

// Takes the registration at *link out of the index and the list; false
// (logged, the registration kept) when the index refuses.
bool RemoveRegistration(ArdbDb* db, uint64_t* link) {
   ArdbHeap* heap = &db->heap;
   uint64_t offset = *link;
   ArdbCbRegistration* registration = Registration(heap, offset);
   // The index looks the registration up by its path, so this has to come before the path is
   // freed.
   if (!ArdbCbRemove(db, offset)) {
      Warning("FAILED : cbtree remove failed for %s\n", Text(heap, registration->path));
      return false;
   }
   *link = registration->next;
   // The link already names the following registration. After a success the caller therefore looks
   // at the same link again and must not advance.
   FreeRegistration(heap, registration);
   return true;
}

// The first text after every queued path of one concrete instance of a
// registered path with n '/' characters: the path cut at its n-th '/',
// which becomes '0'. With n of 1 or less every path is one instance.
void InstanceEnd(const char* path, int n, char* out) {
   // Absolute paths begin with '/', and '0' is the character right after '/', so in byte order "0"
   // lies behind all of them.
   if (n <= 1) {
      strcpy(out, "0");
      return;
   }
   size_t length = strlen(path);
   int seen = 0;
   for (size_t i = 0; i < length; i++) {
      if (path[i] == '/' && ++seen == n) {
         // For a registered path with three slashes, the queued "/a/7/b/c" has its third at index
         // 4 and gives "/a/70". Paths below "/a/7/" sort before that and "/a/8/b" after it, so
         // each callback receives the changes of one instance.
         memcpy(out, path, i);
         out[i] = '0';
         out[i + 1] = '\0';
         return;
      }
   }
   // A path above the registered one cannot be queued; should one be,
   // it is an instance of its own.
   ArdbPathRangeEnd(path, out);
}

int SlashCount(const char* path) {
   int count = 0;
   for (; *path != '\0'; path++) {
      count += *path == '/' ? 1 : 0;
   }
   return count;
}

// Takes the queued changes of one instance, from the first in path order,
// out of the set's tree as a list of update records (lock held).
ArdbUpdate* TakeInstance(ArdbDb* db, ArdbCbRegistration* registration, ArdbTreeView* tree) {
   ArdbHeap* heap = &db->heap;
   ArdbTreeNode* node = ArdbTree_First(tree);
   char end[ARDB_PATH_BUFFER_SIZE + 1];
   InstanceEnd(ArdbTree_Key(tree, node), SlashCount(Text(heap, registration->path)), end);
   // The first node of the next instance. The loop ends on reaching it, so it is not erased here.
   ArdbTreeNode* stop = ArdbTree_LowerBound(tree, end);
   ArdbUpdate* first = nullptr;
   ArdbUpdate* last = nullptr;
   while (node != nullptr && node != stop) {
      // The successor is fetched while the node still exists; the erase below takes the node away.
      ArdbTreeNode* next = ArdbTree_Next(tree, node);
      auto* change = ArdbHeap_At<ArdbCbUpdate>(heap, node->value);
      ArdbUpdate* update =
          ArdbDbNewUpdate(heap, change->action, ArdbTree_Key(tree, node), Text(heap, change->value),
                          change->seq, change->result, change->callerWord);
      if (update == nullptr) {
         ARDB_NOT_IMPLEMENTED();
      }
      if (last == nullptr) {
         first = update;
      } else {
         // The link is kept twice: as a pointer, which FreeUpdateList follows, and as a heap
         // offset.
         last->nextAddress = update;
         last->next = ArdbHeap_Offset(heap, update);
      }
      last = update;
      ArdbTree_Erase(tree, node);
      node = next;
   }
   return first;
}

void FreeUpdateList(ArdbHeap* heap, ArdbUpdate* first) {
   while (first != nullptr) {
      ArdbUpdate* next = first->nextAddress;
      ArdbDbFreeUpdate(heap, first);
      first = next;
   }
}

// Runs without the context lock, so the callback may call back into the context. A null list comes
// from a set without ARDB_CB_COLLECT and says only that something changed. The list is freed once
// the call returns, so the callback must not keep it.
void CallUpdateFn(ArdbCtx* context, const ArdbCbUpdateSet* set, ArdbUpdate* first) {
   // A context without an update callback has nowhere to deliver to.
   auto function = reinterpret_cast<ArdbUpdateFn>(context->updateFn);
   if (function != nullptr) {
      function(context->clientData,
               reinterpret_cast<void*>(static_cast<uintptr_t>(set->registrationData)), first,
               context);
   }
}

bool Freeing(ArdbCtxState* state) {
   return DispatchState(state).load(std::memory_order_acquire) == ARDB_DISPATCH_FREEING;
}

// Delivers one registration's queue; false when a free of the context
// arrived during a call (lock held on entry and on return).
bool DeliverRegistration(ArdbCtx* context, ArdbCbRegistration* registration) {
   ArdbDb* db = context->db;
   ArdbHeap* heap = &db->heap;
   ArdbCtxState* state = context->state;
   ArdbCbUpdateSet* set = SetOf(heap, registration);
   // Cleared before the lock is released, so a mark set by a commit during the call is not wiped
   // out afterwards.
   set->hasUpdates = 0;
   // A set that does not collect gets a single call, however many changes were committed since the
   // last one.
   if ((set->flags & ARDB_CB_COLLECT) == 0) {
      ArdbCtxUnlock(context);
      CallUpdateFn(context, set, nullptr);
      ArdbCtxLock(context);
      return !Freeing(state);
   }
   // Tested again after each call, because the callback may unregister this very registration,
   // which during a delivery only sets the mark.
   while (set->removed == 0) {
      // The view is built anew each round: the lock was released during the call, and commits may
      // have queued more changes meanwhile.
      ArdbTreeView tree;
      ArdbTreeView_Init(&tree, heap, set->updates);
      tree.releaseValueEx = ArdbFreeCbUpdateH;
      if (ArdbTree_First(&tree) == nullptr) {
         break;
      }
      ArdbUpdate* first = TakeInstance(db, registration, &tree);
      // The list is already out of the tree, so it can be read and freed without the lock.
      ArdbCtxUnlock(context);
      CallUpdateFn(context, set, first);
      FreeUpdateList(heap, first);
      ArdbCtxLock(context);
      // What is still queued stays undelivered once the context is to be freed.
      if (Freeing(state)) {
         return false;
      }
   }
   return true;
}

}  // namespace

// Puts a copy of the entry at the head of the list. A null entry leaves the list as it is and
// counts as success; when memory runs out, *newList is not written.
bool ArdbCbAddCb(ArdbHeap* heap, uint64_t list, const ArdbCbEntry* entry, uint64_t* newList) {
   if (entry == nullptr) {
      *newList = list;
      return true;
   }
   auto* copy = static_cast<ArdbCbEntry*>(heap->Alloc(heap, sizeof(ArdbCbEntry)));
   if (copy == nullptr) {
      return false;
   }
   copy->registration = entry->registration;
   copy->state = entry->state;
   copy->next = list;
   *newList = ArdbHeap_Offset(heap, copy);
   return true;
}

// Takes out the first entry of that registration. *newList serves as the link to the head, so the
// first entry needs no special case: from A, B, removing A stores B's offset there, and removing B
// sets A's next to 0. If nothing matches, the list is unchanged and the result is false.
bool ArdbCbRemoveCb(ArdbHeap* heap, uint64_t list, uint64_t registration, uint64_t* newList) {
   *newList = list;
   uint64_t* link = newList;
   while (*link != 0) {
      auto* entry = ArdbHeap_At<ArdbCbEntry>(heap, *link);
      if (entry->registration == registration) {
         *link = entry->next;
         heap->Free(heap, entry);
         return true;
      }
      link = &entry->next;
   }
   return false;
}

// Adding at the head reverses the order: A, B, C becomes C, B, A. Delivery does not depend on it,
// since it follows the context's own list. On failure the partial copy is freed and *newList is
// not written.
bool ArdbCbCloneCb(ArdbHeap* heap, uint64_t list, uint64_t* newList) {
   uint64_t copy = 0;
   for (uint64_t at = list; at != 0; at = ArdbHeap_At<ArdbCbEntry>(heap, at)->next) {
      uint64_t grown;
      if (!ArdbCbAddCb(heap, copy, ArdbHeap_At<ArdbCbEntry>(heap, at), &grown)) {
         ArdbCbFreeCbNodeList(heap, copy);
         return false;
      }
      copy = grown;
   }
   *newList = copy;
   return true;
}

// Frees the entries alone; the registrations they name belong to their contexts' lists.
void ArdbCbFreeCbNodeList(ArdbHeap* heap, uint64_t list) {
   while (list != 0) {
      auto* entry = ArdbHeap_At<ArdbCbEntry>(heap, list);
      list = entry->next;
      heap->Free(heap, entry);
   }
}

// Fills a short-lived view of the index, built anew for each operation. What lasts is the
// descriptor in the heap, found through record->callbackIndex; during ArdbCbIndexInit the
// descriptor comes from ArdbPathIndex_Init, and its offset is stored afterwards.
void ArdbCbIndexContext(ArdbDb* db, ArdbDbRecord* record, ArdbPathIndex* index) {
   memset(index, 0, sizeof *index);
   index->heap = db->heap;
   index->releaseValueEx = ArdbCbFreeCbNodeList;
   index->cloneValue = CloneValue;
   index->addValue = AddValue;
   index->removeValue = RemoveValue;
   index->desc = ArdbHeap_At<ArdbPathIndexDesc>(&db->heap, record->callbackIndex);
}

bool ArdbCbIndexInit(ArdbDb* db, ArdbDbRecord* record) {
   ArdbPathIndex index;
   ArdbCbIndexContext(db, record, &index);
   if (!ArdbPathIndex_Init(&index, '/', 0, kChildArrayCapacity, kChildArrayStep)) {
      return false;
   }
   record->callbackIndex = ArdbHeap_Offset(&db->heap, index.desc);
   return true;
}

// An offset of 0 means there is no index. It is set back to 0 at the end, so a second call does
// nothing.
void ArdbCbIndexDestroy(ArdbDb* db, ArdbDbRecord* record) {
   if (record->callbackIndex == 0) {
      return;
   }
   ArdbPathIndex index;
   ArdbCbIndexContext(db, record, &index);
   ArdbPathIndex_Destroy(&index);
   record->callbackIndex = 0;
}

// The registration must have its path set already, since that is its key in the index.
bool ArdbCbInsert(ArdbDb* db, ArdbCtxState* state, uint64_t registration) {
   ArdbPathIndex index;
   ArdbCbIndexContext(db, db->record, &index);
   ArdbCbEntry entry{registration, ArdbHeap_Offset(&db->heap, state), 0};
   return ArdbPathIndex_Add(&index, Text(&db->heap, Registration(&db->heap, registration)->path),
                            &entry) != nullptr;
}

bool ArdbCbRemove(ArdbDb* db, uint64_t registration) {
   ArdbPathIndex index;
   ArdbCbIndexContext(db, db->record, &index);
   return ArdbPathIndex_Remove(&index, Text(&db->heap, Registration(&db->heap, registration)->path),
                               &registration);
}

// Leaves the context's list intact. It has to run before ArdbCb_FreeRegistrations, because the
// removal reads each registration's path.
void ArdbCbRemoveAll(ArdbDb* db, ArdbCtxState* state) {
   for (uint64_t at = state->registrations; at != 0; at = Registration(&db->heap, at)->next) {
      ArdbCbRemove(db, at);
   }
}

// Does not touch the index: an entry still there would name a freed registration. The head is
// unlinked first because its next offset is freed along with it.
void ArdbCb_FreeRegistrations(ArdbDb* db, ArdbCtxState* state) {
   ArdbHeap* heap = &db->heap;
   while (state->registrations != 0) {
      ArdbCbRegistration* registration = Registration(heap, state->registrations);
      state->registrations = registration->next;
      FreeRegistration(heap, registration);
   }
}

// Offers the change to the registrations at its path and at the nodes above it. A commit to
// "/a/b/c" reaches a registration on "/a/b/c" itself in any case, but one on "/a" only with
// ARDB_CB_BELOW. A failure stops the walk, and sets served before it keep the change.
int32_t ArdbCbQueueUpdate(ArdbPathIndex* index, ArdbDb* db, const ArdbUpdate* update,
                          ArdbCtxState* committing) {
   ArdbHeap* heap = &db->heap;
   const char* path = ArdbUpdate_Path(heap, update);
   bool found;
   ArdbPathIndexNode* node = ArdbPathIndex_Find(index, path, &found);
   if (node == nullptr) {
      return ARDB_E_NO_MEMORY;
   }
   // Removing a path that contains "/##" concerns only registrations that asked for it with
   // ARDB_CB_MAP_UNSETS.
   bool mapUnset = update->action == ARDB_ACTION_UNSET && strstr(path, "/##") != nullptr;
   for (bool first = true; node != nullptr;
        node = ArdbPathIndexNode_Parent(index, node), first = false) {
      for (uint64_t at = ArdbPathIndexNode_Value(node); at != 0;
           at = ArdbHeap_At<ArdbCbEntry>(heap, at)->next) {
         auto* entry = ArdbHeap_At<ArdbCbEntry>(heap, at);
         ArdbCbUpdateSet* set = SetOf(heap, Registration(heap, entry->registration));
         if (mapUnset && (set->flags & ARDB_CB_MAP_UNSETS) == 0) {
            continue;
         }
         bool below = (set->flags & ARDB_CB_BELOW) != 0;
         // Without ARDB_CB_BELOW the node must be the path itself. If the path is not in the
         // index, found is false and even the first node counts as one above it.
         if (!(below || (first && found))) {
            continue;
         }
         auto* owner = ArdbHeap_At<ArdbCtxState>(heap, entry->state);
         // A context can ask not to hear of its own commits.
         if (owner == committing && owner->ignoreOwnCommits) {
            continue;
         }
         int32_t result = ArdbDbAddCbUpdate(heap, set, update);
         if (result < 0) {
            return result;
         }
         owner->callbacksQueued = 1;
      }
   }
   return ARDB_OK;
}

int32_t Ardb_RegisterCallback(ArdbCtx* context, const char* path, uint32_t flags,
                              uint64_t registrationData) {
   ArdbCtxState* state = ArdbCtx_State(context);
   ArdbDb* db = context->db;
   ArdbHeap* heap = &db->heap;
   char absolute[ARDB_PATH_BUFFER_SIZE];
   int32_t result = ArdbCtx_Join(context, path, absolute);
   if (result != ARDB_OK) {
      Warning("Ardb_RegisterCallback failed: %s (%s)\n", path == nullptr ? "(null)" : path,
              Ardb_GetErrorText(result));
      return result;
   }
   ArdbCtxLock(context);
   ArdbCbUpdateSet* set = nullptr;
   char* pathCopy = nullptr;
   ArdbCbRegistration* registration = nullptr;
   if (!ArdbDbSchemaExists(db, absolute)) {
      result = ARDB_E_NO_SCHEMA_PATH;
   } else {
      set = ArdbDbNewCbUpdateSet(heap, registrationData, flags, (flags & ARDB_CB_COLLECT) != 0);
      pathCopy = ArdbDbStrDup(heap, absolute);
      registration =
          static_cast<ArdbCbRegistration*>(heap->Calloc(heap, 1, sizeof(ArdbCbRegistration)));
      // The three allocations are judged together, so one clean-up below serves whichever of them
      // failed.
      result = set == nullptr || pathCopy == nullptr || registration == nullptr ? ARDB_E_NO_MEMORY
                                                                                : ARDB_OK;
   }
   if (result == ARDB_OK) {
      registration->set = ArdbHeap_Offset(heap, set);
      registration->path = ArdbHeap_Offset(heap, pathCopy);
      registration->pathLength = static_cast<uint32_t>(strlen(pathCopy));
      registration->next = state->registrations;
      uint64_t offset = ArdbHeap_Offset(heap, registration);
      // New registrations go to the head of the list, so a delivery serves the newest first. If
      // the index refuses, the head is put back before the registration is freed.
      state->registrations = offset;
      if (!ArdbCbInsert(db, state, offset)) {
         Warning("FAILED : CbtreeInsert for %s\n", absolute);
         state->registrations = registration->next;
         result = ARDB_E_NO_MEMORY;
      }
   }
   if (result != ARDB_OK) {
      heap->Free(heap, registration);
      heap->Free(heap, pathCopy);
      if (set != nullptr) {
         ArdbDbFreeCbUpdateSet(heap, set);
      }
   }
   ArdbCtxUnlock(context);
   if (result != ARDB_OK) {
      Warning("Ardb_RegisterCallback failed: %s (%s)\n", absolute, Ardb_GetErrorText(result));
   }
   return result;
}

// Path and registrationData must both match, as one path may carry several registrations; the
// newest match is taken. ARDB_FALSE means there was none.
int32_t Ardb_UnregisterCallback(ArdbCtx* context, const char* path, uint64_t registrationData) {
   ArdbCtxState* state = ArdbCtx_State(context);
   ArdbDb* db = context->db;
   ArdbHeap* heap = &db->heap;
   char absolute[ARDB_PATH_BUFFER_SIZE];
   int32_t result = ArdbCtx_Join(context, path, absolute);
   if (result != ARDB_OK) {
      return result;
   }
   ArdbCtxLock(context);
   uint64_t* link = &state->registrations;
   while (*link != 0) {
      ArdbCbRegistration* registration = Registration(heap, *link);
      if (strcmp(Text(heap, registration->path), absolute) == 0 &&
          SetOf(heap, registration)->registrationData == registrationData) {
         break;
      }
      link = &registration->next;
   }
   if (*link == 0) {
      result = ARDB_FALSE;
   } else if (state->callbackNesting > 0) {
      // A delivery is standing on some registration and will read its next offset after the
      // callback returns, so nothing may be freed now. The mark stops further calls, and the
      // outermost Ardb_ProcessCallbacks removes it.
      SetOf(heap, Registration(heap, *link))->removed = 1;
   } else {
      RemoveRegistration(db, link);
   }
   ArdbCtxUnlock(context);
   return result;
}

// Returns 1 while the context lives on and 0 after handing it to Ardb_FreeCtx; the caller must not
// use it after a 0.
int32_t Ardb_ProcessCallbacks(ArdbCtx* context) {
   ArdbCtxState* state = ArdbCtx_State(context);
   ArdbDb* db = context->db;
   ArdbHeap* heap = &db->heap;
   ArdbCtxLock(context);
   // Cleared before the delivery, so a value found at the end stems from a change queued
   // meanwhile.
   state->callbacksQueued = 0;
   int32_t old = ARDB_DISPATCH_IDLE;
   // In a nested call the state is already ARDB_DISPATCH_DELIVERING; the exchange then fails
   // harmlessly and the delivery goes on. Only ARDB_DISPATCH_FREEING leads to the branch below.
   DispatchState(state).compare_exchange_strong(old, ARDB_DISPATCH_DELIVERING,
                                                std::memory_order_acq_rel);
   std::atomic_ref<uint8_t>(state->notifyPending).store(0, std::memory_order_release);
   if (old == ARDB_DISPATCH_FREEING) {
      ArdbCtxUnlock(context);
      Ardb_FreeCtx(context);
      return 0;
   }
   // While this is above 0, Ardb_UnregisterCallback marks registrations instead of freeing them,
   // which keeps the walk below valid.
   state->callbackNesting++;
   for (uint64_t at = state->registrations; at != 0; at = Registration(heap, at)->next) {
      ArdbCbRegistration* registration = Registration(heap, at);
      ArdbCbUpdateSet* set = SetOf(heap, registration);
      if (set->hasUpdates == 0 || set->removed != 0) {
         continue;
      }
      if (!DeliverRegistration(context, registration)) {
         break;
      }
   }
   state->callbackNesting--;
   if (state->callbackNesting > 0) {
      ArdbCtxUnlock(context);
      return 1;  // the outermost delivery finishes the bookkeeping
   }
   for (uint64_t* link = &state->registrations; *link != 0;) {
      ArdbCbRegistration* registration = Registration(heap, *link);
      // The link advances only past a registration that stays. One the index refuses to give up
      // stays marked and is tried again after the next delivery.
      if (SetOf(heap, registration)->removed == 0 || !RemoveRegistration(db, link)) {
         link = &registration->next;
      }
   }
   std::atomic_ref<uint8_t> woken(state->woken);
   woken.store(0, std::memory_order_release);
   // Changes that arrived during the delivery may belong to registrations already passed, so the
   // context is woken for another round.
   if (state->callbacksQueued) {
      state->callbacksQueued = 0;
      woken.store(1, std::memory_order_release);
      ArdbDbWakeContext(db, state);
   }
   ArdbCtxUnlock(context);
   old = ARDB_DISPATCH_DELIVERING;
   // The exchange fails when a free has replaced the state in the meantime; the free was left to
   // this delivery, which now carries it out.
   if (!DispatchState(state).compare_exchange_strong(old, ARDB_DISPATCH_IDLE,
                                                     std::memory_order_acq_rel)) {
      Ardb_FreeCtx(context);  // a free arrived during the delivery
      return 0;
   }
   return 1;
}

int32_t ArdbCtxSetPoll(ArdbCtx* context, IArdbPoll* poll, void (*notify)(void*), void* argument) {
   ArdbCtxState* state = ArdbCtx_State(context);
   ArdbDb* db = context->db;
   // The old waiter goes first, so a context has at most one; if the pool then refuses the new
   // one, the context is left without any.
   ArdbCtxDetachPool(context);
   ArdbWqpoolView pool;
   ArdbDb_PoolView(db, &pool);
   ArdbWaiter* waiter = nullptr;
   int32_t result = ArdbWqpoolAdd(&pool, poll, notify, argument, &waiter);
   if (result < 0) {
      return result;
   }
   ArdbCtxLock(context);
   state->poolEntry = ArdbHeap_Offset(&db->heap, waiter);
   ArdbCtxUnlock(context);
   return ARDB_OK;
}

// Being notified runs Ardb_ProcessCallbacks on this context, by way of ArdbCtxNotify.
int32_t Ardb_SetCtxPoll(ArdbCtx* context, IArdbPoll* poll) {
   return ArdbCtxSetPoll(context, poll, ArdbCtxNotify, context);
}

void ArdbCtxNotify(void* context) { Ardb_ProcessCallbacks(static_cast<ArdbCtx*>(context)); }

// Returns the flag ArdbWqpoolRemove reports, or 1 when there was no waiter to remove.
int32_t ArdbCtxDetachPool(ArdbCtx* context) {
   ArdbCtxState* state = ArdbCtx_State(context);
   ArdbDb* db = context->db;
   // Cleared under the lock first, so that no commit wakes the waiter any
   // more once it may be freed.
   ArdbCtxLock(context);
   auto* waiter = ArdbHeap_At<ArdbWaiter>(&db->heap, state->poolEntry);
   state->poolEntry = 0;
   context->reserved[0] = nullptr;
   context->reserved[1] = nullptr;
   ArdbCtxUnlock(context);
   if (waiter == nullptr) {
      return 1;
   }
   ArdbWqpoolView pool;
   ArdbDb_PoolView(db, &pool);
   uint8_t removed = 1;
   ArdbWqpoolRemove(&pool, waiter, &removed);
   return removed;
}
