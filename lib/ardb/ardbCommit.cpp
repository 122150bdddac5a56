/*
 * Commits lists of updates, either into this database or through the connection whose subscription
 * covers their paths. ArdbDbCommitUpdates picks the route under the database lock and runs the
 * checks on numbers, schema and authorization before anything is changed or sent. A list that
 * stays here goes to ArdbDbApplyUpdates, which writes the tuples and then has ArdbDbFireCallbacks
 * queue the changes and wake the contexts concerned. The remaining functions build, merge and free
 * the update records and the per-callback sets, which live in the database's heap and refer to
 * their strings by offset.
 */
#include "lib/ardb/ardbCommit.h"

#include <atomic>
#include <cstring>

#include "lib/ardb/ardbCb.h"
#include "lib/ardb/ardbCnx.h"
#include "lib/ardb/ardbCtx.h"
#include "lib/ardb/ardbDb.h"
#include "lib/ardb/ardbDbSchema.h"
#include "lib/ardb/ardbFatal.h"
#include "lib/ardb/ardbPath.h"
#include "lib/ardb/ardbResult.h"
#include "lib/ardb/ardbText.h"
#include "lib/ardb/wqpool.h"
#include "lib/log/log.h"

namespace {

const char* Text(const ArdbHeap* heap, uint64_t offset) {
   return ArdbHeap_At<const char>(heap, offset);
}

// A value as the stale-data lines print it: a set without text is the
// empty text.
const char* Shown(const char* text) { return text == nullptr ? "" : text; }

[[noreturn]] void InvalidAction(int32_t action) {
   Warning("%s: Invalid update action: %d\n", "ArdbDbCommitUpdates", action);
   ARDB_NOT_REACHED();
}

// Logs every update of a list, before a stale-data line for a path that
// has no tuple.
void LogList(ArdbHeap* heap, ArdbUpdate* first) {
   for (ArdbUpdate* update = first; update != nullptr; update = ArdbUpdate_Next(heap, update)) {
      const char* value = ArdbUpdate_Value(heap, update);
      Warning("%d %s = %s [%d]\n", update->action, ArdbUpdate_Path(heap, update),
              value == nullptr ? "(null)" : value, static_cast<int32_t>(update->seq));
   }
}

void LogUnknownPath(int32_t action, const char* path, const char* value) {
   switch (action) {
      case ARDB_ACTION_SET:
         Warning("[Ardb_Set] Setting unknown path: %s to %s\n", path, Shown(value));
         break;
      case ARDB_ACTION_UNSET:
         Warning("[Ardb_Unset] Unsetting unknown path: %s\n", path);
         break;
      default:
         Warning("[Ardb_Get] Reading unknown path: %s\n", path);
         break;
   }
}

// Each update's number must follow its tuple's (or be 1 without a tuple,
// for a path the schema knows).
int32_t CheckSequence(ArdbDb* db, ArdbUpdate* first) {
   ArdbHeap* heap = &db->heap;
   ArdbTreeView tuples;
   ArdbDb_TuplesView(db, &tuples);
   for (ArdbUpdate* update = first; update != nullptr; update = ArdbUpdate_Next(heap, update)) {
      const char* path = ArdbUpdate_Path(heap, update);
      const char* value = Shown(ArdbUpdate_Value(heap, update));
      // Narrowed for the log lines only; the comparisons below use the full number.
      int32_t s = static_cast<int32_t>(update->seq);
      if (update->action < ARDB_ACTION_READ || update->action > ARDB_ACTION_UNSET) {
         InvalidAction(update->action);
      }
      ArdbTreeNode* node = ArdbTree_Find(&tuples, path);
      if (node != nullptr) {
         auto* tuple = ArdbHeap_At<ArdbTuple>(heap, node->value);
         // A tuple at number 4 accepts only an update numbered 5; 4 and 6 are both stale. Reads
         // are held to the same rule, so a value that changed after a transaction read it makes
         // the whole list fail.
         if (update->seq == tuple->seq + 1) {
            continue;
         }
         // A tuple can be there with isSet clear. Its number still counts, so the next set has to
         // follow that number and does not start again at 1.
         const char* current = tuple->isSet ? Shown(Text(heap, tuple->value)) : "_UNSET_";
         int32_t t = static_cast<int32_t>(tuple->seq);
         switch (update->action) {
            case ARDB_ACTION_SET:
               Warning(
                   "[Ardb_Set] Stale data for path: %s (current value '%s' -> new value "
                   "'%s') [%d->%d]\n",
                   path, current, value, t, s);
               break;
            case ARDB_ACTION_UNSET:
               Warning("[Ardb_Unset] Stale data for path: %s (current value '%s') [%d->%d]\n", path,
                       current, t, s);
               break;
            default:
               Warning(
                   "[Ardb_Get] Stale data for path: %s (current value '%s' -> new value "
                   "'%s') [%d->%d]\n",
                   path, current, value, t, s);
               break;
         }
         return ARDB_E_STALE_DATA;
      }
      // A path without a tuple counts as number 0, which is why only 1 can follow and why the
      // lines below print [0->n].
      if (update->seq != 1) {
         LogList(heap, first);
         switch (update->action) {
            case ARDB_ACTION_SET:
               Warning(
                   "[Ardb_Set] Stale data for path: %s (current value is unset -> new value "
                   "'%s') [0->%d]\n",
                   path, value, s);
               break;
            case ARDB_ACTION_UNSET:
               Warning("[Ardb_Unset] Stale data for path: %s (current value unset) [0->%d]\n", path,
                       s);
               break;
            default:
               Warning(
                   "[Ardb_Get] Stale data for path: %s (current value is unset -> new value "
                   "'%s') [0->%d]\n",
                   path, value, s);
               break;
         }
         return ARDB_E_STALE_DATA;
      }
      if (!ArdbDbSchemaExists(db, path)) {
         LogUnknownPath(update->action, path, ArdbUpdate_Value(heap, update));
         return ARDB_E_NO_SCHEMA_PATH;
      }
   }
   return ARDB_OK;
}

// Every path needs a schema entry (or a connection that tolerates unknown
// ones), a publishing peer the entry's permission, and a set a value of the
// entry's type.
int32_t CheckSchema(ArdbDb* db, ArdbUpdate* first, ArdbCnx* connection) {
   ArdbHeap* heap = &db->heap;
   // The permission bits bind only updates that arrive through a publisher connection, that is,
   // from a peer. A commit without a connection may set an entry that peers can only read.
   bool publishing = connection != nullptr && connection->kind == ARDB_CNX_PUBLISHER;
   for (ArdbUpdate* update = first; update != nullptr; update = ArdbUpdate_Next(heap, update)) {
      const char* path = ArdbUpdate_Path(heap, update);
      const char* value = ArdbUpdate_Value(heap, update);
      if (update->action < ARDB_ACTION_READ || update->action > ARDB_ACTION_UNSET) {
         InvalidAction(update->action);
      }
      ArdbSchema* schema;
      if (ArdbDbFindSchema(db, path, &schema) != ARDB_OK) {
         if (connection != nullptr && (connection->flags & ARDB_CNX_VERIFY_SCHEMA) != 0) {
            // The update stays in the list and ArdbDbApplyUpdates passes over it, so one unknown
            // path does not hold up the others.
            update->skip = 1;
            continue;
         }
         LogUnknownPath(update->action, path, value);
         return ARDB_E_NO_SCHEMA_PATH;
      }
      // Indexed by the action, so the order here must match the action values. The range check
      // above keeps the index inside the table.
      static const uint32_t kNeeded[] = {ARDB_PERMISSION_READ, ARDB_PERMISSION_SET,
                                         ARDB_PERMISSION_UNSET};
      if (publishing && (schema->permissions & kNeeded[update->action]) == 0) {
         Warning("Attempt to violate field protection bit: %s\n", path);
         return ARDB_E_NO_PERMISSION;
      }
      // Only a set brings a value to check; reads and unsets need no more than the schema entry
      // and the permission.
      if (update->action == ARDB_ACTION_SET) {
         int32_t result = ArdbDbCheckDataType(db, schema, path, value);
         if (result < 0) {
            return result;
         }
      }
   }
   return ARDB_OK;
}

// Asks the context about the whole list first and goes through the updates one by one only when
// the answer is ARDB_FALSE. A commit without a context has nobody to ask and passes. Any
// whole-list answer other than the three handled here is fatal.
int32_t Authorize(ArdbCtx* context, ArdbUpdate* first) {
   if (context == nullptr) {
      return ARDB_OK;
   }
   int32_t answer = ArdbCtxAuthorizeUpdates(context, first);
   if (answer == ARDB_OK || answer == ARDB_E_NO_PERMISSION) {
      return answer;
   }
   if (answer != ARDB_FALSE) {
      ARDB_NOT_REACHED();
   }
   ArdbHeap* heap = &context->db->heap;
   for (ArdbUpdate* update = first; update != nullptr; update = ArdbUpdate_Next(heap, update)) {
      int32_t result = ArdbCtxAuthorizeUpdate(context, nullptr, ArdbUpdate_Path(heap, update),
                                              update->action, ArdbUpdate_Value(heap, update));
      if (result < 0) {
         return result;
      }
   }
   return ARDB_OK;
}

}  // namespace

