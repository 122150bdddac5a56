/*
 * Creates, clones, configures and frees contexts, moves their current path, and opens and ends
 * their transactions. Each handle points at a state in the database heap, and that state is linked
 * into a list in the database record, so links and shared strings are changed under the lock that
 * ArdbCtxLock takes. Value operations fill the state's pending tree while a transaction is open;
 * Ardb_EndTransaction turns that tree into an ordered update list, commits it with the lock
 * released and then empties the tree. Freeing runs in stages, because a delivery or a pool call
 * elsewhere may have to finish it.
 */
#include "lib/ardb/ardbCtx.h"

#include <atomic>
#include <cstring>

#include "lib/ardb/ardbCb.h"
#include "lib/ardb/ardbCtxValue.h"
#include "lib/ardb/ardbDb.h"
#include "lib/ardb/ardbDbSchema.h"
#include "lib/ardb/ardbFatal.h"
#include "lib/ardb/ardbPath.h"
#include "lib/ardb/ardbResult.h"
#include "lib/ardb/wqpool.h"
#include "lib/log/log.h"
#include "lib/log/panic.h"

namespace {

// The pointer goes straight into the database heap and nothing is copied, so it is good only until
// that string is freed or replaced.
const char* Text(const ArdbHeap* heap, uint64_t offset) {
   return ArdbHeap_At<const char>(heap, offset);
}

// FreeState also runs on a partly built state whose offsets are still 0 from the Calloc, so an
// offset of 0 must pass through here without effect.
void FreeOffset(ArdbHeap* heap, uint64_t offset) { heap->Free(heap, ArdbHeap_Ptr(heap, offset)); }

// The field stays a plain int32_t so that the asserted heap layout holds; the atomic view is made
// anew for each access. An access that can race with another thread has to go through this view.
std::atomic_ref<int32_t> DispatchState(ArdbCtxState* state) {
   return std::atomic_ref<int32_t>(state->dispatchState);
}

std::atomic_ref<uint8_t> NotifyPending(ArdbCtxState* state) {
   return std::atomic_ref<uint8_t>(state->notifyPending);
}

// The release function belongs to the view and not to the stored header, so it is set each time.
// Without it, ArdbTree_Clear and ArdbTree_Destroy would drop the nodes without handing the pending
// records to ArdbDbFreePending.
void PendingView(ArdbDb* db, ArdbCtxState* state, ArdbTreeView* view) {
   ArdbTreeView_Init(view, &db->heap, state->pending);
   view->releaseValueEx = ArdbDbFreePending;
}

// Frees a state and everything it owns; its registrations are already out
// of the callback index.
void FreeState(ArdbDb* db, ArdbCtxState* state) {
   ArdbHeap* heap = &db->heap;
   FreeOffset(heap, state->description);
   FreeOffset(heap, state->currentPath);
   FreeOffset(heap, state->user);
   // The offset is still 0 when NewState failed before the tree was made; there is then no tree to
   // open a view on.
   if (state->pending != 0) {
      ArdbTreeView view;
      PendingView(db, state, &view);
      ArdbTree_Destroy(&view);
   }
   ArdbCb_FreeRegistrations(db, state);
   heap->Free(heap, state);
}

// A new state at "/" with an empty pending tree; null when anything
// cannot be allocated (nothing is left).
ArdbCtxState* NewState(ArdbDb* db, uint32_t flags, const char* user) {
   // Each piece is stored in the state as soon as it exists, so that a later failure can hand the
   // half-filled state to FreeState. The zeros from Calloc mark the pieces that were never made.
   ArdbHeap* heap = &db->heap;
   auto* state = static_cast<ArdbCtxState*>(heap->Calloc(heap, 1, sizeof(ArdbCtxState)));
   if (state == nullptr) {
      return nullptr;
   }
   state->creationFlags = flags;
   ArdbTreeView view;
   // The view starts with header offset 0, meaning no tree yet. ArdbTree_Init makes the header,
   // and its offset is then read back from the view into the state.
   ArdbTreeView_Init(&view, heap, 0);
   bool made = ArdbTree_Init(&view, nullptr);
   if (made) {
      state->pending = ArdbTreeView_HeaderOffset(&view);
      char* root = ArdbDbStrDup(heap, "/");
      state->currentPath = ArdbHeap_Offset(heap, root);
      made = root != nullptr;
   }
   if (made && user != nullptr) {
      char* copy = ArdbDbStrDup(heap, user);
      state->user = ArdbHeap_Offset(heap, copy);
      made = copy != nullptr;
   }
   if (!made) {
      FreeState(db, state);
      return nullptr;
   }
   return state;
}

// Takes the state out of the database record's context list (lock held).
void UnlinkState(ArdbDb* db, ArdbCtxState* state) {
   ArdbHeap* heap = &db->heap;
   uint64_t offset = ArdbHeap_Offset(heap, state);
   // The walk keeps the address of the link and not of the state, so the head of the list needs no
   // case of its own. With A, B, C in the list and B to be removed, link ends at A's next field,
   // which then receives the offset of C. A state that is not in the list leaves the list as it
   // was.
   uint64_t* link = &db->record->contextStates;
   while (*link != 0 && *link != offset) {
      link = &ArdbHeap_At<ArdbCtxState>(heap, *link)->next;
   }
   if (*link == offset) {
      *link = state->next;
   }
   state->next = 0;
}

// Empties the tree but keeps its header, so state->pending stays valid for the next transaction.
// Both callers hold the context lock.
void ClearTransaction(ArdbCtx* context, ArdbCtxState* state) {
   ArdbTreeView view;
   PendingView(context->db, state, &view);
   ArdbTree_Clear(&view);
   state->inTransaction = 0;
   state->hasPending = 0;
}

// The update list of the open transaction in the order the commit needs:
// unsets of plain paths, unsets of array and map elements, then sets and
// reads, each in path order. Null with *failed set when a record cannot be
// allocated (nothing is left).
ArdbUpdate* BuildUpdateList(ArdbCtx* context, ArdbCtxState* state, bool* failed) {
   ArdbHeap* heap = &context->db->heap;
   ArdbTreeView view;
   PendingView(context->db, state, &view);
   // One list per group: 0 for plain unsets, 1 for element unsets, 2 for the rest. For a tree with
   // a set of "/a/", an unset of "/b/#1/" and an unset of "/c/", the groups are {"/c/"},
   // {"/b/#1/"}, {"/a/"}, and they are joined in that order.
   ArdbUpdate* firsts[3] = {nullptr, nullptr, nullptr};
   ArdbUpdate* lasts[3] = {nullptr, nullptr, nullptr};
   *failed = false;
   for (ArdbTreeNode* node = ArdbTree_First(&view); node != nullptr;
        node = ArdbTree_Next(&view, node)) {
      auto* pending = ArdbHeap_At<ArdbPending>(heap, node->value);
      auto* update = static_cast<ArdbUpdate*>(heap->Calloc(heap, 1, sizeof(ArdbUpdate)));
      if (update == nullptr) {
         *failed = true;
         break;
      }
      update->action = static_cast<int32_t>(pending->action);
      update->testAndSet = pending->readFirst;
      // Path and value are offsets borrowed from the tree node and its pending record. The update
      // list must therefore be dropped before the pending tree is cleared.
      update->path = node->key;
      update->value = pending->value;
      update->seq = pending->seq;
      int list = 2;
      if (pending->action == ARDB_ACTION_UNSET) {
         list = ArdbPathIsElement(Text(heap, node->key)) ? 1 : 0;
      }
      if (lasts[list] == nullptr) {
         firsts[list] = update;
      } else {
         lasts[list]->next = ArdbHeap_Offset(heap, update);
      }
      lasts[list] = update;
   }
   ArdbUpdate* first = nullptr;
   ArdbUpdate* tail = nullptr;
   // Joins the groups that are not empty by linking the last record of one to the first of the
   // next. The final record keeps the next offset 0 it got from Calloc, which ends the list. This
   // also runs after a failed allocation, so one walk can then reach each record made.
   for (int list = 0; list < 3; list++) {
      if (firsts[list] == nullptr) {
         continue;
      }
      if (tail == nullptr) {
         first = firsts[list];
      } else {
         tail->next = ArdbHeap_Offset(heap, firsts[list]);
      }
      tail = lasts[list];
   }
   if (*failed) {
      // The lists are linked up to the failure; free what was made.
      for (ArdbUpdate* update = first; update != nullptr;) {
         ArdbUpdate* next = ArdbUpdate_Next(heap, update);
         heap->Free(heap, update);
         update = next;
      }
      return nullptr;
   }
   return first;
}

}  // namespace

