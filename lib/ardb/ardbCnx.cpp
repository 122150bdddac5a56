/*
 * Runs the connections between a database and its peers, each a record with a pipe, a poll object
 * and a context of its own. Adding one builds the record, enters it in the database's tree,
 * numbers it in a process-wide table and starts the first exchange. Pipe completions, wakes and
 * timers then arrive with that number, look the record up with a counted reference and work under
 * its recursive lock, while the pump receives, delivers callbacks, sends and starts the next read.
 * Commits and the destroy share one serialized call. A disconnect only detaches the pipe; the
 * record lasts until its last reference is released.
 */
#include "lib/ardb/ardbCnx.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "lib/ardb/ardbCb.h"
#include "lib/ardb/ardbCnxInternal.h"
#include "lib/ardb/ardbCommit.h"
#include "lib/ardb/ardbCtxValue.h"
#include "lib/ardb/ardbDb.h"
#include "lib/ardb/ardbFatal.h"
#include "lib/ardb/ardbObjectTable.h"
#include "lib/ardb/ardbResult.h"
#include "lib/ardb/ardbText.h"
#include "lib/ardb/wqpool.h"
#include "lib/lock/rankLock.h"
#include "lib/log/log.h"

namespace {

// The ranks rise from the call lock over the barrier lock to the record's own lock, and
// ArdbCnxCall takes the call lock before the record's. Code that needs both must keep this order,
// or two threads can each hold the lock the other waits for.
constexpr uint32_t kCnxLockRank = 0xf0005530;
constexpr uint32_t kBarrierLockRank = 0xf0005520;
constexpr uint32_t kCallLockRank = 0xf0005510;
// 120 seconds, counted in microseconds. ArdbCnxOnTimer judges a stalled send by the number of
// expiries, so this value scales the time a publisher's send may hang.
constexpr int64_t kPublisherTimerUs = 120000000;

// The process-wide connection table, made on first use.
std::atomic<ArdbObjectTable*> gTable{nullptr};

ArdbObjectTable* Table() { return ArdbObjectTable_Shared(&gTable, "ardbCnxTableLock"); }

// The count is a plain integer in the record, so it is reached through this atomic view. A direct
// read or write would race with the compare-and-exchange loop in ArdbCnxFindRef.
std::atomic_ref<int32_t> RefCount(ArdbCnx* connection) {
   return std::atomic_ref<int32_t>(connection->refCount);
}

void FreeOffset(ArdbHeap* heap, uint64_t offset) { heap->Free(heap, ArdbHeap_Ptr(heap, offset)); }

// The flag only ever goes from true to false, so a caller can make several copies and test it once
// at the end. A null text gives offset 0 and leaves the flag alone, because an absent text is no
// failure.
uint64_t CopyText(ArdbHeap* heap, const char* text, bool* ok) {
   if (text == nullptr) {
      return 0;
   }
   char* copy = ArdbDbStrDup(heap, text);
   *ok = *ok && copy != nullptr;
   return ArdbHeap_Offset(heap, copy);
}

const char* KindName(const ArdbCnx* connection) {
   return connection->kind == ARDB_CNX_PUBLISHER ? "pub" : "sub";
}

// The asynchronous transactions, oldest first.
ArdbCnxAsync* Oldest(ArdbCnx* connection) { return static_cast<ArdbCnxAsync*>(connection->asyncRing); }

// The ring is circular and its head is the oldest entry, so the newest is always the head's
// previous one and no walk is needed. With A and B in the ring, adding C links B to C and C to A,
// and the head stays A.
void AppendAsync(ArdbCnx* connection, ArdbCnxAsync* transaction) {
   ArdbCnxAsync* oldest = Oldest(connection);
   if (oldest == nullptr) {
      transaction->previous = transaction;
      transaction->next = transaction;
      connection->asyncRing = transaction;
      return;
   }
   ArdbCnxAsync* newest = oldest->previous;
   newest->next = transaction;
   transaction->previous = newest;
   transaction->next = oldest;
   oldest->previous = transaction;
}

// An entry that is its own successor is the only one, so the ring becomes empty. Otherwise the
// neighbours are joined, and if the head goes, its successor becomes the oldest.
void UnlinkAsync(ArdbCnx* connection, ArdbCnxAsync* transaction) {
   if (transaction->next == transaction) {
      connection->asyncRing = nullptr;
   } else {
      transaction->previous->next = transaction->next;
      transaction->next->previous = transaction->previous;
      if (connection->asyncRing == transaction) {
         connection->asyncRing = transaction->next;
      }
   }
   transaction->previous = transaction->next = nullptr;
}

// The entry must be out of the ring already. Its updates and path lie in the database's heap and
// go back there, while the entry itself came from calloc and needs free.
void FreeAsync(ArdbCnx* connection, ArdbCnxAsync* transaction) {
   ArdbHeap* heap = ArdbCnx_Heap(connection);
   ArdbCnx_FreeUpdates(heap, ArdbHeap_At<ArdbUpdate>(heap, transaction->updates));
   FreeOffset(heap, transaction->localPath);
   free(transaction);
}

// The version request's end: its code goes to the exchange that waits.
void EndVersion(ArdbCnx* connection, int32_t code) {
   // The slot is cleared here because ArdbCnx_EndRequest leaves that to the done function; a
   // second end then finds nothing. The data is an integer on the stack of ArdbCnxVersionSync, so
   // it is written but not freed.
   auto* request = static_cast<ArdbCnxRequest*>(connection->versionRequest);
   connection->versionRequest = nullptr;
   *static_cast<int32_t*>(request->data) = code;
   free(request);
}

// The texts, the schema queue and the pipe and poll references of a
// record, each cleared once it is gone.
void FreeHeld(ArdbCnx* connection) {
   // A destroyed record passes here twice, first from FreeContents and then from FreeRecordParts.
   // The cleared fields keep the second pass from releasing a pipe, a poll or a queue again.
   ArdbHeap* heap = ArdbCnx_Heap(connection);
   for (uint64_t* text :
        {&connection->path, &connection->user, &connection->mapPrefix, &connection->typePath}) {
      FreeOffset(heap, *text);
      *text = 0;
   }
   if (connection->schemaQueue != 0) {
      ArdbTreeView queue;
      ArdbTreeView_Init(&queue, heap, connection->schemaQueue);
      ArdbTree_Destroy(&queue);
      connection->schemaQueue = 0;
   }
   if (connection->pipe != nullptr) {
      connection->pipe->Release(connection->pipe);
      connection->pipe = nullptr;
   }
   if (connection->poll != nullptr) {
      connection->poll->Release(connection->poll);
      connection->poll = nullptr;
   }
}

// The parts of a record that exist: all of them before it was entered
// anywhere, only its locks and its memory after its destroy call.
void FreeRecordParts(ArdbCnx* connection) {
   FreeHeld(connection);
   ArdbHeap* heap = ArdbCnx_Heap(connection);
   if (connection->lock != nullptr) {
      RankLock_DestroyRecLock(connection->lock);
   }
   if (connection->barrierLock != nullptr) {
      RankLock_DestroyExclLock(connection->barrierLock);
   }
   if (connection->callLock != nullptr) {
      RankLock_DestroyExclLock(connection->callLock);
   }
   // The heap table is part of the record that is being freed. The copy on the stack gives the
   // free routine a table that outlives that memory.
   ArdbHeap table = *heap;
   heap->Free(&table, connection);
}

// Takes the record out of the database's trees (lock held).
void Unregister(ArdbDb* db, ArdbCnx* connection) {
   // Tree values are offsets in the database's heap, not addresses, so the record is compared by
   // its offset.
   uint64_t offset = ArdbHeap_Offset(&db->heap, connection);
   ArdbTreeView subscriptions;
   ArdbDb_SubscriptionsView(db, &subscriptions);
   for (ArdbTreeNode* node = ArdbTree_First(&subscriptions); node != nullptr;) {
      // The successor is fetched before the erase, since the erased node can no longer be asked
      // for it.
      ArdbTreeNode* next = ArdbTree_Next(&subscriptions, node);
      if (node->value == offset) {
         ArdbTree_Erase(&subscriptions, node);
      }
      node = next;
   }
   // ArdbDbRemoveCnx unregisters the record before it drops the tree's reference, and FreeContents
   // does so once more. The cleared flag makes the second call skip the connection tree.
   if (connection->registered) {
      ArdbTreeView connections;
      ArdbDb_ConnectionsView(db, &connections);
      ArdbTreeNode* node = ArdbTree_Find(&connections, ArdbCnx_Path(connection));
      // The offset is compared as well as the path, so that a different record entered under the
      // same path is not taken out by mistake.
      if (node != nullptr && node->value == offset) {
         ArdbTree_Erase(&connections, node);
      }
      connection->registered = 0;
   }
}

// Everything of a record but its locks and its memory, which the call
// that destroys it still holds.
void FreeContents(ArdbCnx* connection) {
   // The order matters: Unregister looks the record up by its path text, and the pool entry was
   // made with the record's poll, so FreeHeld, which frees both, has to come last.
   ArdbDb* db = ArdbCnx_Db(connection);
   ArdbHeap* heap = ArdbCnx_Heap(connection);
   ArdbDbLock(db);
   Unregister(db, connection);
   ArdbDbUnlock(db);
   ArdbCnxRemoveSubscriptions(connection, nullptr, false);
   if (connection->waiter != 0) {
      ArdbWqpoolView pool;
      ArdbDb_PoolView(db, &pool);
      ArdbWqpoolRemove(&pool, ArdbHeap_At<ArdbWaiter>(heap, connection->waiter), nullptr);
      connection->waiter = 0;
   }
   int pending = 0;
   while (ArdbCnxAsync* transaction = Oldest(connection)) {
      UnlinkAsync(connection, transaction);
      FreeAsync(connection, transaction);
      pending++;
   }
   if (pending > 0) {
      Warning("Destroyed ArdbCnx object with %d pending, async transactions.\n", pending);
   }
   // Whoever waits on a request must hear of the end, so both slots are ended with a broken pipe
   // before the context goes. An empty slot is skipped.
   for (void** slot : {&connection->versionRequest, &connection->subscribeRequest}) {
      ArdbCnx_EndRequest(connection, slot, ARDB_E_PIPE_BROKEN);
   }
   ArdbCtx* context = connection->ctx;
   ArdbCtxDetachPool(context);
   Ardb_FreeCtx(context);
   connection->ctx = nullptr;
   // The record keeps its heap table; the texts go now, the locks with
   // the record.
   FreeHeld(connection);
}

// The destroy call, at the last reference: the connection's node and
// subscriptions go, then everything the record holds.
void Destroy(ArdbCnx* connection) {
   // Index 0 means the record never got a number, as when Start fails at the table. The number
   // goes first, so that no later callback can find the record while it is taken apart.
   if (connection->index != 0) {
      ArdbObjectTable* table = Table();
      ArdbObjectTable_Lock(table);
      ArdbObjectTable_Remove(table, connection->index);
      ArdbObjectTable_Unlock(table);
   }
   // The removal of the connection's node runs on a clone with hooks bypassed, which leaves the
   // parameters of the connection's own context as they are.
   ArdbCtx* clone = nullptr;
   if (Ardb_CloneCtx(connection->ctx, ARDB_CLONE_PARAMS, &clone) < 0) {
      ARDB_NOT_IMPLEMENTED();
   }
   Ardb_SetCtxParam(clone, ARDB_PARAM_HOOK_BYPASS, 1);
   // ARDB_OK marks an orderly end: ArdbCnxDisconnect then writes no lastError and delivers no
   // pending callbacks.
   ArdbCnxDisconnect(connection, ARDB_OK);
   ArdbCnxRemoveSubscriptions(connection, nullptr, true);
   Ardb_UnregisterCallback(connection->ctx, ArdbCnx_Path(connection), 0);
   Ardb_Unset(clone, ArdbCnx_Path(connection));
   Ardb_FreeCtx(clone);
   FreeContents(connection);
   // The record cannot be freed here, because ArdbCnxCall still holds two of its locks. The flag
   // tells that function to free it once both are released.
   connection->destroyPending = 1;
}

// Runs the pump of a connection by number (a call the main loop took over).
void PumpLater(void* index) {
   // The main loop is given a number and not an address, because the connection may be destroyed
   // before the loop gets to it; the lookup then gives null and nothing happens.
   ArdbCnx* connection = ArdbCnxFindRef(ArdbCnx_IndexOf(index));
   if (connection == nullptr) {
      return;
   }
   // The database is read before the release, because the release may free the record. The other
   // callbacks here follow the same pattern.
   ArdbDb* db = ArdbCnx_Db(connection);
   ArdbCnx_Lock(connection);
   if (connection->pipe != nullptr) {
      ArdbCnxPump(connection);
   }
   ArdbCnx_Unlock(connection);
   ArdbCnxRelease(connection, db);
}

// A completion of the pipe: takes the operation's result over and pumps.
void OnCompletion(void* index, int32_t type) {
   ArdbCnx* connection = ArdbCnxFindRef(ArdbCnx_IndexOf(index));
   if (connection == nullptr) {
      return;
   }
   ArdbDb* db = ArdbCnx_Db(connection);
   ArdbCnx_Lock(connection);
   IArdbPipe2* pipe = connection->pipe;
   if (pipe != nullptr) {
      // The main loop is asked first, but the result is still taken over on this thread; the
      // answer only decides who pumps. A pump posted to another thread has to wait for the
      // connection's lock, so it cannot run before the completion is done.
      bool later = ArdbCnx_RunOnMainLoop(connection, PumpLater);
      int32_t result = pipe->CompleteOperation(pipe, type);
      if (result < 0) {
         ArdbCnxDisconnect(connection, result);
      } else if (!later) {
         ArdbCnxPump(connection);
      }
   }
   ArdbCnx_Unlock(connection);
   ArdbCnxRelease(connection, db);
}

// Makes the record of a new connection (step by step as the add needs
// it); on failure frees what it made.
int32_t NewRecord(ArdbCtx* context, int32_t kind, IArdbPipe2* pipe, IArdbPoll* poll,
                  uint32_t flags, const char* path, ArdbCnx** out) {
   ArdbDb* db = Ardb_GetDb(context);
   ArdbHeap* heap = &db->heap;
   auto* connection = static_cast<ArdbCnx*>(heap->Calloc(heap, 1, sizeof(ArdbCnx)));
   if (connection == nullptr) {
      return ARDB_E_NO_MEMORY;
   }
   connection->handleId = db->handleId;
   connection->heap = db->heap;
   connection->kind = kind;
   // The references to pipe and poll are taken before the first step that can fail, so
   // FreeRecordParts can release them on every failure path below. The context is only borrowed
   // until the record is entered, and the caller frees it if that never happens.
   connection->pipe = pipe;
   connection->ctx = context;
   connection->flags = flags;
   connection->poll = poll;
   pipe->AddRef(pipe);
   poll->AddRef(poll);
   bool ok = true;
   connection->user =
       CopyText(heap, ArdbHeap_At<const char>(heap, ArdbCtx_State(context)->user), &ok);
   ArdbTreeView queue;
   ArdbTreeView_Init(&queue, heap, 0);
   if (ok && ArdbTree_Init(&queue, nullptr)) {
      connection->schemaQueue = ArdbTreeView_HeaderOffset(&queue);
   } else {
      ok = false;
   }
   char typePath[ARDB_PATH_BUFFER_SIZE];
   // The context's current path is moved to the type node of this kind, and the path read back
   // from it is kept as the base for the mount state callback in Start.
   int32_t result =
       ok ? Ardb_SetCurrentPath(context, kind == ARDB_CNX_PUBLISHER ? "type/pub" : "type/sub")
          : ARDB_E_NO_MEMORY;
   if (result >= 0) {
      Ardb_GetCurrentPath(context, typePath);
      connection->typePath = CopyText(heap, typePath, &ok);
      // The map-key prefix: the connection's number and '_'.
      const char* number = strrchr(path, '#');
      if (number == nullptr) {
         ARDB_NOT_IMPLEMENTED();
      }
      std::string prefix(number + 1);
      if (!prefix.empty() && prefix.back() == '/') {
         prefix.back() = '_';
      }
      connection->mapPrefix = CopyText(heap, prefix.c_str(), &ok);
      connection->path = CopyText(heap, path, &ok);
      connection->lock = RankLock_CreateRecLock("ardbCnxLock", kCnxLockRank);
      connection->barrierLock = RankLock_CreateExclLock("ardbCnxRpcBarrierLock", kBarrierLockRank);
      connection->callLock = RankLock_CreateExclLock("ardbCnxRpcLock", kCallLockRank);
      // The texts and locks are all attempted before any is tested, because FreeRecordParts copes
      // with a partly filled record. A failed copy is reported ahead of a failed lock.
      if (!ok) {
         result = ARDB_E_NO_MEMORY;
      } else if (connection->lock == nullptr || connection->barrierLock == nullptr ||
                 connection->callLock == nullptr) {
         result = ARDB_E_FAILURE;
      }
   }
   if (result < 0) {
      FreeRecordParts(connection);
      return result;
   }
   *out = connection;
   return ARDB_OK;
}

// Enters a new record into the database's connection tree with the tree's
// reference; false when the tree cannot grow.
bool Enter(ArdbDb* db, ArdbCnx* connection) {
   // The count is set before the insert, because once the record is in the tree another thread can
   // remove it and release this reference.
   RefCount(connection).store(1, std::memory_order_release);
   ArdbDbLock(db);
   ArdbTreeView connections;
   ArdbDb_ConnectionsView(db, &connections);
   bool entered = ArdbTree_Insert(&connections, nullptr, ArdbCnx_Path(connection),
                                  ArdbHeap_Offset(&db->heap, connection)) != nullptr;
   connection->registered = entered ? 1 : 0;
   ArdbDbUnlock(db);
   return entered;
}

// The second half of an add, once the peer is known: its number, the
// commit of its node, the waiters, the registrations and the first exchange.
int32_t Start(ArdbCnx* connection, bool* committed, ArdbCnxCompletionFn completion,
              void* argument1, void* argument2) {
   ArdbCtx* context = connection->ctx;
   ArdbDb* db = Ardb_GetDb(context);
   // From here on ArdbCnxFindRef can find the record. The caller holds the connection's lock
   // throughout, so callbacks that start early wait until this function is through.
   ArdbObjectTable* table = Table();
   ArdbObjectTable_Lock(table);
   bool numbered = ArdbObjectTable_Add(table, connection, &connection->index);
   ArdbObjectTable_Unlock(table);
   if (!numbered) {
      return ARDB_E_NO_MEMORY;
   }
   Log("%s: cnxPath=%s, cnxIx=%d\n", "ArdbAddConnection", ArdbCnx_Path(connection),
       static_cast<int32_t>(connection->index));

   // The control callback and its argument are put into the context before the commit and before
   // any callback is registered. The hook bypass set by ArdbAddConnection lasts through the commit
   // and ends right after it.
   Ardb_SetCtxParam(context, ARDB_PARAM_UPDATE_FN, reinterpret_cast<uintptr_t>(&ArdbCnxControlCb));
   Ardb_SetCtxParam(context, ARDB_PARAM_CLIENT_DATA, reinterpret_cast<uintptr_t>(connection));
   // The flag behind this call is set whether or not the commit succeeded, because the transaction
   // is over either way. ArdbAddConnection must then unset the node instead of ending the
   // transaction a second time.
   int32_t result = Ardb_EndTransaction(context, 1);
   *committed = true;
   Ardb_SetCtxParam(context, ARDB_PARAM_HOOK_BYPASS, 0);
   if (result < 0) {
      return result;
   }

   ArdbWqpoolView pool;
   ArdbDb_PoolView(db, &pool);
   ArdbWaiter* waiter = nullptr;
   result = ArdbWqpoolAdd(&pool, connection->poll, ArdbCnxRunDeferred,
                          ArdbCnx_IndexArgument(connection), &waiter);
   if (result < 0) {
      return result;
   }
   // The waiter is stored before the next step that can fail, since FreeContents removes from the
   // pool only what the record names.
   connection->waiter = ArdbHeap_Offset(&db->heap, waiter);
   result = ArdbCtxSetPoll(context, connection->poll, ArdbCnxOnWake,
                           ArdbCnx_IndexArgument(connection));
   if (result < 0) {
      return result;
   }
   char newRequest[ARDB_PATH_BUFFER_SIZE];
   // Two registrations are made: one for everything below the connection's own node, and one for
   // the mountState/new entry under the path kept for its kind.
   result = Ardb_RegisterCallback(context, ArdbCnx_Path(connection),
                                  ARDB_CB_BELOW | ARDB_CB_COLLECT, 0);
   if (result >= 0) {
      result = ArdbPathJoinTo(ArdbCnx_Text(connection, connection->typePath), "mountState/new",
                              newRequest);
   }
   if (result >= 0) {
      result = Ardb_RegisterCallback(context, newRequest, 0, 0);
   }
   if (result < 0) {
      return result;
   }

   IArdbPoll* poll = connection->poll;
   // A publisher starts by pumping and waits for its peer, with a timer if the poll object offers
   // one. A subscriber speaks first: it composes its version, and the completion function decides
   // whether to wait for the answer. Its result becomes the result of the add.
   if (connection->kind == ARDB_CNX_PUBLISHER) {
      if (poll->RegisterTimer != nullptr) {
         result = poll->RegisterTimer(poll, ArdbCnxOnTimer, ArdbCnx_IndexArgument(connection),
                                      kPublisherTimerUs);
         if (result < 0) {
            return result;
         }
      }
      return ArdbCnxPump(connection);
   }
   if (connection->kind == ARDB_CNX_SUBSCRIBER) {
      result = ArdbCnxSendVersion(connection);
      return result < 0 ? result : completion(connection, argument1, argument2);
   }
   return ArdbCnxPump(connection);
}

}  // namespace

