#include "lib/ardb/ardbCtx.h"

#include <cstring>

#include "lib/ardb/ardbHeap.h"
#include "lib/ardb/ardbPath.h"
#include "lib/ardb/ardbResult.h"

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

ArdbDb* Ardb_GetDb(ArdbCtx* context) { return context->db; }

bool ArdbCtxNotInTransaction(ArdbCtx* context) { return context->state->inTransaction == 0; }
