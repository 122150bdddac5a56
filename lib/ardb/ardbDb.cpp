#include "lib/ardb/ardbDb.h"

#include <atomic>
#include <cstring>

#include "lib/ardb/ardbCb.h"
#include "lib/ardb/ardbCnx.h"
#include "lib/ardb/ardbCtx.h"
#include "lib/ardb/ardbDbDeclSchema.h"
#include "lib/ardb/ardbDbSchema.h"
#include "lib/ardb/ardbFatal.h"
#include "lib/ardb/ardbPath.h"
#include "lib/ardb/ardbResult.h"
#include "lib/ardb/ardbText.h"
#include "lib/ardb/wqpool.h"
#include "lib/lock/rankLock.h"

namespace {

constexpr uint32_t kDbLockRank = 0xf0005550;

ArdbDbHooks* LoadHooks(ArdbDb* db) {
   return std::atomic_ref<ArdbDbHooks*>(db->hooks).load(std::memory_order_acquire);
}

ArdbDbHooks* TakeHooks(ArdbDb* db) {
   return std::atomic_ref<ArdbDbHooks*>(db->hooks).exchange(nullptr, std::memory_order_acq_rel);
}

void View(ArdbDb* db, uint64_t header, ArdbReleaseValueExFn release, ArdbTreeView* view) {
   ArdbTreeView_Init(view, &db->heap, header);
   view->releaseValueEx = release;
}

void FreeOffset(ArdbHeap* heap, uint64_t offset) { heap->Free(heap, ArdbHeap_Ptr(heap, offset)); }

// Creates the empty tree of one record field; false when it cannot.
bool InitTree(ArdbDb* db, uint64_t* field) {
   ArdbTreeView view;
   View(db, 0, nullptr, &view);
   if (!ArdbTree_Init(&view, nullptr)) {
      return false;
   }
   *field = ArdbTreeView_HeaderOffset(&view);
   return true;
}

void DestroyTree(ArdbDb* db, uint64_t* field, ArdbReleaseValueExFn release) {
   ArdbTreeView view;
   View(db, *field, release, &view);
   ArdbTree_Destroy(&view);
   *field = 0;
}

void PoolView(ArdbDb* db, ArdbDbRecord* record, ArdbWqpoolView* view) {
   memset(view, 0, sizeof *view);
   view->heap = db->heap;
   view->handleId = db->handleId;
   view->pool = ArdbHeap_At<ArdbWqpool>(&db->heap, record->wqpool);
}

// Frees whatever part of the record exists, in the fixed order.
void DestroyRecord(ArdbDb* db, ArdbDbRecord* record) {
   ArdbHeap* heap = &db->heap;
   ArdbCbIndexDestroy(db, record);
   DestroyTree(db, &record->tuples, ArdbFreeTupleH);
   DestroyTree(db, &record->schema, ArdbFreeSchemaH);
   DestroyTree(db, &record->xrefs, ArdbFreeStrH);
   DestroyTree(db, &record->subscriptions, nullptr);
   DestroyTree(db, &record->connections, nullptr);
   if (record->wqpool != 0) {
      ArdbWqpoolView pool;
      PoolView(db, record, &pool);
      ArdbWqpoolDestroy(&pool);
      record->wqpool = 0;
   }
   FreeOffset(heap, record->name);
   RankLock_DestroyRecLock(record->lock);
   heap->Free(heap, record);
}

// The trees, the callback index and the pool of a new record, in this
// order; false when one cannot be made.
bool InitContainers(ArdbDb* db, ArdbDbRecord* record, const char* name) {
   if (!InitTree(db, &record->tuples) || !InitTree(db, &record->schema) ||
       !InitTree(db, &record->xrefs) || !InitTree(db, &record->subscriptions) ||
       !InitTree(db, &record->connections) || !ArdbCbIndexInit(db, record)) {
      return false;
   }
   ArdbWqpoolView pool;
   PoolView(db, record, &pool);
   if (ArdbWqpoolInit(&pool, name) != ARDB_OK) {
      return false;
   }
   record->wqpool = ArdbHeap_Offset(&db->heap, pool.pool);
   return true;
}

// Reads and writes the reference count and the handle-id counter, which
// change without the database lock.
std::atomic_ref<int32_t> RefCount(ArdbDbRecord* record) {
   return std::atomic_ref<int32_t>(record->refCount);
}

}  // namespace