// Two offsets are resolved here: the record holds that of an array, and the array's entries are
// those of the texts. The index is not checked and must be below the connection's count.
const char* ArdbCnx_Local(ArdbCnx* connection, uint64_t i) {
   return ArdbCnx_Text(connection,
                       ArdbHeap_At<const uint64_t>(ArdbCnx_Heap(connection), connection->local)[i]);
}

const char* ArdbCnx_Remote(ArdbCnx* connection, uint64_t i) {
   return ArdbCnx_Text(
       connection, ArdbHeap_At<const uint64_t>(ArdbCnx_Heap(connection), connection->remote)[i]);
}

bool ArdbCnx_Subscribed(ArdbCnx* connection, const char* path) {
   for (uint64_t i = 0; i < connection->count; i++) {
      if (strcmp(ArdbCnx_Local(connection, i), path) == 0) {
         return true;
      }
   }
   return false;
}

// One loop serves both directions. With a set of A and B and a subscription to A alone, keep
// leaves A when true and B when false.
void ArdbCnx_KeepSubscribed(ArdbCnx* connection, ArdbTreeView* set, bool keep) {
   for (ArdbTreeNode* node = ArdbTree_First(set); node != nullptr;) {
      ArdbTreeNode* next = ArdbTree_Next(set, node);
      if (ArdbCnx_Subscribed(connection, ArdbTree_Key(set, node)) != keep) {
         ArdbTree_Erase(set, node);
      }
      node = next;
   }
}

