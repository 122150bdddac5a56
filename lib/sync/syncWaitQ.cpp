#include "lib/sync/syncWaitQ.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/err/err.h"
#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/util.h"
#include "lib/public/posix.h"
#include "lib/string/str.h"
#include "lib/sync/syncWaitQInternal.h"
#include "lib/sync/utilEventfd.h"

namespace {

uint64_t Pack(int first, int second) {
   return (uint64_t)(uint32_t)first | ((uint64_t)(uint32_t)second << 32);
}

int First(uint64_t descriptors) {
   return (int)(uint32_t)descriptors;
}

int Second(uint64_t descriptors) {
   return (int)(uint32_t)(descriptors >> 32);
}

void LockDescriptors(SyncWaitQ* queue) {
   uint32_t expected = 0;
   while (!queue->descriptorLock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
      expected = 0;
      sched_yield();
   }
}

void UnlockDescriptors(SyncWaitQ* queue) {
   queue->descriptorLock.store(0, std::memory_order_release);
}

bool IsUnavailable(int error) {
   return error == ENOSYS || error == EINVAL;
}

// The FIFO of a named queue for one sequence number (a new string).
char* FifoName(const SyncWaitQ* queue, uint64_t sequence) {
   return Str_SafeAsprintf(nullptr, "%s.%lx", queue->path, (unsigned long)sequence);
}

// Opens the FIFO at name, never through a symbolic link, and keeps it only
// when it is a FIFO of this user: a file planted at the name is neither read
// nor written. -1 with errno when the open fails; -1 with *foreign set when
// something else stands there.
int OpenOwnFifo(const char* name, int access, bool* foreign) {
   *foreign = false;
   int fd = Posix_Open(name, access | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY, 0);
   if (fd < 0) {
      return -1;
   }
   struct stat record;
   if (fstat(fd, &record) != 0 || !S_ISFIFO(record.st_mode) || record.st_uid != geteuid()) {
      close(fd);
      *foreign = true;
      return -1;
   }
   return fd;
}

// Whether name is a FIFO of this user, without following a link.
bool IsOwnFifo(const char* name) {
   struct stat record;
   return Posix_Lstat(name, &record) == 0 && S_ISFIFO(record.st_mode) &&
          record.st_uid == geteuid();
}

// A descriptor that polls readable already: for an add that a wake-up
// overtook.
int ReadableDescriptor(void) {
   int fd = Util_Eventfd(1, EFD_NONBLOCK);
   if (fd >= 0) {
      return fd;
   }
   int error = errno;
   if (!IsUnavailable(error)) {
      SyncWaitQPanicOnFdLimit(error);
      return -1;
   }
   int fds[2];
   if (SyncWaitQCreateNonBlockingPipe(fds) != 0) {
      return -1;
   }
   ssize_t written = write(fds[1], "X", 1);
   close(fds[1]);
   if (written != 1) {
      close(fds[0]);
      return -1;
   }
   return fds[0];
}

int AddNamed(SyncWaitQ* queue, uint64_t sequence, char** name) {
   *name = FifoName(queue, sequence);
   if (Posix_Mkfifo(*name, 0600) != 0 && errno != EEXIST) {
      SyncWaitQPanicOnFdLimit(errno);
      return -1;
   }
   bool foreign;
   int fd = OpenOwnFifo(*name, O_RDONLY, &foreign);
   if (fd < 0 && !foreign) {
      SyncWaitQPanicOnFdLimit(errno);
   }
   return fd;
}

int AddAnonymous(SyncWaitQ* queue) {
   LockDescriptors(queue);
   int fd = dup(First(queue->descriptors.load()));
   int error = errno;
   UnlockDescriptors(queue);
   if (fd < 0) {
      SyncWaitQPanicOnFdLimit(error);
   }
   return fd;
}

// Wakes every reader of the FIFO at name: opens it for writing, deletes it
// from the file system and writes one byte. A FIFO without readers is only
// deleted. Failures warn under where's name (nothing when where is null) and
// give false.
bool SignalFifo(const char* name, const char* where) {
   bool foreign;
   int fd = OpenOwnFifo(name, O_WRONLY, &foreign);
   if (fd < 0) {
      int error = errno;
      if (foreign) {
         if (where != nullptr) {
            Warning("%s: \"%s\" is not a FIFO of this user; left alone\n", where, name);
         }
         return false;
      }
      SyncWaitQPanicOnFdLimit(error);
      // No reader: nobody waits on this FIFO any more, so it goes.
      if (error == ENXIO && IsOwnFifo(name)) {
         Posix_Unlink(name);
      }
      if (error == ENXIO || error == ENOENT) {
         return true;
      }
      if (where != nullptr) {
         Warning("%s: open failed, %s (%d)\n", where, Err_Errno2String(error), error);
      }
      return false;
   }
   Posix_Unlink(name);

   bool ok = true;
   ssize_t written = SyncWaitQWriteWithoutSigpipe(fd, "X", 1);
   if (written < 0) {
      int error = errno;
      if (error != EPIPE) {
         if (where != nullptr) {
            Warning("%s: write failed, %s (%d)\n", where, Err_Errno2String(error), error);
         }
         ok = false;
      }
   } else if (written != 1) {
      if (where != nullptr) {
         Warning("%s: write failed, %zd bytes written\n", where, written);
      }
      ok = false;
   }
   close(fd);
   return ok;
}

bool WakeUpNamed(SyncWaitQ* queue) {
   uint64_t sequence = queue->sequence.fetch_add(1);
   char* name = FifoName(queue, sequence);
   bool ok = SignalFifo(name, "SyncWaitQWakeUpNamed");
   free(name);
   return ok;
}

bool WakeUpEventfd(SyncWaitQ* queue) {
   const char* where = "SyncWaitQWakeUpAnon";
   int fresh = Util_Eventfd(0, EFD_NONBLOCK);
   if (fresh < 0) {
      SyncWaitQPanicOnFdLimit(errno);
      return false;
   }
   LockDescriptors(queue);
   uint64_t old = queue->descriptors.exchange(Pack(fresh, -1));
   UnlockDescriptors(queue);
   queue->sequence.fetch_add(1);

   bool ok = true;
   if (Util_EventfdWrite(First(old), 1) != 0) {
      int error = errno;
      Warning("%s: eventfd_write failed, %s (%d)\n", where, Err_Errno2String(error), error);
      ok = false;
   }
   close(First(old));
   return ok;
}

bool WakeUpPipe(SyncWaitQ* queue) {
   const char* where = "SyncWaitQWakeUpAnon";
   int fresh[2];
   if (SyncWaitQCreateNonBlockingPipe(fresh) != 0) {
      return false;
   }
   LockDescriptors(queue);
   uint64_t old = queue->descriptors.exchange(Pack(fresh[0], fresh[1]));
   UnlockDescriptors(queue);
   queue->sequence.fetch_add(1);

   bool ok = true;
   ssize_t written = write(Second(old), "X", 1);
   if (written < 0) {
      int error = errno;
      Warning("%s: write to pipe failed, %s (%d)\n", where, Err_Errno2String(error), error);
      ok = false;
   } else if (written != 1) {
      Warning("%s: write to pipe failed, %zd bytes written\n", where, written);
      ok = false;
   }
   close(First(old));
   close(Second(old));
   return ok;
}

}  // namespace

