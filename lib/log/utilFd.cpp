// Descriptor helpers with time-outs on the monotonic clock.
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "lib/misc/hostinfo.h"
#include "lib/misc/util.h"

namespace {

int64_t NowMs() {
   return (int64_t)(Hostinfo_SystemTimerNS() / 1000000);
}

// The deadline of a time-out, or false when it would overflow.
bool Deadline(int timeoutMs, int64_t* deadline) {
   int64_t now = NowMs();
   // The clock counts up from 0: a deadline before it cannot be waited for.
   if ((timeoutMs > 0 && now > INT64_MAX - timeoutMs) || (timeoutMs < 0 && now + timeoutMs < 0)) {
      return false;
   }
   *deadline = now + timeoutMs;
   return true;
}

int Remaining(int64_t deadline) {
   int64_t left = deadline - NowMs();
   if (left < 0) {
      return 0;
   }
   return left > INT_MAX ? INT_MAX : (int)left;
}

}  // namespace

bool Util_SetFdNonBlocking(int fd) {
   int flags = fcntl(fd, F_GETFL);
   return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) >= 0;
}

bool Util_WaitForFd(int fd, int timeoutMs, bool write) {
   int64_t deadline;
   if (!Deadline(timeoutMs, &deadline)) {
      return false;
   }
   struct pollfd entry;
   entry.fd = fd;
   entry.events = write ? POLLOUT : POLLIN;
   int wait = timeoutMs < 0 ? 0 : timeoutMs;
   for (;;) {
      entry.revents = 0;
      int n = poll(&entry, 1, wait);
      if (n < 0) {
         if (errno != EINTR) {
            return false;
         }
         wait = Remaining(deadline);
         continue;
      }
      if (n == 0) {
         return false;
      }
      if ((entry.revents & (POLLERR | POLLNVAL)) != 0) {
         return false;
      }
      return (entry.revents & (entry.events | POLLHUP)) != 0;
   }
}

bool Util_WaitForFdWritable(int fd, int timeoutMs) {
   return Util_WaitForFd(fd, timeoutMs, true);
}

bool Util_WaitForFdReadable(int fd, int timeoutMs) {
   return Util_WaitForFd(fd, timeoutMs, false);
}

bool Util_WriteFd(int fd, const void* data, size_t length, size_t* written, int timeoutMs) {
   if (!Util_WaitForFdWritable(fd, timeoutMs)) {
      return false;
   }
   ssize_t n = write(fd, data, length);
   if (n > 0 && written != nullptr) {
      *written = (size_t)n;
   }
   return n > 0;
}

bool Util_ReadFd(int fd, void* buffer, size_t size, size_t* read, int timeoutMs) {
   *read = 0;
   if (!Util_WaitForFdReadable(fd, timeoutMs)) {
      return false;
   }
   ssize_t n = ::read(fd, buffer, size);
   *read = n > 0 ? (size_t)n : 0;
   return n > 0;
}

bool Util_WriteFdAll(int fd, const void* data, size_t length, size_t* total, int timeoutMs) {
   int64_t deadline;
   if (!Deadline(timeoutMs, &deadline)) {
      return false;
   }
   size_t done = 0;
   bool ok = true;
   while (done < length) {
      size_t n = 0;
      if (!Util_WriteFd(fd, (const char*)data + done, length - done, &n,
                        Remaining(deadline))) {
         ok = false;
         break;
      }
      done += n;
   }
   if (total != nullptr) {
      *total = done;
   }
   return ok;
}

bool Util_ReadFdAll(int fd, void* buffer, size_t size, size_t* total, int timeoutMs) {
   int64_t deadline;
   *total = 0;
   if (!Deadline(timeoutMs, &deadline)) {
      return false;
   }
   while (*total < size) {
      size_t n = 0;
      if (!Util_ReadFd(fd, (char*)buffer + *total, size - *total, &n, Remaining(deadline))) {
         return false;
      }
      *total += n;
   }
   return true;
}