void ArdbDb_TuplesView(ArdbDb* db, ArdbTreeView* view) {
   View(db, db->record->tuples, ArdbFreeTupleH, view);
}

void ArdbDb_SchemaView(ArdbDb* db, ArdbTreeView* view) {
   View(db, db->record->schema, ArdbFreeSchemaH, view);
}

void ArdbDb_XrefsView(ArdbDb* db, ArdbTreeView* view) {
   View(db, db->record->xrefs, ArdbFreeStrH, view);
}

void ArdbDb_SubscriptionsView(ArdbDb* db, ArdbTreeView* view) {
   View(db, db->record->subscriptions, nullptr, view);
}

void ArdbDb_ConnectionsView(ArdbDb* db, ArdbTreeView* view) {
   View(db, db->record->connections, nullptr, view);
}

void ArdbDb_PoolView(ArdbDb* db, ArdbWqpoolView* view) { PoolView(db, db->record, view); }

int32_t Ardb_AllocDb(ArdbDb** db) {
   ArdbHeap heap;
   ArdbHeap_InitDefault(&heap);
   return ArdbDbAlloc(&heap, nullptr, db);
}

int32_t ArdbDbAlloc(const ArdbHeap* heap, const char* name, ArdbDb** db) {
   *db = nullptr;
   ArdbHeap table = *heap;
   auto* handle = static_cast<ArdbDb*>(table.Calloc(&table, 1, sizeof(ArdbDb)));
   if (handle == nullptr) {
      return ARDB_E_NO_MEMORY;
   }
   ArdbDbInitHandle(handle, heap, nullptr, 0, true);
   int32_t result = ArdbDbInitRecord(handle, name);
   if (result < 0) {
      table.Free(&table, handle);
      return result;
   }
   ArdbDbAddRef(handle);
   *db = handle;
   return ARDB_OK;
}

void ArdbDbInitHandle(ArdbDb* db, const ArdbHeap* heap, ArdbDbHooks* hooks, uint64_t recordOffset,
                      bool owned) {
   memset(db, 0, sizeof *db);
   db->heap = *heap;
   db->owned = owned ? 1 : 0;
   db->hooks = hooks;
   db->record = ArdbHeap_At<ArdbDbRecord>(heap, recordOffset);
   if (hooks != nullptr && hooks->Attach != nullptr) {
      hooks->Attach(hooks);
   }
   if (db->record != nullptr) {
      ArdbDbAddRef(db);
      ArdbDbAssignHandleId(db);
   }
}

int32_t ArdbDbInitRecord(ArdbDb* db, const char* name) {
   ArdbHeap* heap = &db->heap;
   auto* record = static_cast<ArdbDbRecord*>(heap->Calloc(heap, 1, sizeof(ArdbDbRecord)));
   if (record == nullptr) {
      return ARDB_E_NO_MEMORY;
   }
   if (!InitContainers(db, record, name)) {
      DestroyRecord(db, record);
      return ARDB_E_NO_MEMORY;
   }
   if (name != nullptr) {
      char* copy = ArdbDbStrDup(heap, name);
      if (copy == nullptr) {
         DestroyRecord(db, record);
         return ARDB_E_NO_MEMORY;
      }
      record->name = ArdbHeap_Offset(heap, copy);
   }
   record->commitMode = 1;
   db->record = record;
   record->lock = RankLock_CreateRecLock("ardbDbLock", kDbLockRank);
   if (record->lock == nullptr) {
      DestroyRecord(db, record);
      db->record = nullptr;
      return ARDB_E_FAILURE;
   }
   ArdbSchemaInfo root{};
   root.permissions = 1;
   root.type = ARDB_TYPE_NODE;
   int32_t result = ArdbDbAddSchema(db, "/", &root);
   if (result == ARDB_OK) {
      result = ArdbDbDeclSchema(db);
   }
   if (result != ARDB_OK) {
      DestroyRecord(db, record);
      db->record = nullptr;
      return result;
   }
   ArdbDbAssignHandleId(db);
   return ARDB_OK;
}

