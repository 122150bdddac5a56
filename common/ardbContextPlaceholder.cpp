#include "common/ardbContextPlaceholder.h"

#include "lib/ardb/ardbResult.h"

// PLACEHOLDER(Ardb configuration database: contexts and base64 values): no
// database exists yet, so no context is ever made. The definitions are weak
// so that tests can put a recording fake of the library in their place.

extern "C" {

__attribute__((weak)) int32_t Ardb_AllocCtx(ArdbDb* db, uint32_t, const char*, ArdbCtx** context) {
   *context = nullptr;
   return db == nullptr ? ARDB_E_INVALID_ARGUMENT : ARDB_E_NOT_IMPLEMENTED;
}

__attribute__((weak)) void Ardb_FreeCtx(ArdbCtx*) {}

__attribute__((weak)) int32_t Ardb_SetCtxParam(ArdbCtx*, int32_t type, const void*) {
   return type < 1 || type > 7 ? ARDB_E_INVALID_ARGUMENT : ARDB_OK;
}

__attribute__((weak)) int32_t Ardb_SetBase64(ArdbCtx*, const char*, const void*, uint32_t) {
   return ARDB_E_NOT_IMPLEMENTED;
}

}  // extern "C"
