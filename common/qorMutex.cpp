/*
 * Adds lock-order checks, thread-state marks and timing around an inner waitable object that does
 * the real locking. Lock takes the inner object and then runs AcquireBookkeeping; Unlock runs
 * ReleaseBookkeeping and then lets the inner object go, so the mutex's own fields change while it
 * is held. Wait does both halves around the inner wait. The mutexes a thread holds form a chain
 * from its record's top through _previous. The settings and the set of profiled names are shared
 * by all threads.
 */
#include "common/qorMutex.h"

#include <mutex>
#include <set>

#include "common/qorConfig.h"
#include "common/qordOsLayer.h"
#include "fundix/main/exception.h"
#include "fundix/main/lockableImpl.h"
#include "fundix/main/logger.h"
#include "fundix/main/loggerSlot.h"
#include "fundix/main/numberParse.h"
#include "fundix/main/stringUtil.h"
#include "fundix/perfCounter/lwMeterAccumulator.h"
#include "fundix/perfCounter/lwStatsBuilderImpl.h"
#include "fundix/perfCounter/publishedAccumulatorMap.h"
#include "fundix/system/backtrace.h"
#include "fundix/system/clock.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/threadState.h"
#include "lib/string/str.h"

namespace {

using Fundix::Service::Level::Error;
using Fundix::Service::Level::Trivia;
using Fundix::Service::Level::Verbose;
using Fundix::Service::Level::Warning;

// Settings: written by QorMutex_Init during start-up, read by every lock.
std::atomic<int32_t> gTolerance{1000};
std::atomic<bool> gProfileAll{false};
// Guards gProfiledNames, which QorMutex_Init fills and IsProfiled searches.
std::mutex gProfiledLock;
std::set<std::string> gProfiledNames;

Fundix::Service::LoggerSlot gLogger;

thread_local QorMutexThreadState* tThreadState = nullptr;

Fundix::Service::Logger* Logger() { return gLogger.GetOrDefault(); }

// "<kind>_QOR_MUTEX::<name>", at most 255 characters.
size_t PushMark(const char* kind, const std::string& name) {
   char mark[256];
   Str_Snprintf(mark, sizeof mark, "%s_QOR_MUTEX::%s", kind, name.c_str());
   return Fundix::System::PushThreadStateMessage(mark);
}

// The text after the last dash is dropped if it parses as a 32-bit integer. "a-b-3" gives base
// "a-b"; "Pool-x" and "Pool-99999999999" make ParseInt32 throw, and the whole name stays.
std::string MakeCounterName(const std::string& name) {
   std::string base = name;
   size_t dash = name.rfind('-');
   if (dash != std::string::npos) {
      try {
         Fundix::ParseInt32(name.substr(dash + 1));
         base = name.substr(0, dash);
      } catch (const Fundix::Exception&) {
      }
   }
   return "QorMutex/Name='" + base + "'";
}

void AddToCounter(const std::string& counterName, const char* accumulator, int64_t elapsed) {
   Fundix::PerfCounter::LwStatsBuilderImpl builder;
   builder.PushScope(counterName);
   builder.Accumulate(accumulator, elapsed,
                      Fundix::PerfCounter::Factory<Fundix::PerfCounter::LwMeterAccumulator>());
   Fundix::PerfCounter::PublishedAccumulatorMap::GetInstance()->Merge(builder);
   builder.PopScope();
}

}  // namespace

// _counterName is computed from _name, so _name has to stay declared before it in the class:
// members are initialised in the order of declaration.
QorMutex::QorMutex(const char* name, int32_t rank, bool /*flag*/)
    : _inner(new Fundix::System::WaitableObjectImpl()),
      _rank(rank),
      _name(name),
      _counterName(MakeCounterName(_name)) {}

QorMutex::~QorMutex() = default;

bool QorMutex::IsProfiled() {
   if (gProfileAll.load(std::memory_order_relaxed)) {
      return true;
   }
   // The set is searched once per mutex and the answer kept in _profileState. A name added after
   // that no longer changes the answer for this mutex. Two threads deciding at once is harmless,
   // as both search under the lock.
   int32_t state = _profileState.load(std::memory_order_relaxed);
   if (state == 0) {
      std::lock_guard<std::mutex> guard(gProfiledLock);
      state = gProfiledNames.count(_name) != 0 ? 1 : 2;
      _profileState.store(state, std::memory_order_relaxed);
   }
   return state == 1;
}