int32_t ArdbDbAddRef(ArdbDb* db) { return RefCount(db->record).fetch_add(1) + 1; }

void ArdbDbAssignHandleId(ArdbDb* db) {
   db->handleId =
       static_cast<int32_t>(std::atomic_ref<uint32_t>(db->record->nextHandleId).fetch_add(1));
}

int32_t ArdbDbRelease(ArdbDb* db) {
   ArdbDbRecord* record = db->record;
   int32_t remaining = RefCount(record).fetch_sub(1) - 1;
   if (remaining != 0) {
      return remaining;
   }
   // Back to one, so that references taken and dropped while the
   // connections go do not start a second teardown.
   RefCount(record).fetch_add(1);
   ArdbDbRemoveAllCnx(db);
   ArdbDbLock(db);
   ArdbDbHooks* hooks = TakeHooks(db);
   RankLock_ReleaseRecLock(record->lock);
   if (hooks != nullptr) {
      if (hooks->Lock != nullptr) {
         hooks->Lock(hooks, 0);
      }
      if (hooks->Destroy != nullptr) {
         hooks->Destroy(hooks);
      }
   }
   DestroyRecord(db, record);
   db->record = nullptr;
   if (db->owned) {
      ArdbHeap heap = db->heap;
      memset(db, 0, sizeof *db);
      heap.Free(&heap, db);
   }
   return 0;
}

void ArdbDbFreeHandle(ArdbDb* db) {
   // Taken from the handle first, so the release cannot destroy them again.
   ArdbDbHooks* hooks = TakeHooks(db);
   if (hooks != nullptr && hooks->Destroy != nullptr) {
      hooks->Destroy(hooks);
   }
   if (db->record != nullptr) {
      ArdbDbRelease(db);
   }
}

ArdbDbHooks* ArdbDbGetHooks(ArdbDb* db) { return LoadHooks(db); }

void ArdbDbLock(ArdbDb* db) {
   RankLockRecLock* lock = db->record->lock;
   while (true) {
      ArdbDbHooks* hooks = LoadHooks(db);
      if (hooks != nullptr && hooks->Lock != nullptr) {
         hooks->Lock(hooks, 1);
      }
      RankLock_AcquireRecLock(lock);
      ArdbDbHooks* now = LoadHooks(db);
      if (now == hooks) {
         return;
      }
      if (hooks != nullptr) {
         // The hook lock taken is no longer the handle's; there is no safe
         // way to hand it back.
         ARDB_NOT_IMPLEMENTED();
      }
      // Hooks appeared meanwhile: their lock comes first, so start again.
      RankLock_ReleaseRecLock(lock);
   }
}

void ArdbDbUnlock(ArdbDb* db) {
   ArdbDbHooks* hooks = LoadHooks(db);
   RankLock_ReleaseRecLock(db->record->lock);
   if (hooks != nullptr && hooks->Lock != nullptr) {
      hooks->Lock(hooks, 0);
   }
}