ArdbCtxState* ArdbCtx_State(ArdbCtx* context) {
   // Ardb_FreeCtx sets the state pointer to null, so a record that outlives its free (ownsRecord
   // is 0) stops here when it is used again, before anything is read through the pointer.
   if (context->state == nullptr) {
      char name[256];
      ArdbSourceName(__FILE__, name, sizeof name);
      Panic("ASSERT %s:%d bugNr=%d\n", name, __LINE__, 0);
   }
   return context->state;
}

int32_t ArdbCtx_Join(ArdbCtx* context, const char* path, char* out) {
   // The current path is read without the lock. That holds because a context is used by one thread
   // at a time, and its path is replaced only on its own behalf.
   return ArdbPathJoinTo(Text(&context->db->heap, ArdbCtx_State(context)->currentPath), path, out);
}

void ArdbCtx_SendEvent(ArdbCtx* context, int32_t code) {
   ArdbDb* db = context->db;
   // The callers in this unit send events after dropping the lock they took themselves, so the
   // handler is not run inside their critical section.
   if (db->contextEvent != nullptr) {
      db->contextEvent(code, context, db->contextEventData);
   }
}

void ArdbCtx_PendingView(ArdbCtx* context, ArdbTreeView* view) {
   PendingView(context->db, ArdbCtx_State(context), view);
}

