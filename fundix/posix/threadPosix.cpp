#include "fundix/posix/threadPosix.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <string>

#include "fundix/main/assert.h"
#include "fundix/main/logger.h"
#include "fundix/system/systemException.h"
#include "fundix/system/tls.h"
#include "public/fundix/scopeGuard.h"

namespace Fundix::System {

namespace {

void OnThreadExit(void* value);

pthread_key_t CurrentThreadKey() {
   static const pthread_key_t key = [] {
      pthread_key_t made;
      int error = pthread_key_create(&made, &OnThreadExit);
      FUNDIX_ASSERT(0 == error);
      return made;
   }();
   return key;
}

// The key exists before any thread can ask for it.
[[maybe_unused]] const pthread_key_t eagerKey = CurrentThreadKey();

// The thread library has already cleared the key's value when this runs. The
// object is made current again while the per-thread objects go, so their
// destructors see this thread's (by then empty) table instead of making a
// new thread object; the value is cleared again before the reference goes.
void OnThreadExit(void* value) {
   ThreadPosix* thread = static_cast<ThreadPosix*>(value);
   pthread_setspecific(CurrentThreadKey(), thread);
   thread->ReleaseTable();
   pthread_setspecific(CurrentThreadKey(), nullptr);
   thread->DecRef();
}

struct StartRecord {
   Ref<ThreadPosix> thread;
   Functor<void> function;
   struct itimerval profTimer;
};

void* StartRoutine(void* argument) {
   std::unique_ptr<StartRecord> record(static_cast<StartRecord*>(argument));
   // Profiling goes on in the new thread with the creator's settings.
   setitimer(ITIMER_PROF, &record->profTimer, nullptr);
   int error = pthread_setspecific(CurrentThreadKey(), record->thread.Get());
   if (error != 0) {
      ThrowSystemException(error);
   }
   record->thread->IncRef();  // the key's reference
   // An exception that escapes the function ends the process: pool threads
   // catch their own.
   record->function.Invoke();
   return nullptr;
}

// The TLS diagnostics go to the default logger. Logging may itself store
// the thread's logger state and so grow the table: callers hold no
// reference into the table across this call.
void LogTlsMismatch(uint32_t level, const char* format, uint32_t index, uint32_t expected,
                    uint32_t found, const Object* object) {
   try {
      Service::Logger* logger = Service::GetDefaultLogger();
      Service::Log4(logger, level, format, index, expected, found, object);
   } catch (...) {
   }
}

}  // namespace

ThreadPosix::~ThreadPosix() { ReleaseTable(); }

void ThreadPosix::ReleaseTable() {
   // A destructor may store a new per-thread object on its way out; take
   // the table again until it stays empty (a bounded number of rounds, like
   // the thread library's own key destructors; the rest goes with the
   // object).
   for (int round = 0; round < 4 && !_table.empty(); ++round) {
      std::vector<Entry> table;
      table.swap(_table);
      for (Entry& entry : table) {
         entry.object.Reset();
      }
   }
}

Object* ThreadPosix::GetTlsObject(TlsKey key) {
   uint32_t index = TlsKeyIndex(key);
   if (index >= _table.size()) {
      return nullptr;
   }
   const Entry& entry = _table[index];
   uint32_t version = TlsKeyVersion(key);
   if (entry.version == 0 || entry.version == version) {
      return entry.object.Get();
   }
   uint32_t found = entry.version;
   Ref<Object> stale = entry.object;
   LogTlsMismatch(Service::Level::Panic,
                  "Found unexpected TLS object at index %1. Expected version=%2, found "
                  "version=%3, found object=%4",
                  index, version, found, stale.Get());
   FUNDIX_NOT_REACHED();
}

void ThreadPosix::SetTlsObject(TlsKey key, Object* object) {
   uint32_t index = TlsKeyIndex(key);
   if (index >= _table.size()) {
      _table.resize(index + 1);
   }
   uint32_t version = TlsKeyVersion(key);
   uint32_t found = _table[index].version;
   if (found != 0 && found != version) {
      Ref<Object> leaked = _table[index].object;
      LogTlsMismatch(Service::Level::Error,
                     "Found leaked TLS object at index %1. Expected version=%2, found "
                     "version=%3, found object=%4",
                     index, version, found, leaked.Get());
   }
   Entry& entry = _table[index];
   entry.version = object != nullptr ? version : 0;
   // The new reference is taken before the old one goes.
   Ref<Object> old = std::move(entry.object);
   entry.object = object;
   old.Reset();
}

void ThreadPosix::Sleep(int64_t microseconds) {
   FUNDIX_ASSERT(microseconds >= 0);
   struct timespec request;
   request.tv_sec = static_cast<time_t>(microseconds / 1000000);
   request.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
   struct timespec remaining;
   // A signal does not shorten the sleep.
   while (nanosleep(&request, &remaining) != 0) {
      FUNDIX_ASSERT(errno == EINTR);
      request = remaining;
   }
}

bool ThreadPosix::WaitReadable(int fd) { return WaitReadable(fd, -1); }

bool ThreadPosix::WaitReadable(int fd, int64_t microseconds) {
   int timeoutMs;
   if (microseconds < 0) {
      timeoutMs = -1;
   } else if (microseconds / 1000 > INT_MAX) {
      timeoutMs = INT_MAX;
   } else {
      timeoutMs = static_cast<int>(microseconds / 1000);
   }
   struct pollfd entry = {};
   entry.fd = fd;
   entry.events = POLLIN;
   for (;;) {
      int result = poll(&entry, 1, timeoutMs);
      if (result >= 0) {
         return result > 0;
      }
      if (errno != EINTR) {
         ThrowLastError();
      }
   }
}

Thread* CurrentThread() {
   pthread_key_t key = CurrentThreadKey();
   void* value = pthread_getspecific(key);
   if (value != nullptr) {
      return static_cast<ThreadPosix*>(value);
   }
   // A thread the runtime did not start (the main thread, a foreign
   // library's) gets its object on its first call.
   ThreadPosix* thread = new ThreadPosix();
   thread->IncRef();  // the key's reference
   int error = pthread_setspecific(key, thread);
   FUNDIX_ASSERT(0 == error);
   return thread;
}

void StartThread(const Functor<void>& function, unsigned stackSizeKb, Ref<Thread>& thread) {
   auto record = std::make_unique<StartRecord>();
   record->thread = new ThreadPosix();
   record->function = function;
   getitimer(ITIMER_PROF, &record->profTimer);

   pthread_attr_t attributes;
   int error = pthread_attr_init(&attributes);
   if (error != 0) {
      ThrowSystemException(error);
   }
   // Destroys the attributes on every way out.
   ScopeGuard destroyAttributes([&attributes] { pthread_attr_destroy(&attributes); });

   error = pthread_attr_setstacksize(&attributes, static_cast<size_t>(stackSizeKb) << 10);
   if (error != 0) {
      ThrowSystemException(error);
   }
   Ref<ThreadPosix> made = record->thread;
   pthread_t id;
   error = pthread_create(&id, &attributes, &StartRoutine, record.get());
   if (error != 0) {
      ThrowSystemException(error);  // the record is still ours and goes with it
   }
   record.release();  // the new thread owns it now
   error = pthread_detach(id);
   if (error != 0) {
      ThrowSystemException(error);
   }
   thread = made;
}

}  // namespace Fundix::System
