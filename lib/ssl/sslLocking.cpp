// OpenSSL's locking callbacks. OpenSSL 3 locks for itself and never calls
// them; the loader still installs them, and they still serve whoever calls
// them, one exclusive lock per OpenSSL lock number.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "lib/lock/rankLock.h"
#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/util.h"
#include "lib/ssl/ssl.h"
#include "lib/ssl/sslInternal.h"

namespace {

RankLockExclLock** g_locks = nullptr;
int g_lockCount = 0;
std::atomic<bool> g_lockingInstalled{false};

}  // namespace

void SSLCreateLockTable(int count) {
   g_locks = static_cast<RankLockExclLock**>(
       UTIL_SAFE_CALLOC(count > 0 ? count : 1, sizeof(RankLockExclLock*)));
   for (int i = 0; i < count; i++) {
      char name[32];
      snprintf(name, sizeof name, "sslLock_%u", static_cast<unsigned>(i));
      g_locks[i] = RankLock_CreateExclLock(name, 0);
      if (g_locks[i] == nullptr) {
         BASE_NOT_IMPLEMENTED();
      }
   }
   g_lockCount = count;
}

void SSLSetLockingCallbackInstalled() { g_lockingInstalled.store(true); }

void SSLLockingCallback(int mode, int lockNumber, const char*, int) {
   int saved = errno;
   // Calls made while the libraries load take no lock.
   if (SSL_IsLoaded() && lockNumber >= 0 && lockNumber < g_lockCount) {
      if (mode & CRYPTO_LOCK) {
         RankLock_AcquireExclLock(g_locks[lockNumber]);
      } else if (mode & CRYPTO_UNLOCK) {
         RankLock_ReleaseExclLock(g_locks[lockNumber]);
      }
   }
   errno = saved;
}

unsigned long SSLThreadIdCallback(void) {
   return static_cast<unsigned long>(Util_GetCurrentThreadId());
}

int SSLAddLockCallback(int* counter, int amount, int, const char*, int) {
   return std::atomic_ref<int>(*counter).fetch_add(amount) + amount;
}

void SSLCheckLockingCallback(void) {
   if (!g_lockingInstalled.load()) {
      return;
   }
   void (*current)(int, int, const char*, int) = Ossl::CRYPTO_get_locking_callback();
   if (current != SSLLockingCallback) {
      Warning("%s: locking callback overwritten! Expected %p, saw %p\n", "SSLCheckLockingCallback",
              reinterpret_cast<void*>(&SSLLockingCallback), reinterpret_cast<void*>(current));
   }
}
