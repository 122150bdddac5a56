// The server's named mutex with a rank and a condition. Beyond locking it
// checks the lock order per thread (a mutex taken while the thread holds
// others must rank strictly below the one taken most recently; a violation
// is logged with a backtrace and the lock is taken all the same), marks the
// thread's state with what it is locking, waiting for or holding, and times
// the acquisition and hold of the mutexes chosen by the "trace.mutex.*"
// settings. A thread releases its QorMutexes in the reverse order of taking
// them and never locks one it already holds.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fundix/main/lockable.h"
#include "fundix/main/object.h"

class QorMutex : public Fundix::ObjectImpl {
public:
   // flag is kept for callers that pass it and is not used.
   QorMutex(const char* name, int32_t rank, bool flag);
   ~QorMutex() override;

   void Lock();
   void Unlock();
   // The caller holds the mutex. 0 waits without a time-out (true); else
   // true when woken, false when the milliseconds passed.
   bool Wait(uint64_t timeoutMs);
   void Signal();
   void Broadcast();
   bool IsLockedByCurrentThread() const;

   const std::string& GetName() const { return _name; }
   int32_t GetRank() const { return _rank; }
   // "QorMutex/Name='<name>'", with a "-<number>" suffix dropped so that the
   // numbered instances of one kind share a counter.
   const std::string& GetCounterName() const { return _counterName; }

private:
   void AcquireBookkeeping();
   void ReleaseBookkeeping();
   bool IsProfiled();

   Fundix::Ref<Fundix::System::WaitableObject> _inner;
   std::atomic<bool> _owned{false};
   std::atomic<pthread_t> _owner{};
   const int32_t _rank;
   const std::string _name;
   const std::string _counterName;
   Fundix::Ref<QorMutex> _previous;
   std::atomic<int32_t> _profileState{0};  // 0 undecided, 1 profiled, 2 not
   size_t _lockedMark = 0;
};

// Scoped locking: keeps a reference and holds the lock for its life.
class QorMutexLock {
public:
   // The lock-site label is accepted for callers that name their sites.
   QorMutexLock(QorMutex* mutex, const char* label = nullptr);
   ~QorMutexLock();
   QorMutexLock(const QorMutexLock&) = delete;
   QorMutexLock& operator=(const QorMutexLock&) = delete;

private:
   Fundix::Ref<QorMutex> _mutex;
};

// Locks only when the calling thread does not own the mutex yet, and then
// unlocks at its end.
class QorMutexOwnerLock {
public:
   explicit QorMutexOwnerLock(QorMutex* mutex);
   ~QorMutexOwnerLock();
   QorMutexOwnerLock(const QorMutexOwnerLock&) = delete;
   QorMutexOwnerLock& operator=(const QorMutexOwnerLock&) = delete;

private:
   Fundix::Ref<QorMutex> _mutex;
   bool _alreadyOwned;
};

// The calling thread's record, made on first use and freed when the thread
// ends.
struct QorMutexThreadState {
   QorMutex* top = nullptr;  // most recently taken and still held; no reference
   void* databaseContext = nullptr;
   std::map<int32_t, void*> databaseValues;
   std::vector<int64_t> lockStartMicros;  // innermost last
};

QorMutexThreadState* QorMutex_GetThreadState();
void QorMutex_FreeThreadState();
bool QorMutex_NoneHeld();

// Makes the logger "QorMutex" and reads "trace.mutex.toleranceThresholdMS",
// "trace.mutex.profileAll" and "trace.mutex.profiledMutexes" (names
// separated by blanks). Runs at start-up before any QorMutex is locked.
void QorMutex_Init();