void ArdbCnx_Lock(ArdbCnx* connection) { RankLock_AcquireRecLock(connection->lock); }

void ArdbCnx_Unlock(ArdbCnx* connection) { RankLock_ReleaseRecLock(connection->lock); }

void ArdbCnx_Deliver(ArdbCnx* connection) {
   // Callbacks may lead back here, for instance through a disconnect. The nested call returns at
   // once and leaves the rest to the outer one. The flag is a plain field and relies on the
   // connection's lock.
   if (connection->delivering) {
      return;
   }
   connection->delivering = 1;
   Ardb_ProcessCallbacks(connection->ctx);
   connection->delivering = 0;
}

// True means that the main loop has taken the function and will call it with the connection's
// number, so the caller must not do the work as well. Without main loop support the answer is
// false and the caller goes on itself.
bool ArdbCnx_RunOnMainLoop(ArdbCnx* connection, ArdbPollFn function) {
   IArdbPoll* poll = connection->poll;
   return poll->RunOnMainLoop != nullptr &&
          poll->RunOnMainLoop(poll, function, ArdbCnx_IndexArgument(connection), 1,
                              ArdbCnx_Db(connection), 0);
}

// The previous value is saved and put back by the destructor, so that nested uses do not switch
// the hooks on too early.
ArdbCnxHooksBypassed::ArdbCnxHooksBypassed(ArdbCtx* context) : _context(context) {
   Ardb_GetCtxParam(context, ARDB_PARAM_HOOK_BYPASS, &_before);
   Ardb_SetCtxParam(context, ARDB_PARAM_HOOK_BYPASS, 1);
}