ArdbUpdate* ArdbUpdate_Next(const ArdbHeap* heap, const ArdbUpdate* update) {
   return ArdbHeap_At<ArdbUpdate>(heap, update->next);
}

const char* ArdbUpdate_Path(const ArdbHeap* heap, const ArdbUpdate* update) {
   return Text(heap, update->path);
}

const char* ArdbUpdate_Value(const ArdbHeap* heap, const ArdbUpdate* update) {
   return Text(heap, update->value);
}

ArdbUpdate* ArdbDbNewUpdate(ArdbHeap* heap, int32_t action, const char* path, const char* value,
                            uint64_t seq, int32_t result, uint64_t callerWord) {
   // Zeroed memory matters here: the link, skip and localOnly are not assigned below and must
   // start out clear.
   auto* update = static_cast<ArdbUpdate*>(heap->Calloc(heap, 1, sizeof(ArdbUpdate)));
   if (update == nullptr) {
      return nullptr;
   }
   char* pathCopy = ArdbDbStrDup(heap, path);
   char* valueCopy = ArdbDbStrDup(heap, value);
   // A null path or value is legitimate and stays null, so a null copy means lack of memory only
   // when there was something to copy. The caller gets a complete record or none.
   if ((path != nullptr && pathCopy == nullptr) || (value != nullptr && valueCopy == nullptr)) {
      heap->Free(heap, pathCopy);
      heap->Free(heap, valueCopy);
      heap->Free(heap, update);
      return nullptr;
   }
   update->action = action;
   update->pathAddress = pathCopy;
   update->valueAddress = valueCopy;
   update->path = ArdbHeap_Offset(heap, pathCopy);
   update->value = ArdbHeap_Offset(heap, valueCopy);
   update->seq = seq;
   update->result = result;
   update->callerWord = callerWord;
   return update;
}

