// The declared schema of a database's root: the entries every new database
// receives right after "/", describing its own bookkeeping (connections to
// peer databases with their mount state, the command area, and the mirror
// of a remote database's command area), and the small declaration
// interface that builds them.
#pragma once

#include <cstdint>

struct ArdbDb;

extern "C" {

// Declares the tree; 0 or the first failure code.
int32_t ArdbDbDeclSchema(ArdbDb* db);

// Adds the entry directory + name. A typeOrOneOf above 0xFFFF is the
// address of a null-terminated array of texts: a one-of entry with that
// list.
int32_t ArdbDeclEntry(ArdbDb* db, const char* directory, const char* name, uint32_t permissions,
                      uintptr_t typeOrOneOf, const char* defaultValue);
// Adds a cross-reference entry without default.
int32_t ArdbDeclXref(ArdbDb* db, const char* directory, const char* name, uint32_t permissions,
                     const char* target);
// Derives directory + name from the source, given relative to it.
int32_t ArdbDeclDerived(ArdbDb* db, const char* directory, const char* name, const char* source);
// Logs a negative code as a schema declaration error of that source
// position; returns the code unchanged.
int32_t ArdbDeclCheck(const char* sourceFile, int line, int32_t code);

}  // extern "C"