int32_t Ardb_AllocCtx(ArdbDb* db, uint32_t flags, const char* user, ArdbCtx** context) {
   *context = nullptr;
   if (db == nullptr) {
      return ARDB_E_INVALID_ARGUMENT;
   }
   ArdbHeap* heap = &db->heap;
   auto* made = static_cast<ArdbCtx*>(heap->Calloc(heap, 1, sizeof(ArdbCtx)));
   if (made == nullptr) {
      return ARDB_E_NO_MEMORY;
   }
   // The state must be attached before the first ArdbCtxLock, which reads the creation flags
   // through it. The database reference is taken only after both allocations worked, so the
   // failure returns above it have no reference to give back.
   made->db = db;
   made->ownsRecord = 1;
   made->state = NewState(db, flags, user);
   if (made->state == nullptr) {
      heap->Free(heap, made);
      return ARDB_E_NO_MEMORY;
   }
   ArdbDbAddRef(db);
   ArdbCtxLock(made);
   made->state->next = db->record->contextStates;
   db->record->contextStates = ArdbHeap_Offset(heap, made->state);
   ArdbCtxUnlock(made);
   *context = made;
   ArdbCtx_SendEvent(made, ARDB_CTX_CREATED);
   return ARDB_OK;
}

void Ardb_FreeCtx(ArdbCtx* context) {
   if (context == nullptr) {
      return;
   }
   ArdbCtxState* state = ArdbCtx_State(context);
   ArdbDb* db = context->db;
   // A call that finds the state already at ARDB_DISPATCH_FREEING is a later one finishing an
   // earlier free. It skips the detach and goes on to the checks below.
   if (DispatchState(state).load(std::memory_order_acquire) != ARDB_DISPATCH_FREEING) {
      ArdbCtxLock(context);
      // The waiter is looked at before the detach, because the state's pool entry cannot be relied
      // on afterwards. The function and its argument must both match for the pending call to be
      // this context's own.
      auto* waiter = ArdbHeap_At<ArdbWaiter>(&db->heap, state->poolEntry);
      bool ownNotify =
          waiter != nullptr && waiter->function == ArdbCtxNotify && waiter->argument == context;
      ArdbCtxUnlock(context);
      bool deferred = ArdbCtxDetachPool(context) == 0;
      // A waiter that only goes when its entry's run ends still serves a
      // pending signal; when its function is the context's own
      // notification, that call finishes the free. Other notification
      // functions find their owner by number and never reach a freed
      // context.
      ArdbCtxLock(context);
      state->poolOwesCall = deferred && ownNotify ? 1 : 0;
      ArdbCtxUnlock(context);
   }
   ArdbCtxLock(context);
   // The exchange marks the free and learns in one atomic step what was running. With a separate
   // load and store, a delivery could start or end in between, and both sides or neither would
   // finish the free.
   int32_t old = DispatchState(state).exchange(ARDB_DISPATCH_FREEING, std::memory_order_acq_rel);
   bool notifyPending = NotifyPending(state).load(std::memory_order_acquire) != 0;
   // The flags are copied into locals under the lock. Once it is dropped, another thread may
   // finish the free, so the early returns below must not touch the context or its state.
   bool poolOwesCall = state->poolOwesCall != 0;
   ArdbCtxUnlock(context);
   if (old == ARDB_DISPATCH_DELIVERING) {
      return;  // the delivery frees the context when it ends
   }
   if (notifyPending && poolOwesCall) {
      return;  // so does the pool's pending call
   }
   // Sent while the state is still attached and linked, so the handler can still ask the context
   // for its parameters.
   ArdbCtx_SendEvent(context, ARDB_CTX_FREEING);
   ArdbCtxLock(context);
   // Registrations and list link go under one lock before any memory is freed; otherwise another
   // thread holding the lock could still reach the state through the callback index or the list.
   // The state pointer is cleared only after the unlock, which needs it.
   ArdbCbRemoveAll(db, state);
   UnlinkState(db, state);
   ArdbCtxUnlock(context);
   FreeState(db, state);
   context->state = nullptr;
   if (context->ownsRecord) {
      // The handle record came from this heap table, and a local copy of the table is used to free
      // it. The database reference is released last, since the heap and the record reached through
      // db are needed until here.
      ArdbHeap heap = db->heap;
      memset(context, 0, sizeof *context);
      heap.Free(&heap, context);
   }
   ArdbDbRelease(db);
}