void ArdbDbFreeUpdate(ArdbHeap* heap, ArdbUpdate* update) {
   if (update == nullptr) {
      return;
   }
   // The strings are freed through their offsets. pathAddress and valueAddress name the same two
   // blocks and must not be freed as well.
   heap->Free(heap, ArdbHeap_Ptr(heap, update->path));
   heap->Free(heap, ArdbHeap_Ptr(heap, update->value));
   heap->Free(heap, update);
}

// The record has no path of its own, because the path is its key in the set's tree. As with
// ArdbDbNewUpdate, a failed copy leaves nothing allocated.
ArdbCbUpdate* ArdbDbNewCbUpdate(ArdbHeap* heap, int32_t action, const char* value, uint64_t seq,
                                int32_t result, uint64_t callerWord) {
   auto* record = static_cast<ArdbCbUpdate*>(heap->Calloc(heap, 1, sizeof(ArdbCbUpdate)));
   if (record == nullptr) {
      return nullptr;
   }
   char* copy = ArdbDbStrDup(heap, value);
   if (value != nullptr && copy == nullptr) {
      heap->Free(heap, record);
      return nullptr;
   }
   record->action = action;
   record->value = ArdbHeap_Offset(heap, copy);
   record->seq = seq;
   record->result = result;
   record->callerWord = callerWord;
   return record;
}

