// The schema of an Ardb database: every path that may hold a value is first
// declared by an entry for its schema form (array and map elements written
// "#" and "##"), which fixes the data type of its value, a default, the
// permission bits that peers on publishing connections must respect, an
// optional one-of list and, for cross references, the referenced path.
// Entries are added parents first and are never removed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/ardb/ardbHandles.h"

struct ArdbDb;

enum ArdbDataType : uint32_t {
   ARDB_TYPE_NODE = 0,      // holds no value
   ARDB_TYPE_TEXT = 1,
   ARDB_TYPE_INTEGER = 2,   // reads as one decimal long integer ("%ld")
   ARDB_TYPE_BOOLEAN = 3,   // "1" or "0"
   ARDB_TYPE_ONE_OF = 4,    // one of the entry's texts
   ARDB_TYPE_XREF = 5,      // a path relative to the entry, of the target's schema form
   ARDB_TYPE_SELECTOR = 6,  // the name of one child entry
   ARDB_TYPE_BINARY = 7,    // base64 text
};

enum ArdbPermission : uint32_t {
   ARDB_PERMISSION_READ = 1,
   ARDB_PERMISSION_SET = 2,
   ARDB_PERMISSION_UNSET = 4,
};

// A schema entry in caller memory: the fields of ArdbSchema with addresses
// instead of offsets. A caller fills one, with texts anywhere, to add an
// entry; Ardb_GetSchemaInfo fills one with copies that Ardb_FreeSchemaInfo
// releases.
struct ArdbSchemaInfo {
   uint32_t permissions;
   uint32_t type;
   const char* defaultValue;
   const char* xrefTarget;  // type 5: absolute, or relative to the entry
   const char** oneOf;
   int32_t oneOfCount;
   const char* derivationSource;
   const char* derivationRoot;
};
static_assert(sizeof(ArdbSchemaInfo) == 56 && offsetof(ArdbSchemaInfo, oneOfCount) == 32);

extern "C" {

// 0 when the value suits the entry's data type, ARDB_E_TYPE_MISMATCH when
// not, ARDB_E_INVALID_TYPE for an unknown type (both logged). The path is
// the value's path (a child selector's children are looked up below it).
// The lock is held by the caller.
int32_t ArdbDbCheckDataType(ArdbDb* db, const ArdbSchema* schema, const char* path,
                            const char* value);

// Adds (verifyOnly false) or verifies the entry of an absolute schema
// directory path. 0 when added or verified; 1 when adding an entry that
// exists with the same description; ARDB_E_SCHEMA_MISMATCH when it exists
// otherwise; ARDB_E_NO_SCHEMA_PATH when verifying a missing entry or adding
// below a parent without an entry; ARDB_E_INVALID_ARGUMENT for a path that is
// not an absolute directory path of at most ARDB_PATH_MAX_LENGTH characters,
// or a cross reference without target;
// ARDB_E_NO_MEMORY; or the type check's code for a default that does not
// suit the type. A failure leaves the schema unchanged.
int32_t ArdbAddSchema(ArdbDb* db, const char* path, const ArdbSchemaInfo* info, bool verifyOnly);
int32_t ArdbDbAddSchema(ArdbDb* db, const char* path, const ArdbSchemaInfo* info);
int32_t ArdbDbVerifySchema(ArdbDb* db, const char* path, const ArdbSchemaInfo* info);

// The entry of the path's schema form: 0 and the record, or
// ARDB_E_NO_SCHEMA_PATH. The lock is held by the caller.
int32_t ArdbDbFindSchema(ArdbDb* db, const char* path, ArdbSchema** schema);
bool ArdbDbSchemaExists(ArdbDb* db, const char* path);
// 0 when the entry has any of the bits, ARDB_E_NO_PERMISSION when it has
// none of them, ARDB_E_NO_SCHEMA_PATH without entry.
int32_t ArdbDbCheckPermission(ArdbDb* db, const char* path, uint32_t bits);

// Copies the entry of the path into the description, texts allocated
// through the database heap: 0, ARDB_E_NO_SCHEMA_PATH or ARDB_E_NO_MEMORY
// (what was copied stays for Ardb_FreeSchemaInfo).
int32_t Ardb_GetSchemaInfo(ArdbDb* db, const char* path, ArdbSchemaInfo* info);
// Frees the copies and zeroes the description.
void Ardb_FreeSchemaInfo(ArdbDb* db, ArdbSchemaInfo* info);

// Copies every entry at or below the source directory (relative to the
// destination) into the same position below the destination, each marked
// with the relative paths to the subtree it came from and to its own root.
// 0, or the code of the first add that failed. The source must not lie
// below the destination.
int32_t ArdbDbDeriveSchemaTree(ArdbDb* db, const char* destination, const char* source);
// The per-entry step of the copy; state is the derivation's own.
int32_t ArdbDeriveSchemaTreeCb(void* state, const char* sourceRoot, const char* path, void* entry);

}  // extern "C"