int32_t Ardb_CloneCtx(ArdbCtx* context, uint32_t flags, ArdbCtx** clone) {
   *clone = nullptr;
   ArdbCtxState* state = ArdbCtx_State(context);
   ArdbDb* db = context->db;
   // The creation flags are inherited whatever the clone flags say; the user only with
   // ARDB_CLONE_USER. With flags 5 (1 + 4) the clone gets the user and the current path, while its
   // callbacks stay null.
   const char* user = (flags & ARDB_CLONE_USER) != 0 ? Text(&db->heap, state->user) : nullptr;
   ArdbCtx* made;
   int32_t result = Ardb_AllocCtx(db, state->creationFlags, user, &made);
   if (result < 0) {
      return result;
   }
   ArdbCtxState* madeState = made->state;
   if ((flags & ARDB_CLONE_PARAMS) != 0) {
      ArdbCtx_SendEvent(context, ARDB_CTX_PARAMS_COPYING);
      made->updateFn = context->updateFn;
      made->clientData = context->clientData;
      made->waitFn = context->waitFn;
      madeState->ignoreOwnCommits = state->ignoreOwnCommits;
      madeState->hookBypass = state->hookBypass;
      ArdbCtx_SendEvent(context, ARDB_CTX_PARAMS_CHANGED);
   }
   if ((flags & ARDB_CLONE_PATH) != 0) {
      // The path takes the normal route through Ardb_SetCurrentPath, so links are followed and the
      // schema entry is checked again; the clone fails if the entry has gone.
      result = Ardb_SetCurrentPath(made, Text(&db->heap, state->currentPath));
   }
   if (result >= 0 && (flags & ARDB_CLONE_POLL) != 0) {
      made->waitFn = context->waitFn;
      ArdbCtxLock(context);
      uint64_t waiter = state->poolEntry;
      ArdbCtxUnlock(context);
      if (waiter != 0) {
         ArdbWqpoolView pool;
         ArdbDb_PoolView(db, &pool);
         IArdbPoll* poll = nullptr;
         // ArdbWaiterGetPoll hands over a reference to the poll object. It is released after
         // Ardb_SetCtxPoll whether or not that call succeeded.
         result = ArdbWaiterGetPoll(&pool, waiter, &poll);
         if (result >= 0) {
            result = Ardb_SetCtxPoll(made, poll);
            poll->Release(poll);
         }
      }
   }
   if (result < 0) {
      // An ordinary free undoes all that was set up so far, including the list link and the
      // database reference, and it sends ARDB_CTX_FREEING for the clone.
      Ardb_FreeCtx(made);
      return result;
   }
   ArdbCtx_SendEvent(made, ARDB_CTX_PARAMS_CHANGED);
   *clone = made;
   return ARDB_OK;
}