void ArdbDbFreeCbUpdate(ArdbHeap* heap, ArdbCbUpdate* record) {
   // The trees of ArdbCbUpdateSet release their values with the same function, so a record is
   // freed alike inside a tree and outside one.
   ArdbFreeCbUpdateH(heap, ArdbHeap_Offset(heap, record));
}

ArdbCbUpdateSet* ArdbDbNewCbUpdateSet(ArdbHeap* heap, uint64_t owner, uint32_t flags,
                                      bool collect) {
   auto* set = static_cast<ArdbCbUpdateSet*>(heap->Calloc(heap, 1, sizeof(ArdbCbUpdateSet)));
   if (set == nullptr) {
      return nullptr;
   }
   set->registrationData = owner;
   set->flags = collect ? flags | ARDB_CB_COLLECT : flags;
   // Tests the merged flags, not the parameter, since the caller may already have put
   // ARDB_CB_COLLECT into flags. Without that bit updates stays 0 and the set can only tell that
   // something changed.
   if ((set->flags & ARDB_CB_COLLECT) != 0) {
      ArdbTreeView view;
      ArdbTreeView_Init(&view, heap, 0);
      if (!ArdbTree_Init(&view, nullptr)) {
         heap->Free(heap, set);
         return nullptr;
      }
      // The view is a local; only the header's offset outlives it, and later calls build a fresh
      // view from that offset.
      set->updates = ArdbTreeView_HeaderOffset(&view);
   }
   return set;
}

int32_t ArdbDbAddCbUpdate(ArdbHeap* heap, ArdbCbUpdateSet* set, const ArdbUpdate* update) {
   // Set before any allocation, so the set still reports a change when the details cannot be
   // stored for lack of memory.
   set->hasUpdates = 1;
   if ((set->flags & ARDB_CB_COLLECT) == 0) {
      return ARDB_OK;
   }
   ArdbTreeView view;
   ArdbTreeView_Init(&view, heap, set->updates);
   view.releaseValueEx = ArdbFreeCbUpdateH;
   const char* path = ArdbUpdate_Path(heap, update);
   const char* value = ArdbUpdate_Value(heap, update);
   if (ArdbTreeNode* node = ArdbTree_Find(&view, path); node != nullptr) {
      // Only the latest change of a path is delivered.
      auto* record = ArdbHeap_At<ArdbCbUpdate>(heap, node->value);
      // Copied before the old value is freed, so a failed allocation leaves the earlier record
      // whole. On success, a path set to "1" with number 2 and then to "2" with number 3 ends as a
      // single record holding "2" and 3.
      char* copy = ArdbDbStrDup(heap, value);
      if (value != nullptr && copy == nullptr) {
         return ARDB_E_NO_MEMORY;
      }
      heap->Free(heap, ArdbHeap_Ptr(heap, record->value));
      record->action = update->action;
      record->value = ArdbHeap_Offset(heap, copy);
      record->seq = update->seq;
      record->callerWord = update->callerWord;
      record->result = update->result;
      return ARDB_OK;
   }
   ArdbCbUpdate* record = ArdbDbNewCbUpdate(heap, update->action, value, update->seq,
                                            update->result, update->callerWord);
   if (record == nullptr) {
      return ARDB_E_NO_MEMORY;
   }
   // From a successful insert on, the tree owns the record; until then it has to be freed here.
   if (ArdbTree_Insert(&view, nullptr, path, ArdbHeap_Offset(heap, record)) == nullptr) {
      ArdbDbFreeCbUpdate(heap, record);
      return ARDB_E_NO_MEMORY;
   }
   return ARDB_OK;
}

void ArdbDbFreeCbUpdateSet(ArdbHeap* heap, ArdbCbUpdateSet* set) {
   if (set == nullptr) {
      return;
   }
   if (set->updates != 0) {
      ArdbTreeView view;
      ArdbTreeView_Init(&view, heap, set->updates);
      // The release function belongs to the view and not to the stored tree, so it has to be set
      // again before the tree is destroyed, or the view would not know how to free the records.
      view.releaseValueEx = ArdbFreeCbUpdateH;
      ArdbTree_Destroy(&view);
   }
   heap->Free(heap, set);
}

