/*
 * Finds out whether a tracer watches this process by reading its status text from the proc file
 * system into a stack buffer. A file that can't be opened or a missing field counts as no
 * debugger.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "fundix/system/debugger.h"

namespace Fundix::System {

bool IsDebuggerAttached() {
   // The kernel names the tracer's pid in /proc/self/status; 0 is none.
   int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
   if (fd < 0) {
      return false;
   }
   char buffer[4096];
   ssize_t length = 0;
   for (;;) {
      ssize_t n = ::read(fd, buffer + length, sizeof buffer - 1 - length);
      if (n > 0) {
         length += n;
         if (length < static_cast<ssize_t>(sizeof buffer - 1)) continue;
      }
      break;
   }
   ::close(fd);
   buffer[length] = '\0';
   const char* field = std::strstr(buffer, "TracerPid:");
   if (field == nullptr) {
      return false;
   }
   // Skips the ten characters of the label; strtol then passes over the tab, so "TracerPid:\t1234"
   // gives 1234 and true.
   return std::strtol(field + 10, nullptr, 10) != 0;
}

}  // namespace Fundix::System
