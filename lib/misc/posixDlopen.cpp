// dlopen of a Unicode path.
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>

#include "lib/public/posix.h"
#include "lib/unicode/unicode.h"

void* Posix_Dlopen(const char* path, int flags) {
   int saved = errno;
   char* bytes = nullptr;
   // A null path is passed on as null, which asks dlopen for the main program.
   if (path != nullptr) {
      bytes = (char*)Unicode_GetAllocBytes(path, STRING_ENCODING_DEFAULT);
      if (bytes == nullptr) {
         errno = EINVAL;
         return nullptr;
      }
   }
   errno = saved;
   void* handle = dlopen(bytes, flags);
   // Kept across free, so the caller sees the errno dlopen left behind.
   int error = errno;
   free(bytes);
   errno = error;
   return handle;
}