void QorMutex::Lock() {
   size_t lockingMark = PushMark("LOCKING", _name);
   bool profiled = IsProfiled();
   int64_t start = profiled ? Fundix::System::GetMonotonicTimeMicros() : 0;
   _inner->Lock();
   if (profiled) {
      // Whole milliseconds, rounded down, and the report needs more than the tolerance: with 1000,
      // a wait of 1000999 microseconds counts as 1000 and is not reported, while 1001000 counts as
      // 1001 and is.
      int64_t elapsed = (Fundix::System::GetMonotonicTimeMicros() - start) / 1000;
      if (elapsed > gTolerance.load(std::memory_order_relaxed)) {
         Fundix::Service::Logger* logger = Logger();
         Fundix::Service::Log3(logger, Warning,
                               "Mutex acquisition for %1 took %2 milliseconds(counterName: %3)",
                               _name, elapsed, _counterName);
         AddToCounter(_counterName, "AcquireTimeThresholdCrossed", elapsed);
      }
   }
   Fundix::System::PopThreadStateMessage(lockingMark);
   AcquireBookkeeping();
}

void QorMutex::AcquireBookkeeping() {
   _owner.store(pthread_self(), std::memory_order_relaxed);
   _owned.store(true, std::memory_order_release);
   QorMutexThreadState* state = QorMutex_GetThreadState();
   QorMutex* top = state->top;
   // Equal ranks conflict too: with 10 on top, taking 5 passes, while 10 or 12 is reported.
   // Mutexes further down the chain are not compared.
   if (top != nullptr && top->_rank <= _rank) {
      Fundix::Service::Logger* logger = Logger();
      if (logger->IsEnabled(Error)) {
         Fundix::Service::Log4(logger, Error, "### Locking %1 (%2) conflicts with %3 (%4)", _name,
                               _rank, top->_name, top->_rank);
         // Made only for the stack it captures; never thrown.
         Fundix::Exception violation("Mutex ordering violation");
         Fundix::Service::Log1(logger, Error, "Backtrace: %1", violation.GetBacktraceText());
      }
   }
   // The counted reference keeps the outer mutex alive while this one is linked to it, since top
   // itself is a bare pointer.
   _previous = top;
   _lockedMark = PushMark("LOCKED", _name);
   state->top = this;
   if (IsProfiled()) {
      state->lockStartMicros.push_back(Fundix::System::GetMonotonicTimeMicros());
   }
}

void QorMutex::ReleaseBookkeeping() {
   Fundix::System::PopThreadStateMessage(_lockedMark);
   QorMutexThreadState* state = QorMutex_GetThreadState();
   if (state->top != nullptr) {
      // The step starts from top and not from this, so the mutex being released has to be the one
      // taken most recently. It must come before _previous is cleared, or the rest of the chain
      // would be lost.
      state->top = state->top->_previous.Get();
   }
   _previous = nullptr;
   // Still under the inner lock. Done after the inner unlock, it could overwrite the true stored
   // by the next owner.
   _owned.store(false, std::memory_order_release);
   // The empty check covers a mutex that was not profiled when taken, so no start time was pushed
   // for it.
   if (!IsProfiled() || state->lockStartMicros.empty()) {
      return;
   }
   int64_t start = state->lockStartMicros.back();
   state->lockStartMicros.pop_back();
   int64_t elapsed = (Fundix::System::GetMonotonicTimeMicros() - start) / 1000;
   if (elapsed <= gTolerance.load(std::memory_order_relaxed)) {
      return;
   }
   Fundix::Service::Logger* logger = Logger();
   Fundix::Service::Log3(logger, Warning, "Mutex %1 locked for %2 milliseconds(counterName: %3)",
                         _name, elapsed, _counterName);
   AddToCounter(_counterName, "LockTimeThresholdCrossed", elapsed);
   if (logger->IsEnabled(Trivia)) {
      Fundix::Ref<Fundix::System::Backtrace> backtrace;
      Fundix::System::GetSystemFactory()->CreateBacktrace(backtrace);
      Fundix::Service::Log1(logger, Trivia, "Backtrace: ***WARNING***\n%1", backtrace->ToString());
   }
}

