#include "lib/ardb/ardbCb.h"

#include <cstring>

#include "lib/ardb/ardbDb.h"

namespace {

constexpr uint32_t kChildArrayCapacity = 10;
constexpr uint32_t kChildArrayStep = 10;

}  // namespace

void ArdbCbFreeCbNodeList(ArdbHeap* heap, uint64_t list) {
   while (list != 0) {
      auto* entry = ArdbHeap_At<ArdbCbEntry>(heap, list);
      list = entry->next;
      heap->Free(heap, entry);
   }
}

void ArdbCbIndexContext(ArdbDb* db, ArdbDbRecord* record, ArdbPathIndex* index) {
   memset(index, 0, sizeof *index);
   index->heap = db->heap;
   index->releaseValueEx = ArdbCbFreeCbNodeList;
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

void ArdbCbIndexDestroy(ArdbDb* db, ArdbDbRecord* record) {
   if (record->callbackIndex == 0) {
      return;
   }
   ArdbPathIndex index;
   ArdbCbIndexContext(db, record, &index);
   ArdbPathIndex_Destroy(&index);
   record->callbackIndex = 0;
}