ArdbCnxHooksBypassed::~ArdbCnxHooksBypassed() {
   Ardb_SetCtxParam(_context, ARDB_PARAM_HOOK_BYPASS, _before);
}

ArdbTreeView* ArdbCnx_NewSet() {
   // A path's second text belongs to its entry: an erase frees it as the
   // end of the set does.
   ArdbTreeView* set = ArdbTree_CreateDefault();
   if (set != nullptr) {
      set->releaseValue = nullptr;
      set->releaseValueEx = ArdbFreeStrH;
   }
   return set;
}

bool ArdbCnx_SetAdd(ArdbTreeView* set, const char* path, const char* second) {
   // A path already in the set counts as success and keeps its first second text; the new one is
   // dropped.
   if (ArdbTree_Find(set, path) != nullptr) {
      return true;
   }
   char* copy = nullptr;
   if (second != nullptr && (copy = ArdbDbStrDup(&set->heap, second)) == nullptr) {
      return false;
   }
   if (ArdbTree_Insert(set, nullptr, path, ArdbHeap_Offset(&set->heap, copy)) == nullptr) {
      // Until the insert succeeds the copy belongs to this function; afterwards the set's release
      // function frees it.
      set->heap.Free(&set->heap, copy);
      return false;
   }
   return true;
}

const char* ArdbCnx_SetSecond(const ArdbTreeView* set, const ArdbTreeNode* node) {
   return ArdbHeap_At<const char>(&set->heap, node->value);
}

bool ArdbCnx_SetHas(const ArdbTreeView* set, const char* path) {
   return set != nullptr && ArdbTree_Find(set, path) != nullptr;
}

void ArdbCnx_FreeSet(ArdbTreeView* set) {
   if (set != nullptr) {
      ArdbTree_Destroy(set);
   }
}

// The done function has to clear the slot and free the request, as EndVersion does. That makes it
// harmless to end a request twice, which ArdbCnxVersionSync relies on.
void ArdbCnx_EndRequest(ArdbCnx* connection, void** slot, int32_t code) {
   auto* request = static_cast<ArdbCnxRequest*>(*slot);
   if (request != nullptr) {
      request->done(connection, code);
   }
}

void ArdbCnx_FreeUpdates(ArdbHeap* heap, ArdbUpdate* first) {
   while (first != nullptr) {
      ArdbUpdate* next = ArdbUpdate_Next(heap, first);
      ArdbDbFreeUpdate(heap, first);
      first = next;
   }
}

// An empty ring is accepted. The in-flight flag is not touched, so a caller that drops a
// transaction already sent has to reset it itself before the pump can send the next one.
void ArdbCnx_DropOldestAsync(ArdbCnx* connection) {
   ArdbCnxAsync* oldest = Oldest(connection);
   if (oldest != nullptr) {
      UnlinkAsync(connection, oldest);
      FreeAsync(connection, oldest);
   }
}

// The sides differ in what they may receive: a publisher accepts SUBSCRIBE, any other kind accepts
// PUBLISH and STATUS. The pump passes this mask to the receiver for each message.
uint32_t ArdbCnx_Allowed(ArdbCnx* connection) {
   if (connection->kind == ARDB_CNX_PUBLISHER) {
      return ARDB_SECTION_SUBSCRIBE | ARDB_SECTION_SCHEMA | ARDB_SECTION_TUPLES | ARDB_SECTION_END |
             ARDB_SECTION_VERSION;
   }
   return ARDB_SECTION_PUBLISH | ARDB_SECTION_SCHEMA | ARDB_SECTION_TUPLES | ARDB_SECTION_STATUS |
          ARDB_SECTION_END | ARDB_SECTION_VERSION;
}