void QorMutex::Unlock() {
   ReleaseBookkeeping();
   _inner->Unlock();
}

// The bookkeeping is released first, so time spent waiting does not count as holding, and a
// profiled mutex starts a new hold time on waking. The order check runs again then as well.
bool QorMutex::Wait(uint64_t timeoutMs) {
   ReleaseBookkeeping();
   size_t waitingMark = PushMark("WAITING", _name);
   bool woken = true;
   if (timeoutMs == 0) {
      _inner->Wait();
   } else {
      // The time-out goes in as milliseconds times 1000, so 5 becomes 5000.
      woken = _inner->TimedWait(static_cast<int64_t>(timeoutMs * 1000));
   }
   Fundix::System::PopThreadStateMessage(waitingMark);
   AcquireBookkeeping();
   return woken;
}

void QorMutex::Signal() { _inner->Signal(); }

void QorMutex::Broadcast() { _inner->Broadcast(); }

bool QorMutex::IsLockedByCurrentThread() const {
   // Only this thread can have stored its own id while holding the mutex.
   return _owned.load(std::memory_order_acquire) &&
          pthread_equal(_owner.load(std::memory_order_relaxed), pthread_self());
}

QorMutexLock::QorMutexLock(QorMutex* mutex, const char* /*label*/) : _mutex(mutex) {
   _mutex->Lock();
}

// The reference is dropped after this body has run, so the mutex outlives its own Unlock even if
// this was the last one.
QorMutexLock::~QorMutexLock() { _mutex->Unlock(); }

QorMutexOwnerLock::QorMutexOwnerLock(QorMutex* mutex)
    : _mutex(mutex), _alreadyOwned(mutex->IsLockedByCurrentThread()) {
   if (!_alreadyOwned) {
      _mutex->Lock();
   }
}

QorMutexOwnerLock::~QorMutexOwnerLock() {
   // An outer owner's lock is left alone; unlocking here would release it too early.
   if (!_alreadyOwned) {
      _mutex->Unlock();
   }
}

QorMutexThreadState* QorMutex_GetThreadState() {
   if (tThreadState == nullptr) {
      tThreadState = new QorMutexThreadState();
      // Registered along with each new record. Freeing resets the pointer, so a later call in the
      // same thread makes and registers another.
      QordOsLayer::RegisterThreadExitCallback(&QorMutex_FreeThreadState);
   }
   return tThreadState;
}

void QorMutex_FreeThreadState() {
   delete tThreadState;
   tThreadState = nullptr;
}

// Asks without creating a record, so a thread that has locked nothing doesn't get one.
bool QorMutex_NoneHeld() { return tThreadState == nullptr || tThreadState->top == nullptr; }

void QorMutex_Init() {
   Fundix::Ref<Fundix::Service::Logger> logger;
   Fundix::Service::GetDefaultLogger()->GetLogger("QorMutex", logger);
   gLogger.Set(logger);

   // The tolerance in force is passed as the fallback value.
   int64_t tolerance = QorConfig_GetInt(gTolerance.load(), "trace.mutex.toleranceThresholdMS");
   // A value beyond 32 bits keeps the tolerance as it was.
   if (tolerance >= INT32_MIN && tolerance <= INT32_MAX) {
      gTolerance.store(static_cast<int32_t>(tolerance));
   }
   gProfileAll.store(QorConfig_GetBool(false, "trace.mutex.profileAll"));
   std::vector<std::string> names;
   Fundix::Tokenize(QorConfig_GetString("", "trace.mutex.profiledMutexes"), " ", names);
   std::lock_guard<std::mutex> guard(gProfiledLock);
   for (const std::string& name : names) {
      Fundix::Service::Log1(logger.Get(), Verbose, "Profiling mutex: %1", name);
      // Names are added and none removed, so a second run keeps those of the first.
      gProfiledNames.insert(name);
   }
}
