// PLACEHOLDER(Ardb configuration database: contexts and base64 values)
// stands for the Ardb library's contexts (Ardb_AllocCtx, Ardb_SetCtxParam,
// Ardb_FreeCtx) and Ardb_SetBase64, which are not built yet. The
// declarations are the library's; the stand-ins serve no database.
#pragma once

#include <cstdint>

struct ArdbDb;
struct ArdbCtx;

extern "C" {

// 0 and a new context in *context, or a negative code (-6 for a null
// database) with *context null.
int32_t Ardb_AllocCtx(ArdbDb* db, uint32_t flags, const char* userName, ArdbCtx** context);
// A null context is ignored.
void Ardb_FreeCtx(ArdbCtx* context);
// 0, or -6 for a type outside 1 to 7; type 5 takes a descriptive text.
int32_t Ardb_SetCtxParam(ArdbCtx* context, int32_t type, const void* value);
// Stores the base64 text of the bytes at the path; 0 or a negative code.
int32_t Ardb_SetBase64(ArdbCtx* context, const char* path, const void* bytes, uint32_t length);

}  // extern "C"