// Finds the subscription that covers a path: with /mnt/p/ mounted, /mnt/p/a/ yields that mount's
// node. A hit in the prefix tree is not enough by itself; its key must also pass the prefix test
// against the path, otherwise the path counts as local.
ArdbTreeNode* ArdbDbFindSub(const ArdbTreeView* subscriptions, const char* path) {
   ArdbTreeNode* node = ArdbPrefixTree_Find(subscriptions, path);
   if (node == nullptr || !ArdbHasPrefix(ArdbTree_Key(subscriptions, node), path)) {
      return nullptr;
   }
   return node;
}

int32_t ArdbDbCommitUpdates(ArdbDb* db, ArdbUpdate* first, ArdbCtx* context, ArdbCnx* connection,
                            bool asynchronous, bool* applied) {
   ArdbHeap* heap = &db->heap;
   // Tells ArdbDbFireCallbacks which context is committing; 0 stands for a commit without one.
   uint64_t origin = context == nullptr ? 0 : ArdbHeap_Offset(heap, context->state);
   ArdbDbLock(db);
   if (connection != nullptr && connection->pipe == nullptr) {
      ArdbDbUnlock(db);
      return ARDB_E_PIPE_BROKEN;
   }

   // All updates must be local, or all below one subscription.
   ArdbTreeView subscriptions;
   ArdbDb_SubscriptionsView(db, &subscriptions);
   ArdbTreeNode* mount = nullptr;
   for (ArdbUpdate* update = first; update != nullptr; update = ArdbUpdate_Next(heap, update)) {
      ArdbTreeNode* found = ArdbDbFindSub(&subscriptions, ArdbUpdate_Path(heap, update));
      // The first update fixes the mount, null meaning local, and the others must agree with it.
      // Paths below /mnt/p/ and /mnt/o/ cannot share a commit when these are two mounts, nor can a
      // mounted path and a local one.
      if (update != first && found != mount) {
         Warning("Distributed commit between %s and %s\n", ArdbUpdate_Path(heap, first),
                 ArdbUpdate_Path(heap, update));
         ArdbDbUnlock(db);
         return ARDB_E_DISTRIBUTED_COMMIT;
      }
      mount = found;
   }
   ArdbCnx* remote = mount == nullptr ? nullptr : ArdbHeap_At<ArdbCnx>(heap, mount->value);
   if (remote == connection) {
      remote = nullptr;  // the updates came from the peer the subscription belongs to
   }
   if (remote != nullptr) {
      // Keeps the connection alive while the database lock is released for the exchange below.
      ArdbCnxAddRef(remote);
   }

   int32_t result = ARDB_OK;
   // Numbers are checked only where this database assigns them: for local commits and for those of
   // a subscribing peer. For a mounted path the publisher checks them. Updates received from a
   // publisher are taken as numbered: a value already at number 2 may arrive where no tuple exists
   // yet, and CheckSequence would refuse it for not being 1.
   if (remote == nullptr && (connection == nullptr || connection->kind == ARDB_CNX_PUBLISHER)) {
      result = CheckSequence(db, first);
   }
   if (result == ARDB_OK) {
      result = CheckSchema(db, first, connection);
   }
   if (result == ARDB_OK) {
      result = Authorize(context, first);
   }
   if (result == ARDB_OK) {
      // The first update's localOnly decides for the whole list, which is then applied here even
      // below a mount.
      if (remote == nullptr || (first != nullptr && first->localOnly)) {
         result = ArdbDbApplyUpdates(db, first, origin);
         // *applied is written only on success: true when the tuples were changed here, false when
         // the updates went to the peer. After an error it still holds what the caller put there.
         if (result >= 0) {
            *applied = true;
         }
      } else {
         // The path is copied while the lock is held, because the subscription node may be gone
         // once it is released.
         char* mountedPath = ArdbDbStrDup(heap, ArdbTree_Key(&subscriptions, mount));
         if (mountedPath == nullptr) {
            result = ARDB_E_NO_MEMORY;
         } else {
            ArdbDbUnlock(db);
            result = ArdbCnxCommit(remote, db, mountedPath, first, origin, asynchronous);
            ArdbCnxRelease(remote, db);
            // Prevents a second release at the end. If the copy of the path failed, remote is
            // still set and is released there.
            remote = nullptr;
            if (!asynchronous) {
               heap->Free(heap, mountedPath);  // an asynchronous commit keeps it
            }
            ArdbDbLock(db);
            // The subscription can disappear while the lock is released. The caller then gets the
            // same code as for a value that changed under it.
            if (result == ARDB_E_BAD_SUBSCRIPTION) {
               Warning("%s: Lost subscription.\n", "ArdbDbCommitUpdates");
               result = ARDB_E_STALE_DATA;
            }
            if (result >= 0) {
               *applied = false;
            }
         }
      }
   }
   ArdbDbUnlock(db);
   // Possibly the last reference, whose destroy takes the connection's
   // locks: never under the database lock.
   if (remote != nullptr) {
      ArdbCnxRelease(remote, db);
   }
   return result;
}

