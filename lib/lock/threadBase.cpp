/*
 * Gives each thread that asks a small number and a name, held in a record under one pthread key.
 * The first request goes through the init hook, which picks a number from the table of ids, builds
 * the record and installs it for the calling thread. When the thread ends, the key's destructor
 * runs the free hook, which marks the number as free again. Signals are blocked while a record is
 * installed. Creating a record may log, and the log asks for the thread's name, so that path has
 * to work halfway through a creation.
 */
#include "lib/lock/threadBase.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/atomicFence.h"
#include "lib/misc/hashTable.h"
#include "lib/misc/util.h"
#include "lib/string/str.h"

static_assert(sizeof(ThreadBaseData) == 40, "thread record layout");

namespace {

constexpr unsigned int noKey = 0x400;

std::atomic<unsigned int> threadKey{noKey};
std::atomic<uint32_t> nextId{3};
std::atomic<int> threadCount{0};
// Maps a number to the pthread_self value of its holder; a null value marks a number whose thread
// has ended.
HashTable* idTable = nullptr;
std::atomic<void (*)(void)> initHook{ThreadBaseDefaultInit};
std::atomic<void (*)(ThreadBaseData*)> freeHook{ThreadBaseDefaultFree};
std::atomic<int> nesting{0};
std::atomic<bool> warned{false};

// Blocks every signal but the four that report faults, so that a handler
// that logs never sees a half-installed record.
void BlockSignals(sigset_t* old) {
   sigset_t all;
   sigfillset(&all);
   sigdelset(&all, SIGBUS);
   sigdelset(&all, SIGSEGV);
   sigdelset(&all, SIGILL);
   sigdelset(&all, SIGABRT);
   pthread_sigmask(SIG_BLOCK, &all, old);
}

void RestoreSignals(const sigset_t* old) {
   pthread_sigmask(SIG_SETMASK, old, nullptr);
}

HashTable* IdTable() {
   return HashTable_AllocOnce(&idTable, 128, HT_KEY_POINTER | HT_ATOMIC, nullptr);
}

const void* IdKey(uint32_t id) {
   return (const void*)(uintptr_t)id;
}

}  // namespace

pthread_key_t ThreadBaseGetKey(void) {
   unsigned int key = threadKey.load(std::memory_order_acquire);
   if (key != noKey) {
      return (pthread_key_t)key;
   }
   pthread_key_t created;
   if (pthread_key_create(&created, ThreadBaseThreadExit) != 0) {
      BASE_NOT_IMPLEMENTED();
   }
   // Key 0 is not accepted. It stays allocated while the second call runs, so that call must yield
   // a different key.
   if (created == 0 && pthread_key_create(&created, ThreadBaseThreadExit) != 0) {
      BASE_NOT_IMPLEMENTED();
   }
   unsigned int expected = noKey;
   // Threads may race to create the key. One exchange succeeds; a loser deletes its own key and
   // returns the winner's, so all records sit under one key.
   if (!threadKey.compare_exchange_strong(expected, (unsigned int)created,
                                          std::memory_order_acq_rel)) {
      pthread_key_delete(created);
   }
   AtomicEpilogue();
   return (pthread_key_t)threadKey.load(std::memory_order_acquire);
}

ThreadBaseData* ThreadBasePeek(void) {
   return (ThreadBaseData*)pthread_getspecific(ThreadBaseGetKey());
}

ThreadBaseData* ThreadBaseGetOrCreate(void) {
   ThreadBaseData* record = ThreadBasePeek();
   if (record != nullptr) {
      return record;
   }
   AtomicEnsureFenceInitialized();
   sigset_t old;
   BlockSignals(&old);
   // Checked again because a signal handler may have created the record between the first look and
   // the blocking.
   if (ThreadBasePeek() == nullptr) {
      initHook.load(std::memory_order_acquire)();
   }
   RestoreSignals(&old);
   return ThreadBasePeek();
}