// The last reader may go away between a wake-up's open and its write: the
// signal is held back in this thread and one raised by this write is taken
// off again.
ssize_t SyncWaitQWriteWithoutSigpipe(int fd, const void* data, size_t size) {
   sigset_t pipeSignal;
   sigset_t saved;
   sigemptyset(&pipeSignal);
   sigaddset(&pipeSignal, SIGPIPE);
   pthread_sigmask(SIG_BLOCK, &pipeSignal, &saved);
   sigset_t pending;
   sigpending(&pending);
   bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
   ssize_t written = write(fd, data, size);
   int error = errno;
   if (written < 0 && error == EPIPE && !alreadyPending) {
      struct timespec none = {0, 0};
      while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
      }
   }
   pthread_sigmask(SIG_SETMASK, &saved, nullptr);
   errno = error;
   return written;
}

void SyncWaitQPanicOnFdLimit(int error) {
   if (error == ENFILE) {
      Panic("%s: The system limit on the total number of open files has been reached.\n",
            "SyncWaitQPanicOnFdLimit");
   }
   if (error == EMFILE) {
      Panic("%s: Too many file descriptors are in use by the process.\n",
            "SyncWaitQPanicOnFdLimit");
   }
}

int SyncWaitQCreateNonBlockingPipe(int fds[2]) {
   if (pipe(fds) != 0) {
      SyncWaitQPanicOnFdLimit(errno);
      return -1;
   }
   if (!Util_SetFdNonBlocking(fds[0]) || !Util_SetFdNonBlocking(fds[1])) {
      int error = errno;
      Warning("%s: fcntl failed, %s (%d)\n", "SyncWaitQCreateNonBlockingPipe",
              Err_Errno2String(error), error);
      close(fds[0]);
      close(fds[1]);
      return -1;
   }
   return 0;
}

