#include "lib/ardb/wqpool.h"

#include "lib/ardb/ardbResult.h"
#include "lib/lock/rankLock.h"

namespace {

constexpr uint32_t kPoolLockRank = 0xf0005570;

}  // namespace

// PLACEHOLDER(Ardb configuration database: work-queue pool) stands for the
// pool with its entries and waiters. These two make and free the pool
// record with its name and lock; no entry can exist yet, so a destroy never
// has to wait for a running entry.
int32_t ArdbWqpoolInit(ArdbWqpoolView* view, const char* name) {
   ArdbHeap* heap = &view->heap;
   auto* pool = static_cast<ArdbWqpool*>(heap->Calloc(heap, 1, sizeof(ArdbWqpool)));
   if (pool == nullptr) {
      return ARDB_E_NO_MEMORY;
   }
   char* nameCopy = nullptr;
   if (name != nullptr && (nameCopy = ArdbDbStrDup(heap, name)) == nullptr) {
      heap->Free(heap, pool);
      return ARDB_E_NO_MEMORY;
   }
   pool->lock = RankLock_CreateRecLock("ardbWqpoolLock", kPoolLockRank);
   if (pool->lock == nullptr) {
      heap->Free(heap, nameCopy);
      heap->Free(heap, pool);
      return ARDB_E_FAILURE;
   }
   pool->name = ArdbHeap_Offset(heap, nameCopy);
   view->pool = pool;
   return ARDB_OK;
}

void ArdbWqpoolDestroy(ArdbWqpoolView* view) {
   ArdbHeap* heap = &view->heap;
   if (ArdbWqpool* pool = view->pool; pool != nullptr) {
      RankLock_DestroyRecLock(pool->lock);
      heap->Free(heap, ArdbHeap_Ptr(heap, pool->name));
      heap->Free(heap, pool);
      view->pool = nullptr;
   }
   if (view->owned) {
      ArdbHeap copy = view->heap;
      copy.Free(&copy, view);
   }
}