int32_t ArdbAddConnection(ArdbDb* db, int32_t kind, IArdbPipe2* pipe, IArdbPoll* poll,
                          const char* user, uint32_t flags, ArdbCtx* context, char* path,
                          ArdbCnxCompletionFn completion, void* argument1, void* argument2) {
   // Either a database or a context is enough. A given context wins: it is cloned, the user
   // argument goes unused, and the database is taken from the clone. Success is any result that is
   // not negative, since the pump can return 1.
   if ((db == nullptr && context == nullptr) || pipe == nullptr || poll == nullptr ||
       path == nullptr || completion == nullptr) {
      return ARDB_E_INVALID_ARGUMENT;
   }
   path[0] = '\0';
   ArdbCtx* ctx = nullptr;
   int32_t result =
       context != nullptr
           ? Ardb_CloneCtx(context,
                           ARDB_CLONE_USER | ARDB_CLONE_PARAMS | ARDB_CLONE_PATH | ARDB_CLONE_POLL,
                           &ctx)
           : Ardb_AllocCtx(db, 0, user, &ctx);
   if (result < 0) {
      return result;
   }
   db = Ardb_GetDb(ctx);
   Ardb_SetCtxParam(ctx, ARDB_PARAM_HOOK_BYPASS, 1);
   // Node, type and record are made inside one open transaction that Start commits, so a failure
   // before that point leaves no half-made connection node behind.
   Ardb_BeginTransaction(ctx);
   bool committed = false;
   ArdbCnx* connection = nullptr;
   bool entered = false;

   char element[ARDB_PATH_BUFFER_SIZE];
   result = Ardb_NewArrayIndex(ctx, "/db/connection/#", element);
   if (result >= 0) {
      result = ArdbCtx_Join(ctx, element, path);
   }
   if (result >= 0) {
      result = Ardb_SetCurrentPath(ctx, path);
   }
   if (result >= 0) {
      result = Ardb_Set(ctx, "type", kind == ARDB_CNX_PUBLISHER ? "pub" : "sub");
   }
   if (result >= 0) {
      result = NewRecord(ctx, kind, pipe, poll, flags, path, &connection);
   }
   if (result >= 0) {
      entered = Enter(db, connection);
      if (!entered) {
         result = ARDB_E_NO_MEMORY;
      }
   }
   if (result >= 0) {
      // The count is now 2, one for the tree and one for this function. The second keeps the
      // record alive through Start even if another thread removes the connection from the database
      // meanwhile.
      RefCount(connection).fetch_add(1, std::memory_order_acq_rel);  // the caller's
      ArdbCnx_Lock(connection);
      result = Start(connection, &committed, completion, argument1, argument2);
      ArdbCnx_Unlock(connection);
      if (result >= 0) {
         ArdbCnxRelease(connection, db);
         return result;
      }
   }

   // Failure: nothing of the connection stays.
   if (!committed) {
      Ardb_EndTransaction(ctx, 0);
   } else if (entered) {
      ArdbCnxHooksBypassed bypass(ctx);
      Ardb_Unset(ctx, path);
   }
   // An entered record holds two references: the release takes the count from 2 to 1, and the
   // removal from the tree brings it to 0 and runs the destroy, which frees the context too. A
   // record that was never entered is freed here, with its context separately.
   if (entered) {
      std::string own(path);
      ArdbCnxRelease(connection, db);
      ArdbDbRemoveCnx(db, own.c_str());
   } else {
      if (connection != nullptr) {
         connection->ctx = nullptr;
         FreeRecordParts(connection);
      }
      Ardb_FreeCtx(ctx);
   }
   path[0] = '\0';
   return result;
}

int32_t ArdbAddConnectionSync(ArdbDb* db, int32_t kind, IArdbPipe2* pipe, IArdbPoll* poll,
                              const char* user, uint32_t flags, ArdbCtx* context, char* path) {
   return ArdbAddConnection(db, kind, pipe, poll, user, flags, context, path, ArdbCnxVersionSync,
                            nullptr, nullptr);
}

int32_t ArdbCnxVersionSync(ArdbCnx* connection, void*, void*) {
   IArdbPipe2* pipe = connection->pipe;
   if (pipe == nullptr) {
      return ARDB_E_PIPE_BROKEN;
   }
   // The peer's STATUS ends the request with its code.
   int32_t answer = ARDB_FALSE;
   auto* request = static_cast<ArdbCnxRequest*>(calloc(1, sizeof(ArdbCnxRequest)));
   if (request == nullptr) {
      return ARDB_E_NO_MEMORY;
   }
   request->done = EndVersion;
   request->data = &answer;
   connection->versionRequest = request;
   // Receiving may disconnect and drop the record's reference to the pipe. This extra one keeps
   // the pipe valid for the loop.
   pipe->AddRef(pipe);
   int32_t result = pipe->Write(pipe, kArdbCnxBlockingMs);
   uint32_t section = 0;
   while (result >= 0 && section != ARDB_SECTION_STATUS) {
      result = pipe->Read(pipe, kArdbCnxBlockingMs);
      if (result >= 0) {
         int32_t status;
         result = ArdbCnx_RecvSection(connection, ARDB_SECTION_STATUS | ARDB_SECTION_VERSION,
                                      &section, &status);
      }
   }
   pipe->Release(pipe);
   // If STATUS has already ended the request the slot is empty and this does nothing. After a
   // failed write or read it ends the request with that error.
   ArdbCnx_EndRequest(connection, &connection->versionRequest, result);
   if (result >= 0 && answer < 0) {
      result = answer;  // the peer refused the version
   }
   if (result >= 0) {
      // The pump takes over from the blocking exchange and starts the first asynchronous read. Its
      // positive result for a read under way is turned into ARDB_OK below.
      result = ArdbCnxPump(connection);
   }
   return result < 0 ? result : ARDB_OK;
}

ArdbCnx* ArdbCnxFindRef(uint32_t index) {
   // The table is only loaded here and not created: if none exists yet, no connection was ever
   // numbered.
   ArdbObjectTable* table = gTable.load(std::memory_order_acquire);
   if (table == nullptr) {
      return nullptr;
   }
   ArdbObjectTable_Lock(table);
   auto* connection = static_cast<ArdbCnx*>(ArdbObjectTable_Find(table, index));
   if (connection != nullptr) {
      int32_t count = RefCount(connection).load(std::memory_order_acquire);
      // A count of 0 must never go back to 1, because its owner has already begun the destroy;
      // hence the loop and not a plain add. The table lock keeps the record's memory valid
      // meanwhile, since Destroy needs that lock to remove the number before anything is freed.
      while (count > 0 && !RefCount(connection).compare_exchange_weak(count, count + 1,
                                                                     std::memory_order_acq_rel)) {
      }
      if (count <= 0) {
         connection = nullptr;  // its last reference is gone; the destroy is under way
      }
   }
   ArdbObjectTable_Unlock(table);
   return connection;
}

void ArdbCnxAddRef(ArdbCnx* connection) { RefCount(connection).fetch_add(1, std::memory_order_acq_rel); }

void ArdbCnxRelease(ArdbCnx* connection, ArdbDb* db) {
   // The subtraction returns the count before it, so 1 means that this was the last reference.
   // After this call the caller must not touch the record, and must hold neither the database lock
   // nor the call lock, which the destroy takes.
   if (RefCount(connection).fetch_sub(1, std::memory_order_acq_rel) != 1) {
      return;
   }
   const uint64_t none[3] = {0, 0, 0};
   ArdbCnxCall(connection, db, ARDB_CNX_CALL_DESTROY, none);
}

// Commits and the destroy enter one at a time through the call lock. The arguments are raw words
// whose meaning depends on the type, and the array must be at least as large as the record's own,
// because that many bytes are copied.
int32_t ArdbCnxCall(ArdbCnx* connection, ArdbDb* db, int32_t type, const uint64_t* arguments) {
   RankLock_AcquireExclLock(connection->callLock);
   connection->callType = type;
   if (db->handleId != connection->handleId) {
      ARDB_NOT_IMPLEMENTED();
   }
   memcpy(connection->callArgs, arguments, sizeof connection->callArgs);
   ArdbCnx_Lock(connection);
   int32_t result = ARDB_OK;
   switch (type) {
      case ARDB_CNX_CALL_COMMIT:
         result = ArdbCnxCommitUpdates(connection, reinterpret_cast<const char*>(arguments[0]),
                                       reinterpret_cast<ArdbUpdate*>(arguments[1]), arguments[2]);
         break;
      case ARDB_CNX_CALL_COMMIT_ASYNC:
         result = ArdbCnxCommitUpdatesAsync(connection, reinterpret_cast<char*>(arguments[0]),
                                            reinterpret_cast<ArdbUpdate*>(arguments[1]),
                                            arguments[2]);
         break;
      case ARDB_CNX_CALL_DESTROY:
         Destroy(connection);
         break;
      default:
         ARDB_NOT_REACHED();
   }
   connection->callResult = result;
   ArdbCnx_Unlock(connection);
   connection->callType = 0;
   // The flag is read while the call lock is still held. The record is freed only after both locks
   // are released, because FreeRecordParts destroys them.
   bool destroy = connection->destroyPending != 0;
   RankLock_ReleaseExclLock(connection->callLock);
   if (destroy) {
      FreeRecordParts(connection);
      if (type != ARDB_CNX_CALL_DESTROY) {
         result = ARDB_E_PIPE_BROKEN;
      }
   }
   return result;
}

