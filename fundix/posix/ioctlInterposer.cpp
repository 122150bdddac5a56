// The program's own ioctl. Every ioctl of the program and of the libraries
// loaded into it comes here first and goes on to the next definition (the C
// library's). Setting non-blocking mode with FIONBIO is emulated with fcntl
// where a descriptor's driver does not know the request. Sanitizer builds
// leave this file out: their runtimes interpose ioctl themselves.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdarg>

namespace {

using IoctlFunction = int (*)(int, unsigned long, ...);

IoctlFunction NextIoctl() {
   static IoctlFunction next = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
   return next;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
   va_list arguments;
   va_start(arguments, request);
   void* argument = va_arg(arguments, void*);
   va_end(arguments);

   IoctlFunction next = NextIoctl();
   if (next == nullptr) {
      errno = ENOSYS;
      return -1;
   }
   int result = next(fd, request, argument);
   if (result != -1 || errno != ENOTTY || request != FIONBIO) {
      return result;
   }
   if (argument != nullptr) {
      int flags = fcntl(fd, F_GETFL);
      if (flags != -1) {
         if (*static_cast<const int*>(argument) != 0) {
            flags |= O_NONBLOCK;
         } else {
            flags &= ~O_NONBLOCK;
         }
         int set = fcntl(fd, F_SETFL, flags);
         if (set != -1) {
            return set;
         }
      }
   }
   errno = ENOTTY;
   return -1;
}
