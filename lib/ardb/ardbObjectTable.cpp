#include "lib/ardb/ardbObjectTable.h"

#include <cstdlib>

#include "lib/ardb/ardbFatal.h"

namespace {

constexpr uint32_t kObjectTableLockRank = 0xff000000;

int32_t Key(uint32_t id) { return static_cast<int32_t>(id); }

}  // namespace

ArdbObjectTable* ArdbObjectTable_Create(void) { return ArdbObjectTable_CreateNamed("objectTableLock"); }

ArdbObjectTable* ArdbObjectTable_CreateNamed(const char* lockName) {
   auto* table = static_cast<ArdbObjectTable*>(calloc(1, sizeof(ArdbObjectTable)));
   if (table == nullptr) {
      return nullptr;
   }
   table->lock = RankLock_CreateExclLock(lockName, kObjectTableLockRank);
   table->ids = ArdbTree_CreateDefault();
   if (table->lock == nullptr || table->ids == nullptr) {
      RankLock_DestroyExclLock(table->lock);
      ArdbIntTree_Destroy(table->ids);
      free(table);
      return nullptr;
   }
   return table;
}

void ArdbObjectTable_Destroy(ArdbObjectTable* table) {
   if (table == nullptr) {
      return;
   }
   ArdbIntTree_Destroy(table->ids);
   RankLock_DestroyExclLock(table->lock);
   free(table);
}

void ArdbObjectTable_Lock(ArdbObjectTable* table) { RankLock_AcquireExclLock(table->lock); }

void ArdbObjectTable_Unlock(ArdbObjectTable* table) { RankLock_ReleaseExclLock(table->lock); }

bool ArdbObjectTable_Add(ArdbObjectTable* table, void* object, uint32_t* id) {
   uint32_t next = table->lastId;
   do {
      next++;
      if (next == 0) {
         next = 1;
      }
   } while (ArdbIntTree_Find(table->ids, Key(next)) != nullptr);
   if (ArdbIntTree_Insert(table->ids, nullptr, Key(next), reinterpret_cast<uintptr_t>(object)) ==
       nullptr) {
      return false;
   }
   table->lastId = next;
   *id = next;
   return true;
}

void* ArdbObjectTable_Find(ArdbObjectTable* table, uint32_t id) {
   if (table == nullptr) {
      return nullptr;
   }
   ArdbTreeNode* node = ArdbIntTree_Find(table->ids, Key(id));
   return node == nullptr ? nullptr : reinterpret_cast<void*>(static_cast<uintptr_t>(node->value));
}

bool ArdbObjectTable_Remove(ArdbObjectTable* table, uint32_t id) {
   ArdbTreeNode* node = ArdbIntTree_Find(table->ids, Key(id));
   if (node == nullptr) {
      return false;
   }
   ArdbIntTree_Erase(table->ids, node);
   return true;
}

ArdbObjectTable* ArdbObjectTable_Shared(std::atomic<ArdbObjectTable*>* slot, const char* lockName) {
   ArdbObjectTable* table = slot->load(std::memory_order_acquire);
   if (table != nullptr) {
      return table;
   }
   ArdbObjectTable* made = ArdbObjectTable_CreateNamed(lockName);
   if (made == nullptr) {
      ARDB_NOT_IMPLEMENTED();
   }
   if (slot->compare_exchange_strong(table, made, std::memory_order_acq_rel)) {
      return made;
   }
   ArdbObjectTable_Destroy(made);
   return table;
}