int32_t ArdbDbApplyUpdates(ArdbDb* db, ArdbUpdate* first, uint64_t origin) {
   ArdbHeap* heap = &db->heap;
   // ArdbDbCommitUpdates calls this with the lock already held, so the lock has to nest, and each
   // return must undo exactly one level.
   ArdbDbLock(db);
   for (ArdbUpdate* update = first; update != nullptr; update = ArdbUpdate_Next(heap, update)) {
      // Reads are in the list for the checks alone and have nothing to write.
      if (update->action == ARDB_ACTION_READ || update->skip) {
         continue;
      }
      int32_t result = ArdbDbApplyUpdate(db, update->action, ArdbUpdate_Path(heap, update),
                                         update->seq, ArdbUpdate_Value(heap, update));
      if (result < 0) {
         ArdbDbUnlock(db);
         return result;
      }
   }
   // Runs after the last update is in place and under the same lock, so what a callback reads is
   // the complete commit and never half of it.
   ArdbDbFireCallbacks(db, first, origin);
   ArdbDbUnlock(db);
   return ARDB_OK;
}

int32_t ArdbDbFireCallbacks(ArdbDb* db, ArdbUpdate* first, uint64_t origin) {
   ArdbHeap* heap = &db->heap;
   ArdbDbLock(db);
   ArdbPathIndex index;
   ArdbCbIndexContext(db, db->record, &index);
   auto* committing = ArdbHeap_At<ArdbCtxState>(heap, origin);
   for (ArdbUpdate* update = first; update != nullptr; update = ArdbUpdate_Next(heap, update)) {
      if (update->action != ARDB_ACTION_READ &&
          ArdbCbQueueUpdate(&index, db, update, committing) < 0) {
         break;
      }
   }
   for (uint64_t at = db->record->contextStates; at != 0;
        at = ArdbHeap_At<ArdbCtxState>(heap, at)->next) {
      auto* state = ArdbHeap_At<ArdbCtxState>(heap, at);
      // A waiting context is a candidate after every commit, whichever paths changed, and has to
      // look for itself whether its condition now holds.
      if (!state->callbacksQueued && !state->waiting) {
         continue;
      }
      uint8_t clear = 0;
      // Only the step from 0 to 1 wakes a context. If two commits come before the context clears
      // the flag, the first wakes it and the second finds 1 and leaves it alone, so wakes do not
      // pile up.
      if (std::atomic_ref<uint8_t>(state->woken)
              .compare_exchange_strong(clear, 1, std::memory_order_acq_rel)) {
         state->callbacksQueued = 0;
         ArdbDbWakeContext(db, state);
      }
   }
   ArdbDbUnlock(db);
   return ARDB_OK;
}

int32_t ArdbDbWakeContext(ArdbDb* db, ArdbCtxState* state) {
   auto* waiter = ArdbHeap_At<ArdbWaiter>(&db->heap, state->poolEntry);
   if (waiter != nullptr) {
      // Stored before the wake, so that the woken thread finds the flag set. A context without a
      // waiter is left as it is, and the result is still ARDB_OK.
      std::atomic_ref<uint8_t>(state->notifyPending).store(1, std::memory_order_release);
      ArdbWqpoolView pool;
      ArdbDb_PoolView(db, &pool);
      ArdbWaiterWake(&pool, waiter);
   }
   return ARDB_OK;
}