int32_t Ardb_SetCtxParam(ArdbCtx* context, int32_t type, uint64_t value) {
   ArdbCtxState* state = ArdbCtx_State(context);
   void* pointer = reinterpret_cast<void*>(static_cast<uintptr_t>(value));
   int32_t result = ARDB_OK;
   switch (type) {
      case ARDB_PARAM_UPDATE_FN:
         context->updateFn = pointer;
         break;
      case ARDB_PARAM_CLIENT_DATA:
         context->clientData = pointer;
         break;
      case ARDB_PARAM_IGNORE_OWN_COMMITS:
         state->ignoreOwnCommits = static_cast<uint8_t>(value);
         break;
      case ARDB_PARAM_WAIT_FN:
         context->waitFn = pointer;
         break;
      case ARDB_PARAM_DESCRIPTION: {
         ArdbHeap* heap = &context->db->heap;
         ArdbCtxLock(context);
         // The old text goes first, so when the copy cannot be made the context is left without a
         // description. A null pointer clears the description and is no error.
         FreeOffset(heap, state->description);
         char* copy = ArdbDbStrDup(heap, static_cast<const char*>(pointer));
         state->description = ArdbHeap_Offset(heap, copy);
         if (pointer != nullptr && copy == nullptr) {
            result = ARDB_E_NO_MEMORY;
         }
         ArdbCtxUnlock(context);
         break;
      }
      case ARDB_PARAM_HOOK_BYPASS:
         // Only bit 0 belongs to this parameter and the other bits are kept: 6 becomes 7 for a
         // value other than zero, and 7 becomes 6 for zero.
         state->hookBypass = value != 0 ? (state->hookBypass | 1u) : (state->hookBypass & ~1u);
         break;
      case ARDB_PARAM_SECOND_CALLBACK:
         context->secondCallback = pointer;
         break;
      default:
         result = ARDB_E_INVALID_ARGUMENT;
         break;
   }
   ArdbCtx_SendEvent(context, ARDB_CTX_PARAMS_CHANGED);
   return result;
}

int32_t Ardb_GetCtxParam(ArdbCtx* context, int32_t type, uint64_t* value) {
   ArdbCtxState* state = ArdbCtx_State(context);
   auto word = [](const void* pointer) {
      return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
   };
   switch (type) {
      case ARDB_PARAM_UPDATE_FN:
         *value = word(context->updateFn);
         return ARDB_OK;
      case ARDB_PARAM_CLIENT_DATA:
         *value = word(context->clientData);
         return ARDB_OK;
      case ARDB_PARAM_IGNORE_OWN_COMMITS:
         *value = state->ignoreOwnCommits;
         return ARDB_OK;
      case ARDB_PARAM_WAIT_FN:
         *value = word(context->waitFn);
         return ARDB_OK;
      case ARDB_PARAM_DESCRIPTION:
         *value = word(ArdbHeap_Ptr(&context->db->heap, state->description));
         return ARDB_OK;
      case ARDB_PARAM_HOOK_BYPASS:
         *value = state->hookBypass & 1u;
         return ARDB_OK;
      default:
         return ARDB_E_INVALID_ARGUMENT;
   }
}

