// The fatal stops of the Ardb library: states the code treats as impossible
// end the process through the base library's panic with "NOT_REACHED %s:%d\n"
// or "NOT_IMPLEMENTED %s:%d\n", naming the source file the way the library's
// messages always have (lib/ardb/ardbDb, without folder above it or
// extension) and the line.
#pragma once

#include <cstddef>

// The source file in that form, into a buffer of the given size.
void ArdbSourceName(const char* sourceFile, char* out, size_t size);

[[noreturn]] void ArdbNotReached(const char* sourceFile, int line);
[[noreturn]] void ArdbNotImplemented(const char* sourceFile, int line);

#define ARDB_NOT_REACHED() ArdbNotReached(__FILE__, __LINE__)
#define ARDB_NOT_IMPLEMENTED() ArdbNotImplemented(__FILE__, __LINE__)