void ThreadBaseDefaultInit(void) {
   HashTable* table = IdTable();
   ThreadBaseGetKey();
   void* self = (void*)pthread_self();

   uint32_t id = 0;
   bool reused = false;
   uint32_t limit = nextId.load(std::memory_order_acquire);
   // Tries to claim a number left by an ended thread, lowest first, by swapping a null value for
   // this thread. If 3 is held and 4 was given back, 4 is taken and nextId stays at 5.
   for (uint32_t n = 0; n < limit; n++) {
      if (HashTable_ReplaceIfValue(table, IdKey(n), nullptr, self)) {
         id = n;
         reused = true;
         break;
      }
   }
   if (!reused) {
      id = nextId.fetch_add(1, std::memory_order_acq_rel);
      AtomicEpilogue();
      // The bound stops the counter before it wraps round to numbers already handed out.
      if (id > 0xFFFFFFF4u || !HashTable_Insert(table, IdKey(id), self)) {
         BASE_NOT_IMPLEMENTED();
      }
   }

   ThreadBaseData* record = (ThreadBaseData*)UTIL_SAFE_CALLOC(1, sizeof(ThreadBaseData));
   record->id = id;
   Str_Sprintf(record->name, sizeof record->name, "vthread-%u", id);
   ThreadBase_SetCurrent(record);

   // Checked after the record is installed, so the count includes this thread and the log call
   // finds a name.
   if (threadCount.load(std::memory_order_acquire) > 1 &&
       !warned.exchange(true, std::memory_order_acq_rel)) {
      AtomicEpilogue();
      Log("ThreadBase detected multiple threads.\n");
   }
}

bool ThreadBase_SetCurrent(ThreadBaseData* record) {
   pthread_key_t key = ThreadBaseGetKey();
   sigset_t old;
   BlockSignals(&old);
   ThreadBaseData* current = (ThreadBaseData*)pthread_getspecific(key);
   bool stored = false;
   bool failed = false;
   if (current == nullptr) {
      failed = pthread_setspecific(key, record) != 0;
      stored = !failed;
   }
   // Signals are restored before either outcome is logged, and the count rises only for a record
   // really stored.
   RestoreSignals(&old);
   if (failed) {
      BASE_NOT_IMPLEMENTED();
   }
   if (stored) {
      threadCount.fetch_add(1, std::memory_order_acq_rel);
      AtomicEpilogue();
      return true;
   }
   Log("ThreadBase reinitialization, old: %d %s, new: %d %s.\n", (int)current->id,
       current->name, (int)record->id, record->name);
   return false;
}

uint32_t ThreadBase_CurrentId(void) {
   return ThreadBaseGetOrCreate()->id;
}

const char* ThreadBase_CurrentName(void) {
   ThreadBaseData* record = ThreadBasePeek();
   if (record != nullptr) {
      return record->name;
   }
   if (nesting.load(std::memory_order_acquire) != 0) {
      // Creating a record may log, and the log asks for a name.
      thread_local char fallback[48];
      Str_Snprintf(fallback, sizeof fallback, "host-%lu", (unsigned long)pthread_self());
      return fallback;
   }
   nesting.fetch_add(1, std::memory_order_acq_rel);
   AtomicEpilogue();
   record = ThreadBaseGetOrCreate();
   nesting.fetch_sub(1, std::memory_order_acq_rel);
   AtomicEpilogue();
   return record->name;
}

bool ThreadBase_InSignalHandler(void) {
   return ThreadBaseGetOrCreate()->inSignalHandler != 0;
}

void ThreadBaseDefaultFree(ThreadBaseData* record) {
   // From here on a new thread may claim the number.
   HashTable_Put(IdTable(), IdKey(record->id), nullptr);
   free(record);
}

void ThreadBaseThreadExit(void* value) {
   if (value == nullptr) {
      return;
   }
   ThreadBaseData* record = (ThreadBaseData*)value;
   void (*release)(ThreadBaseData*) = freeHook.load(std::memory_order_acquire);
   if (release != nullptr) {
      // The release hook may log, which needs the thread's id and name.
      ThreadBaseData copy = *record;
      // pthreads clears the key's value before calling the destructor. Without the copy in place,
      // a hook that logs would create a new record for the dying thread.
      pthread_key_t key = ThreadBaseGetKey();
      if (pthread_setspecific(key, &copy) != 0) {
         BASE_NOT_IMPLEMENTED();
      }
      release(record);
      // The copy lives on this stack frame. Left in the key, it would make pthreads call the
      // destructor again with a dangling pointer.
      if (pthread_setspecific(key, nullptr) != 0) {
         BASE_NOT_IMPLEMENTED();
      }
   }
   threadCount.fetch_sub(1, std::memory_order_acq_rel);
   AtomicEpilogue();
}