int32_t Ardb_GetCurrentPath(ArdbCtx* context, char* buffer) {
   // The handle begins with its heap table, so it serves as the heap.
   const ArdbHeap* heap = reinterpret_cast<const ArdbHeap*>(context->db);
   const char* current = ArdbHeap_At<const char>(heap, context->state->currentPath);
   // The current path is always a path that fits its buffer; the bound only
   // keeps a damaged heap from writing past it.
   size_t length = strnlen(current, ARDB_PATH_MAX_LENGTH);
   memcpy(buffer, current, length);
   buffer[length] = '\0';
   return ARDB_OK;
}

int32_t Ardb_SetCurrentPath(ArdbCtx* context, const char* path) {
   ArdbCtxState* state = ArdbCtx_State(context);
   ArdbDb* db = context->db;
   ArdbHeap* heap = &db->heap;
   char resolved[ARDB_PATH_BUFFER_SIZE];
   int32_t result = ArdbCtx_Join(context, path, resolved);
   if (result == ARDB_OK) {
      // Link resolution, schema check and replacement share one hold of the lock, so the schema
      // cannot change between the check and the store.
      ArdbCtxLock(context);
      result = ArdbCtxResolveLinks(context, resolved);
      if (result >= 0 && !ArdbDbSchemaExists(db, resolved)) {
         result = ARDB_E_NO_SCHEMA_PATH;
      }
      if (result >= 0) {
         char* copy = ArdbDbStrDup(heap, resolved);
         if (copy == nullptr) {
            result = ARDB_E_NO_MEMORY;
         } else {
            // The old path is freed only once the new copy exists, which is what keeps the old one
            // in place when memory runs out.
            FreeOffset(heap, state->currentPath);
            state->currentPath = ArdbHeap_Offset(heap, copy);
         }
      }
      ArdbCtxUnlock(context);
   }
   if (result < 0) {
      if (db->record->traceLevel > 0 && db->record->traceFn != nullptr) {
         db->record->traceFn(db);
      }
      Warning("Ardb_SetCurrentPath Failed: %s (%s)\n", path == nullptr ? "(null)" : path,
              Ardb_GetErrorText(result));
   }
   return result;
}

int32_t Ardb_GetAbsPath(ArdbCtx* context, const char* path, char* buffer) {
   char resolved[ARDB_PATH_BUFFER_SIZE];
   int32_t result = ArdbCtx_Join(context, path, resolved);
   if (result != ARDB_OK) {
      return result;
   }
   ArdbCtxLock(context);
   result = ArdbCtxResolveLinks(context, resolved);
   ArdbCtxUnlock(context);
   if (result < 0) {
      return result;
   }
   // The work is done in a local buffer and copied only on success. That lets buffer and path be
   // the same memory, and leaves buffer untouched when an error is returned.
   strcpy(buffer, resolved);
   return ARDB_OK;
}

ArdbDb* Ardb_GetDb(ArdbCtx* context) { return context->db; }

bool ArdbCtxNotInTransaction(ArdbCtx* context) { return context->state->inTransaction == 0; }

int32_t Ardb_BeginTransaction(ArdbCtx* context) {
   ArdbCtxState* state = ArdbCtx_State(context);
   // Transactions do not nest: a second begin is refused and the first stays open with its pending
   // changes.
   if (state->inTransaction) {
      return ARDB_E_IN_TRANSACTION;
   }
   ArdbCtxLock(context);
   state->inTransaction = 1;
   ArdbCtxUnlock(context);
   return ARDB_OK;
}