void ArdbCnxRunDeferred(void* index) {
   // Nothing in this library hands a call over to the connection's thread;
   // the waiter only holds the connection's place in the pool, and a wake
   // finds the record or nothing.
   ArdbCnx* connection = ArdbCnxFindRef(ArdbCnx_IndexOf(index));
   if (connection != nullptr) {
      ArdbCnxRelease(connection, ArdbCnx_Db(connection));
   }
}

// An asynchronous commit takes over the path, which must come from the database's heap: it is
// freed on failure here and in ArdbCnxCommitUpdatesAsync, or kept with the transaction. A
// synchronous commit leaves it to the caller.
int32_t ArdbCnxCommit(ArdbCnx* connection, ArdbDb* db, const char* path, ArdbUpdate* updates,
                      uint64_t callerWord, bool asynchronous) {
   // ArdbCnxDisconnect clears the pipe under this lock. The test is only an early exit, as the
   // pipe can still go before the call gets the connection's lock; the synchronous commit
   // therefore tests again.
   ArdbDbLock(db);
   bool connected = connection->pipe != nullptr;
   ArdbDbUnlock(db);
   if (!connected) {
      if (asynchronous) {
         db->heap.Free(&db->heap, const_cast<char*>(path));
      }
      return ARDB_E_PIPE_BROKEN;
   }
   const uint64_t arguments[3] = {reinterpret_cast<uintptr_t>(path),
                                  reinterpret_cast<uintptr_t>(updates), callerWord};
   return ArdbCnxCall(connection, db,
                      asynchronous ? ARDB_CNX_CALL_COMMIT_ASYNC : ARDB_CNX_CALL_COMMIT, arguments);
}

// A blocking commit: the changes go to the peer first and are applied to this database only when
// its STATUS says ARDB_OK. The connection's lock is held while it waits.
int32_t ArdbCnxCommitUpdates(ArdbCnx* connection, const char* path, ArdbUpdate* updates,
                             uint64_t callerWord) {
   IArdbPipe2* pipe = connection->pipe;
   if (pipe == nullptr) {
      return ARDB_E_PIPE_BROKEN;
   }
   if (connection->versionRequest != nullptr || connection->subscribeRequest != nullptr) {
      Log("%s: commit transaction not supported when an async %s request is outstanding.\n",
          "ArdbCnxCommitUpdates", connection->versionRequest != nullptr ? "version" : "subscribe");
      return ARDB_E_ASYNC_COMMIT_PENDING;
   }
   // Queued transactions have to reach the peer before this one, and the next STATUS would be
   // taken for this commit's answer, so it is refused until the ring is empty.
   if (connection->asyncRing != nullptr) {
      return ARDB_E_ASYNC_COMMIT_PENDING;
   }
   pipe->AddRef(pipe);
   int32_t result = ARDB_OK;
   // A send still under way finishes first, so that this message can be
   // composed.
   if ((ArdbCnx_Flags(pipe) & ARDB_PIPE_WRITE_INITIATED) != 0) {
      result = pipe->TimedWaitWrite(pipe, kArdbCnxBlockingMs);
   }
   if (result >= 0) {
      result = ArdbCnxSendTuples(connection, path, updates);
   }
   if (result >= 0) {
      result = pipe->Write(pipe, kArdbCnxBlockingMs);
   }
   bool answered = false;
   int32_t outcome = ARDB_OK;
   while (result >= 0 && !answered) {
      result = pipe->Read(pipe, kArdbCnxBlockingMs);
      // On a timeout the connection is given up with a broken pipe as its code, while the caller
      // gets the timeout itself.
      if (result == ARDB_E_TIMEOUT) {
         ArdbCnxDisconnect(connection, ARDB_E_PIPE_BROKEN);
         pipe->Release(pipe);
         return ARDB_E_TIMEOUT;
      }
      uint32_t section = 0;
      if (result >= 0) {
         result = ArdbCnx_RecvSection(connection,
                                      ARDB_SECTION_SCHEMA | ARDB_SECTION_TUPLES |
                                          ARDB_SECTION_STATUS | ARDB_SECTION_END,
                                      &section, &outcome);
      }
      // A STATUS counts as an answer even if receiving it returned an error. A refusal by the peer
      // travels in the outcome and does not by itself end the connection.
      if (section == ARDB_SECTION_STATUS) {
         answered = true;
         result = ARDB_OK;
      }
   }
   if (answered) {
      if (outcome == ARDB_OK) {
         outcome = ArdbDbApplyUpdates(ArdbCnx_Db(connection), updates, callerWord);
      }
      result = ArdbCnxPump(connection);
      if (result >= 0) {
         pipe->Release(pipe);
         return outcome;
      }
   }
   if (result == ARDB_E_PIPE_WRITE_FAILED) {
      Log("%s: pipe lost, pumping recv before unmounting\n", "ArdbCnxCommitUpdates");
      ArdbCnxPump(connection);
   }
   // A bad subscription concerns only this request, so the connection stays up. Any other failure
   // that reaches this point ends it.
   if (result != ARDB_E_BAD_SUBSCRIPTION) {
      ArdbCnxDisconnect(connection, result);
   }
   pipe->Release(pipe);
   return result;
}