bool SyncWaitQ_Init(SyncWaitQ* queue, const char* path) {
   queue->initialised = false;
   queue->usesEventfd = false;
   queue->waiters.store(0);
   queue->sequence.store(0);
   queue->path = nullptr;
   queue->descriptors.store(Pack(-1, -1));
   queue->descriptorLock.store(0);

   if (path != nullptr) {
      queue->path = UTIL_SAFE_STRDUP(path);
   } else {
      int fd = Util_Eventfd(0, EFD_NONBLOCK);
      if (fd >= 0) {
         queue->usesEventfd = true;
         queue->descriptors.store(Pack(fd, -1));
      } else if (IsUnavailable(errno)) {
         int fds[2];
         if (SyncWaitQCreateNonBlockingPipe(fds) != 0) {
            return false;
         }
         queue->descriptors.store(Pack(fds[0], fds[1]));
      } else {
         SyncWaitQPanicOnFdLimit(errno);
         return false;
      }
   }
   queue->initialised = true;
   return true;
}

int SyncWaitQ_Add(SyncWaitQ* queue) {
   if (!queue->initialised) {
      return -1;
   }
   queue->waiters.store(1);
   uint64_t sequence = queue->sequence.load();
   char* name = nullptr;
   int fd = queue->path != nullptr ? AddNamed(queue, sequence, &name) : AddAnonymous(queue);

   if (queue->sequence.load() == sequence) {
      // No wake-up came in between: the descriptor waits for the next one,
      // which must not take the waiters flag as cleared by an earlier one.
      free(name);
      if (fd >= 0) {
         queue->waiters.store(1);
      }
      return fd;
   }
   // A wake-up overtook this add: its signal may have missed the descriptor,
   // so hand out one that is readable already.
   if (fd >= 0) {
      close(fd);
   }
   if (name != nullptr) {
      // The FIFO may have readers whose adds came before the wake-up, and
      // the wake-up may not have opened it yet: deleting it alone would
      // leave them waiting for good. Waking them here does the wake-up's
      // work for it; a FIFO this add made after the wake-up deleted its
      // own goes away too.
      SignalFifo(name, nullptr);
      free(name);
   }
   return ReadableDescriptor();
}

bool SyncWaitQ_Remove(SyncWaitQ* queue, int fd) {
   return queue->initialised && close(fd) == 0;
}

bool SyncWaitQ_WakeUp(SyncWaitQ* queue) {
   if (!queue->initialised) {
      return false;
   }
   if (queue->waiters.exchange(0) == 0) {
      return true;
   }
   if (queue->path != nullptr) {
      return WakeUpNamed(queue);
   }
   return queue->usesEventfd ? WakeUpEventfd(queue) : WakeUpPipe(queue);
}

void SyncWaitQ_Destroy(SyncWaitQ* queue) {
   if (!queue->initialised) {
      return;
   }
   if (queue->path != nullptr) {
      char* name = FifoName(queue, queue->sequence.load());
      Posix_Unlink(name);
      free(name);
      free(queue->path);
      queue->path = nullptr;
   } else {
      uint64_t descriptors = queue->descriptors.exchange(Pack(-1, -1));
      close(First(descriptors));
      if (Second(descriptors) >= 0) {
         close(Second(descriptors));
      }
   }
   queue->initialised = false;
}