int32_t Ardb_EndTransaction(ArdbCtx* context, uint8_t commit) {
   ArdbCtxState* state = ArdbCtx_State(context);
   if (!state->inTransaction) {
      return commit ? ARDB_E_NOT_IN_TRANSACTION : ARDB_FALSE;
   }
   ArdbHeap* heap = &context->db->heap;
   ArdbCtxLock(context);
   // hasPending is raised by sets and unsets but not by reads, so a transaction that only read
   // ends here with ARDB_OK and no commit.
   if (!commit || !state->hasPending) {
      ClearTransaction(context, state);
      ArdbCtxUnlock(context);
      return ARDB_OK;
   }
   bool failed;
   ArdbUpdate* first = BuildUpdateList(context, state, &failed);
   ArdbCtxUnlock(context);
   int32_t result = ARDB_E_NO_MEMORY;
   if (!failed) {
      // Committed without the context lock held here: a commit that goes
      // to a peer releases the database lock while the peer answers.
      bool applied;
      result = ArdbDbCommitUpdates(context->db, first, context, nullptr, false, &applied);
   }
   ArdbCtxLock(context);
   // The records only; paths and values belong to the pending tree.
   for (ArdbUpdate* update = first; update != nullptr;) {
      ArdbUpdate* next = ArdbUpdate_Next(heap, update);
      heap->Free(heap, update);
      update = next;
   }
   // The transaction ends whatever the commit returned. After a failure the pending changes are
   // gone, and the caller has to begin again and repeat them.
   ClearTransaction(context, state);
   ArdbCtxUnlock(context);
   return result;
}

void ArdbCtxLock(ArdbCtx* context) {
   // Lock and unlock both decide by the creation flags, so those must not change during the life
   // of a context. The database lock must also be re-entrant: a read holding it reaches
   // ArdbCtxAuthorizeUpdate, which takes it again.
   if ((ArdbCtx_State(context)->creationFlags & ARDB_CTX_NO_LOCK) == 0) {
      ArdbDbLock(context->db);
   }
}

void ArdbCtxUnlock(ArdbCtx* context) {
   if ((ArdbCtx_State(context)->creationFlags & ARDB_CTX_NO_LOCK) == 0) {
      ArdbDbUnlock(context->db);
   }
}

int32_t ArdbCtxAuthorizeUpdate(ArdbCtx* context, ArdbTuple* tuple, const char* path, int32_t action,
                               const char* value) {
   ArdbCtxState* state = ArdbCtx_State(context);
   ArdbDb* db = context->db;
   if ((state->creationFlags & ARDB_CTX_NO_LOCK) != 0 || (state->hookBypass & 1u) != 0) {
      return ARDB_OK;
   }
   ArdbDbHooks* hooks = ArdbDbGetHooks(db);
   if (hooks == nullptr || hooks->AuthorizeUpdate == nullptr) {
      return ARDB_OK;
   }
   ArdbDbLock(db);
   // The tuple is needed only for its policy. A caller that read its value from a pending record
   // passes null and the tuple is looked up here; a path without a tuple is reported with policy
   // 0.
   if (tuple == nullptr) {
      ArdbTreeView tuples;
      ArdbDb_TuplesView(db, &tuples);
      ArdbTreeNode* node = ArdbTree_Find(&tuples, path);
      tuple = node == nullptr ? nullptr : ArdbHeap_At<ArdbTuple>(&db->heap, node->value);
   }
   int32_t result = hooks->AuthorizeUpdate(hooks, Text(&db->heap, state->user), path, action, value,
                                           &state->hookData, tuple == nullptr ? 0 : tuple->policy);
   ArdbDbUnlock(db);
   return result;
}

int32_t ArdbCtxAuthorizeUpdates(ArdbCtx* context, ArdbUpdate* first) {
   ArdbCtxState* state = ArdbCtx_State(context);
   ArdbDb* db = context->db;
   ArdbDbHooks* hooks = ArdbDbGetHooks(db);
   if ((state->hookBypass & 1u) != 0 || hooks == nullptr || first == nullptr) {
      return ARDB_OK;
   }
   if (hooks->AuthorizeUpdates == nullptr) {
      return ARDB_FALSE;
   }
   ArdbHeap* heap = &db->heap;
   ArdbDbLock(db);
   // Turns the offsets into addresses so that the hook can follow plain pointers. The loop steps
   // by nextAddress, so the body must fill that field before the step reads it.
   for (ArdbUpdate* update = first; update != nullptr; update = update->nextAddress) {
      update->nextAddress = ArdbUpdate_Next(heap, update);
      update->pathAddress = ArdbUpdate_Path(heap, update);
      update->valueAddress = ArdbUpdate_Value(heap, update);
   }
   int32_t result =
       hooks->AuthorizeUpdates(hooks, Text(heap, state->user), &state->hookData, first);
   ArdbDbUnlock(db);
   return result;
}