int32_t ArdbDbEnumerate(ArdbDb* db, const char* directory, ArdbDbStore store, ArdbDbEnumFn function,
                        void* argument) {
   ArdbDbLock(db);
   ArdbTreeView view;
   if (store == ARDB_STORE_SCHEMA) {
      ArdbDb_SchemaView(db, &view);
   } else {
      ArdbDb_TuplesView(db, &view);
   }
   // The entries that begin with the directory are one run of the tree.
   // The test is made on each key rather than against a bound found at the
   // start, so entries the function adds after the run are never visited.
   for (ArdbTreeNode* node = ArdbTree_LowerBound(&view, directory);
        node != nullptr && ArdbHasPrefix(directory, ArdbTree_Key(&view, node));
        node = ArdbTree_Next(&view, node)) {
      if (function(argument, directory, ArdbTree_Key(&view, node),
                   ArdbHeap_Ptr(&db->heap, node->value)) < 0) {
         break;
      }
   }
   ArdbDbUnlock(db);
   return ARDB_OK;
}

int32_t ArdbDbApplyUpdate(ArdbDb* db, int32_t action, const char* path, uint64_t seq,
                          const char* value) {
   if (action == ARDB_ACTION_READ) {
      return ARDB_FALSE;
   }
   if (action != ARDB_ACTION_SET && action != ARDB_ACTION_UNSET) {
      ARDB_NOT_REACHED();
   }
   ArdbHeap* heap = &db->heap;
   ArdbTreeView view;
   ArdbDb_TuplesView(db, &view);
   if (action == ARDB_ACTION_UNSET && seq != 0 && ArdbPathIsElement(path)) {
      return ArdbDbUnsetTree(db, path);
   }
   if (action == ARDB_ACTION_UNSET && seq == 0) {
      ArdbTreeNode* node = ArdbTree_LowerBound(&view, path);
      while (node != nullptr && ArdbHasPrefix(path, ArdbTree_Key(&view, node))) {
         ArdbTreeNode* next = ArdbTree_Next(&view, node);
         auto* tuple = ArdbHeap_At<ArdbTuple>(heap, node->value);
         if (tuple->isSet) {
            tuple->seq = 0;
         } else {
            ArdbTree_Erase(&view, node);
         }
         node = next;
      }
      return ARDB_OK;
   }
   char* copy = nullptr;
   if (value != nullptr && *value != '\0' && (copy = ArdbDbStrDup(heap, value)) == nullptr) {
      return ARDB_E_NO_MEMORY;
   }
   ArdbTreeNode* node = ArdbTree_Find(&view, path);
   ArdbTuple* tuple = node == nullptr ? nullptr : ArdbHeap_At<ArdbTuple>(heap, node->value);
   bool created = tuple == nullptr;
   if (created) {
      tuple = static_cast<ArdbTuple*>(heap->Calloc(heap, 1, sizeof(ArdbTuple)));
      if (tuple == nullptr) {
         heap->Free(heap, copy);
         return ARDB_E_NO_MEMORY;
      }
   } else {
      FreeOffset(heap, tuple->value);
   }
   tuple->value = ArdbHeap_Offset(heap, copy);
   tuple->seq = seq;
   tuple->isSet = action == ARDB_ACTION_SET ? 1 : 0;
   if (created && ArdbTree_Insert(&view, nullptr, path, ArdbHeap_Offset(heap, tuple)) == nullptr) {
      heap->Free(heap, copy);
      heap->Free(heap, tuple);
      return ARDB_E_NO_MEMORY;
   }
   return ARDB_OK;
}

int32_t ArdbDbUnsetTree(ArdbDb* db, const char* path) {
   char end[ARDB_PATH_BUFFER_SIZE];
   if (ArdbPathRangeEnd(path, end) == nullptr) {
      return ARDB_OK;
   }
   ArdbTreeView view;
   ArdbDb_TuplesView(db, &view);
   ArdbTreeNode* first = ArdbTree_LowerBound(&view, path);
   if (first != nullptr) {
      ArdbTree_EraseRange(&view, first, ArdbTree_LowerBound(&view, end));
   }
   return ARDB_OK;
}

void ArdbDbFreePending(ArdbHeap* heap, uint64_t pending) {
   if (pending == 0) {
      return;
   }
   FreeOffset(heap, ArdbHeap_At<ArdbPending>(heap, pending)->value);
   FreeOffset(heap, pending);
}