int32_t ArdbCnxCommitUpdatesAsync(ArdbCnx* connection, char* path, ArdbUpdate* updates,
                                  uint64_t callerWord) {
   ArdbHeap* heap = ArdbCnx_Heap(connection);
   if (connection->versionRequest != nullptr || connection->subscribeRequest != nullptr) {
      Log("%s: commit transaction not supported when an async %s request is outstanding.\n",
          "ArdbCnxCommitUpdatesAsync",
          connection->versionRequest != nullptr ? "version" : "subscribe");
      heap->Free(heap, path);
      return ARDB_E_INVALID_STATE;
   }
   auto* transaction = static_cast<ArdbCnxAsync*>(calloc(1, sizeof(ArdbCnxAsync)));
   ArdbUpdate* first = nullptr;
   ArdbUpdate* last = nullptr;
   bool copied = transaction != nullptr;
   // The caller's list is copied because the transaction has to outlive this call. Each copy is
   // linked by heap offset and by address, and the test-and-set and local-only marks are carried
   // over by hand.
   for (ArdbUpdate* update = updates; copied && update != nullptr;
        update = ArdbUpdate_Next(heap, update)) {
      ArdbUpdate* copy = ArdbDbNewUpdate(heap, update->action, ArdbUpdate_Path(heap, update),
                                         ArdbUpdate_Value(heap, update), update->seq,
                                         update->result, update->callerWord);
      if (copy == nullptr) {
         copied = false;
         break;
      }
      copy->localOnly = update->localOnly;
      copy->testAndSet = update->testAndSet;
      if (last == nullptr) {
         first = copy;
      } else {
         last->next = ArdbHeap_Offset(heap, copy);
         last->nextAddress = copy;
      }
      last = copy;
   }
   // The first copy still leads to all those made so far, so the partial list can be freed from
   // there.
   if (!copied) {
      ArdbCnx_FreeUpdates(heap, first);
      free(transaction);
      heap->Free(heap, path);
      ArdbCnxDisconnect(connection, ARDB_E_NO_MEMORY);
      return ARDB_E_NO_MEMORY;
   }
   transaction->localPath = ArdbHeap_Offset(heap, path);
   transaction->callerWord = callerWord;
   transaction->updates = ArdbHeap_Offset(heap, first);

   // Each change gets the number it will have once the peer and then this
   // database applied it: one past the tuple's, or past the pending
   // transaction's that changes the same path last.
   ArdbDb* db = ArdbCnx_Db(connection);
   ArdbDbLock(db);
   ArdbTreeView tuples;
   ArdbDb_TuplesView(db, &tuples);
   for (ArdbUpdate* update = first; update != nullptr; update = ArdbUpdate_Next(heap, update)) {
      if ((update->action != ARDB_ACTION_SET && update->action != ARDB_ACTION_UNSET) ||
          update->testAndSet) {
         continue;
      }
      const char* updatePath = ArdbUpdate_Path(heap, update);
      ArdbTreeNode* node = ArdbTree_Find(&tuples, updatePath);
      // With the tuple at 7 the change gets 8. If a pending transaction already changes the same
      // path as 8, it gets 9. The ring is walked from oldest to newest, so the newest match
      // decides, and this transaction is not in the ring yet and cannot match itself. Test-and-set
      // changes keep the number they came with.
      update->seq = node == nullptr ? 1 : ArdbHeap_At<ArdbTuple>(heap, node->value)->seq + 1;
      ArdbCnxAsync* oldest = Oldest(connection);
      for (ArdbCnxAsync* earlier = oldest; earlier != nullptr;
           earlier = earlier->next == oldest ? nullptr : earlier->next) {
         for (ArdbUpdate* other = ArdbHeap_At<ArdbUpdate>(heap, earlier->updates); other != nullptr;
              other = ArdbUpdate_Next(heap, other)) {
            if (strcmp(ArdbUpdate_Path(heap, other), updatePath) == 0) {
               update->seq = other->seq + 1;
            }
         }
      }
   }
   bool alone = connection->asyncRing == nullptr;
   AppendAsync(connection, transaction);
   ArdbDbUnlock(db);

   int32_t result = ARDB_OK;
   IArdbPipe2* pipe = connection->pipe;
   // Only a transaction that finds the ring empty and the pipe idle is sent at once. Otherwise it
   // stays queued, and the pump sends it when it is the oldest and none is in flight.
   if (alone && pipe != nullptr && (ArdbCnx_Flags(pipe) & ARDB_PIPE_WRITE_INITIATED) == 0) {
      result = ArdbCnxSendTuples(connection, path, first);
      if (result >= 0) {
         connection->asyncInFlight = 1;
         result = ArdbCnxStartSend(connection);
      }
   }
   if (result < 0) {
      // Only the send above can fail, so this transaction was the ring's sole entry. An empty ring
      // means that it has already been dropped and must not be freed again.
      if (connection->asyncRing != nullptr) {
         UnlinkAsync(connection, transaction);
         FreeAsync(connection, transaction);
      }
      connection->asyncInFlight = 0;
      ArdbCnxDisconnect(connection, result);
      return result;
   }
   return ARDB_OK;
}

// Works until a read is under way or something fails. A positive result means that a read is
// pending, a negative one that the connection is down. Each round handles a received message
// first, then callbacks, then the oldest queued transaction, then the send and the next read.
int32_t ArdbCnxPump(ArdbCnx* connection) {
   IArdbPipe2* pipe = connection->pipe;
   if (pipe == nullptr) {
      ArdbCnxDisconnect(connection, ARDB_E_PIPE_BROKEN);
      return ARDB_E_PIPE_BROKEN;
   }
   // Receiving and delivering can disconnect and clear the record's pipe. The extra reference
   // keeps the local pointer valid until the function ends.
   pipe->AddRef(pipe);
   int32_t result;
   while (true) {
      uint32_t flags = ArdbCnx_Flags(pipe);
      // A received message is handled only while no send is under way, since handling it may
      // compose an answer. The loop then starts over, so all complete messages are consumed before
      // anything new is sent.
      if ((flags & ARDB_PIPE_MESSAGE_READY) != 0 && (flags & ARDB_PIPE_WRITE_INITIATED) == 0) {
         result = ArdbCnxRecvSection(connection, ArdbCnx_Allowed(connection), nullptr);
         if (result < 0) {
            ArdbCnxDisconnect(connection, result);
            break;
         }
         if (connection->pipe == nullptr) {
            result = ARDB_E_PIPE_BROKEN;
            break;
         }
         continue;
      }
      if ((flags & ARDB_PIPE_WRITE_INITIATED) == 0) {
         ArdbCnx_Deliver(connection);
         if (connection->pipe == nullptr) {
            result = ARDB_E_PIPE_BROKEN;
            break;
         }
      }
      flags = ArdbCnx_Flags(pipe);
      ArdbCnxAsync* oldest = Oldest(connection);
      // Only one transaction is in flight at a time; the flag stops the next from being composed
      // before it is reset. Delivery may have started a send, hence the flags read again.
      if (connection->kind == ARDB_CNX_SUBSCRIBER && (flags & ARDB_PIPE_WRITE_INITIATED) == 0 &&
          oldest != nullptr && !connection->asyncInFlight) {
         result = ArdbCnxSendTuples(connection,
                                    ArdbCnx_Text(connection, oldest->localPath),
                                    ArdbHeap_At<ArdbUpdate>(ArdbCnx_Heap(connection),
                                                            oldest->updates));
         if (result < 0) {
            ArdbCnxDisconnect(connection, result);
            break;
         }
         connection->asyncInFlight = 1;
      }
      flags = ArdbCnx_Flags(pipe);
      if ((flags & ARDB_PIPE_WRITE_INITIATED) == 0 && (flags & ARDB_PIPE_DATA_PENDING) != 0) {
         // ArdbCnxStartSend disconnects by itself on failure, so this branch leaves without doing
         // it again.
         result = ArdbCnxStartSend(connection);
         if (result < 0) {
            break;
         }
         if ((ArdbCnx_Flags(pipe) & ARDB_PIPE_READ_INITIATED) != 0) {
            result = 1;
            break;
         }
      } else if ((flags & ARDB_PIPE_READ_INITIATED) != 0) {
         result = 1;
         break;
      }
      // Zero means that the read finished at once, and the loop goes round to look at what
      // arrived. A positive result means that ArdbCnxOnRead will be called later.
      result = pipe->InitiateRead(pipe, ArdbCnxOnRead, ArdbCnx_IndexArgument(connection));
      if (result > 0) {
         break;
      }
      if (result < 0) {
         ArdbCnxDisconnect(connection, result);
         break;
      }
   }
   pipe->Release(pipe);
   return result;
}

int32_t ArdbCnxStartSend(ArdbCnx* connection) {
   IArdbPipe2* pipe = connection->pipe;
   if (pipe == nullptr) {
      return ARDB_E_PIPE_BROKEN;
   }
   int32_t result = pipe->InitiateWrite(pipe, ArdbCnxOnWrite, ArdbCnx_IndexArgument(connection));
   if (result < 0) {
      ArdbCnxDisconnect(connection, result);
   }
   return result;
}

void ArdbCnxOnWrite(void* index) { OnCompletion(index, ARDB_PIPE_COMPLETE_WRITE); }

void ArdbCnxOnRead(void* index) { OnCompletion(index, ARDB_PIPE_COMPLETE_READ); }

void ArdbCnxOnWake(void* index) {
   ArdbCnx* connection = ArdbCnxFindRef(ArdbCnx_IndexOf(index));
   if (connection == nullptr) {
      return;
   }
   ArdbDb* db = ArdbCnx_Db(connection);
   ArdbCnx_Lock(connection);
   // Changes are delivered when no send is under way, so that what they
   // compose can be sent; a send's completion pumps and delivers them.
   if ((ArdbCnx_Flags(connection->pipe) & ARDB_PIPE_WRITE_INITIATED) == 0) {
      ArdbCnx_Deliver(connection);
      // The flags are read again because the callbacks may have composed data or started a send of
      // their own.
      uint32_t flags = ArdbCnx_Flags(connection->pipe);
      if ((flags & ARDB_PIPE_WRITE_INITIATED) == 0 && (flags & ARDB_PIPE_DATA_PENDING) != 0) {
         ArdbCnxStartSend(connection);
      }
   }
   ArdbCnx_Unlock(connection);
   ArdbCnxRelease(connection, db);
}

