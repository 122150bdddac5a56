/*
 * Frees the heap blocks behind handles from the inside out: strings a record refers to go before
 * the record, because their offsets can be read only while it is still allocated.
 */
#include "lib/ardb/ardbHandles.h"

namespace {

// Offset 0 stands for no block, so callers can pass optional string fields unchecked.
void FreeOffset(ArdbHeap* heap, uint64_t offset) {
   if (offset != 0) {
      heap->Free(heap, ArdbHeap_Ptr(heap, offset));
   }
}

}  // namespace

void ArdbFreeStrH(ArdbHeap* heap, uint64_t handle) { FreeOffset(heap, handle); }

void ArdbFreeCbUpdateH(ArdbHeap* heap, uint64_t handle) {
   if (handle == 0) {
      return;
   }
   FreeOffset(heap, ArdbHeap_At<ArdbCbUpdate>(heap, handle)->value);
   FreeOffset(heap, handle);
}

void ArdbFreeTupleH(ArdbHeap* heap, uint64_t handle) {
   if (handle == 0) {
      return;
   }
   FreeOffset(heap, ArdbHeap_At<ArdbTuple>(heap, handle)->value);
   FreeOffset(heap, handle);
}

void ArdbFreeSchemaH(ArdbHeap* heap, uint64_t handle) {
   if (handle == 0) {
      return;
   }
   ArdbSchema* schema = ArdbHeap_At<ArdbSchema>(heap, handle);
   FreeOffset(heap, schema->defaultValue);
   FreeOffset(heap, schema->derivationSource);
   FreeOffset(heap, schema->derivationRoot);
   FreeOffset(heap, schema->xrefTarget);
   if (schema->oneOf != 0) {
      const uint64_t* strings = ArdbHeap_At<uint64_t>(heap, schema->oneOf);
      for (int32_t i = 0; i < schema->oneOfCount; i++) {
         FreeOffset(heap, strings[i]);
      }
   }
   // Freed after the loop, which still reads the string offsets from it.
   FreeOffset(heap, schema->oneOf);
   FreeOffset(heap, handle);
}
