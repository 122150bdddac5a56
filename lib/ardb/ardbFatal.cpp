#include "lib/ardb/ardbFatal.h"

#include <cstring>

#include "lib/log/panic.h"

// The compiler's file name from its "lib/" folder on, without extension, so
// messages do not depend on where the tree was built.
void ArdbSourceName(const char* sourceFile, char* out, size_t size) {
   const char* start = sourceFile;
   for (const char* found = strstr(sourceFile, "lib/"); found != nullptr;
        found = strstr(found + 1, "lib/")) {
      if (found == sourceFile || found[-1] == '/') {
         start = found;
      }
   }
   size_t length = strlen(start);
   const char* dot = strrchr(start, '.');
   if (dot != nullptr && strchr(dot, '/') == nullptr) {
      length = dot - start;
   }
   if (length >= size) {
      length = size - 1;
   }
   memcpy(out, start, length);
   out[length] = '\0';
}

void ArdbNotReached(const char* sourceFile, int line) {
   char name[256];
   ArdbSourceName(sourceFile, name, sizeof name);
   Panic("NOT_REACHED %s:%d\n", name, line);
}

void ArdbNotImplemented(const char* sourceFile, int line) {
   char name[256];
   ArdbSourceName(sourceFile, name, sizeof name);
   Panic("NOT_IMPLEMENTED %s:%d\n", name, line);
}