void ArdbCnxOnTimer(void* index) {
   ArdbCnx* connection = ArdbCnxFindRef(ArdbCnx_IndexOf(index));
   if (connection == nullptr) {
      return;
   }
   ArdbDb* db = ArdbCnx_Db(connection);
   ArdbCnx_Lock(connection);
   if (!ArdbCnx_RunOnMainLoop(connection, ArdbCnxOnTimer)) {
      if ((ArdbCnx_Flags(connection->pipe) & ARDB_PIPE_WRITE_INITIATED) != 0) {
         // A send that stalls over two more expiries ends the connection.
         if (connection->timerCount++ > 1) {
            ArdbCnxDisconnect(connection, ARDB_E_TIMEOUT);
         }
      } else {
         connection->timerCount = 0;
      }
   }
   ArdbCnx_Unlock(connection);
   ArdbCnxRelease(connection, db);
}

void ArdbAsyncSubscribeTimeoutHandler(void* index) {
   uint32_t number = ArdbCnx_IndexOf(index);
   ArdbCnx* connection = ArdbCnxFindRef(number);
   if (connection == nullptr) {
      Warning("%s: connection %u is gone\n", "ArdbAsyncSubscribeTimeoutHandler", number);
      return;
   }
   ArdbDb* db = ArdbCnx_Db(connection);
   ArdbCnx_Lock(connection);
   // An empty slot means that the subscribe request ended before the timeout, and nothing is left
   // to do. If the main loop takes the handler over, this test is made again there.
   if (connection->subscribeRequest != nullptr) {
      Warning("%s: connection %u timed out on SUBSCRIBE\n", "ArdbAsyncSubscribeTimeoutHandler",
              number);
      if (!ArdbCnx_RunOnMainLoop(connection, ArdbAsyncSubscribeTimeoutHandler)) {
         ArdbCnxDisconnect(connection, ARDB_E_TIMEOUT);
      }
   }
   ArdbCnx_Unlock(connection);
   ArdbCnxRelease(connection, db);
}

void ArdbCnxDisconnect(ArdbCnx* connection, int32_t code) {
   // Makes a repeated disconnect harmless. The pipe is cleared before callbacks and requests run
   // below, so a nested call ends here too.
   if (connection->pipe == nullptr) {
      return;
   }
   ArdbDb* db = ArdbCnx_Db(connection);
   IArdbPoll* poll = connection->poll;
   if (connection->kind == ARDB_CNX_PUBLISHER && poll->UnregisterTimer != nullptr) {
      poll->UnregisterTimer(poll, ArdbCnxOnTimer, ArdbCnx_IndexArgument(connection));
   }
   // The commit reads the pipe under the database lock.
   ArdbDbLock(db);
   IArdbPipe2* pipe = connection->pipe;
   connection->pipe = nullptr;
   ArdbDbUnlock(db);
   pipe->Release(pipe);
   Log("%s: Disconnect: closed pipe for %s cnx '%s' (%d)\n", "ArdbCnxDisconnect",
       KindName(connection), ArdbCnx_Path(connection), code);
   if (code < 0) {
      ArdbCnx_Deliver(connection);
   }
   {
      ArdbCtx* context = connection->ctx;
      ArdbCnxHooksBypassed bypass(context);
      // Only the call that opened the transaction commits it. If one was already open, the changes
      // stay with whoever began it.
      bool own = Ardb_BeginTransaction(context) == ARDB_OK;
      char lastError[ARDB_PATH_BUFFER_SIZE];
      if (code < 0 && ArdbPathJoinTo(ArdbCnx_Path(connection), "lastError", lastError) == ARDB_OK) {
         Ardb_SetInt(context, lastError, code);
      }
      // A publisher's node disappears with its pipe. A subscriber's node stays and shows the code
      // in lastError if the end was a failure.
      if (connection->kind == ARDB_CNX_PUBLISHER) {
         Ardb_Unset(context, ArdbCnx_Path(connection));
      }
      if (own) {
         Ardb_EndTransaction(context, 1);
      }
   }
   // The requests end last, when the pipe is detached and the error recorded, so their done
   // functions meet a connection that is already down.
   if (connection->kind != ARDB_CNX_PUBLISHER) {
      ArdbCnx_EndRequest(connection, &connection->versionRequest, code);
      ArdbCnx_EndRequest(connection, &connection->subscribeRequest, code);
   }
}

int32_t ArdbDbRemoveCnx(ArdbDb* db, const char* path) {
   if (path == nullptr) {
      // The paths are copied first, because each removal takes the lock itself and erases the node
      // that the walk stands on. A connection removed by another thread in between is simply not
      // found.
      std::vector<std::string> paths;
      ArdbDbLock(db);
      ArdbTreeView connections;
      ArdbDb_ConnectionsView(db, &connections);
      for (ArdbTreeNode* node = ArdbTree_First(&connections); node != nullptr;
           node = ArdbTree_Next(&connections, node)) {
         paths.emplace_back(ArdbTree_Key(&connections, node));
      }
      ArdbDbUnlock(db);
      for (const std::string& each : paths) {
         ArdbDbRemoveCnx(db, each.c_str());
      }
      return ARDB_OK;
   }
   ArdbDbLock(db);
   ArdbTreeView connections;
   ArdbDb_ConnectionsView(db, &connections);
   ArdbTreeNode* node = ArdbTree_Find(&connections, path);
   if (node == nullptr) {
      ArdbDbUnlock(db);
      return ARDB_FALSE;
   }
   // The tree's own reference keeps the record alive. Unregister erases the node but does not drop
   // that reference, so the pointer is still good for the release below.
   auto* connection = ArdbHeap_At<ArdbCnx>(&db->heap, node->value);
   Log("%s: Removing Cnx from Db for '%s'\n", "ArdbDbRemoveCnx", path);
   Unregister(db, connection);
   ArdbDbUnlock(db);
   // The tree's reference, which may be the last: never under the lock.
   ArdbCnxRelease(connection, db);
   return ARDB_OK;
}

int32_t ArdbDbRemoveAllCnx(ArdbDb* db) {
   // Called at the last release, when nothing else uses the database: an
   // empty connection tree needs no lock to be seen empty.
   ArdbTreeView connections;
   ArdbDb_ConnectionsView(db, &connections);
   if (ArdbTree_Count(&connections) == 0) {
      return ARDB_OK;
   }
   return ArdbDbRemoveCnx(db, nullptr);
}

// The path is copied out while the lock is held, because the record may be destroyed as soon as it
// is released. The buffer must be large enough for the connection's path, and it is left unchanged
// when the answer is ARDB_FALSE.
int32_t ArdbDbFindMountCnx(ArdbDb* db, const char* path, char* connectionPath) {
   ArdbDbLock(db);
   ArdbTreeView subscriptions;
   ArdbDb_SubscriptionsView(db, &subscriptions);
   ArdbTreeNode* mount = ArdbDbFindSub(&subscriptions, path);
   int32_t result = ARDB_FALSE;
   if (mount != nullptr) {
      const char* found = ArdbCnx_Path(ArdbHeap_At<ArdbCnx>(&db->heap, mount->value));
      strcpy(connectionPath, found);
      result = ARDB_OK;
   }
   ArdbDbUnlock(db);
   return result;
}
