#include "fundix/main/logOutputImpl.h"

#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/main/loggerTlsState.h"
#include "fundix/system/systemFactory.h"

namespace Fundix::Service {

namespace {

using Counters = LoggerTlsState::RecursionCounters;

class MutexHold {
public:
   explicit MutexHold(System::Mutex* mutex) : _mutex(mutex) { _mutex->Lock(); }
   ~MutexHold() { _mutex->Unlock(); }
   MutexHold(const MutexHold&) = delete;
   MutexHold& operator=(const MutexHold&) = delete;

private:
   System::Mutex* _mutex;
};

// Where the calling thread keeps its counters for output, or the list's
// size when it keeps none.
size_t FindHeld(LoggerTlsState* state, const LogOutputImpl* output) {
   size_t at = 0;
   while (at < state->heldOutputs.size() && state->heldOutputs[at].output.Get() != output) {
      ++at;
   }
   return at;
}

// The calling thread's counters for output, made when it has none; valid
// until the thread takes another output's lock or lets one go.
Counters& CountersOf(LoggerTlsState* state, LogOutputImpl* output) {
   size_t at = FindHeld(state, output);
   if (at == state->heldOutputs.size()) {
      state->heldOutputs.push_back({Ref<LogOutputImpl>(output), Counters()});
   }
   return state->heldOutputs[at].counters;
}

// Drops the thread's entry at index once it holds that output's lock no
// more; its reference may be the output's last.
void ForgetIfReleased(LoggerTlsState* state, size_t at) {
   const Counters& counters = state->heldOutputs[at].counters;
   if (counters.readRecursion != 0 || counters.writeRecursion != 0) {
      return;
   }
   if (at + 1 != state->heldOutputs.size()) {
      std::swap(state->heldOutputs[at], state->heldOutputs.back());
   }
   state->heldOutputs.pop_back();
}

}  // namespace

LogOutputImpl::LogOutputImpl(const LogWriterMap& writers, int32_t traceCapacity)
   : _writers(writers), _traceHistory(new TraceHistory(traceCapacity)) {
   Ref<System::SystemFactory> factory = System::GetSystemFactory();
   factory->CreateMutex(_mutex);
   factory->CreateCondition(_readerCondition);
   factory->CreateCondition(_writerCondition);
}

LogOutputImpl::~LogOutputImpl() {
   // No lock here: no thread can hold one on an output nobody refers to.
   for (auto& entry : _writers) {
      try {
         entry.second->Close();
      } catch (...) {
      }
   }
}

void LogOutputImpl::Dispatch(uint32_t levelBits, const char* data, int32_t length) {
   for (auto& entry : _writers) {
      LogWriter* writer = entry.second.Get();
      if (!writer->IsEnabled(levelBits)) {
         continue;
      }
      try {
         writer->Lock();
      } catch (...) {
         continue;
      }
      try {
         writer->Write(levelBits, data, length);
      } catch (...) {
      }
      try {
         writer->Unlock();
      } catch (...) {
      }
   }
}

void LogOutputImpl::Write(uint32_t levelBits, const char* data, int32_t length) {
   if (length < 1) {
      return;
   }
   Dispatch(levelBits, data, length);
}

void LogOutputImpl::WriteShared(uint32_t levelBits, const char* data, int32_t length) {
   if (length < 1) {
      return;
   }
   RecursiveReadLock();
   Dispatch(levelBits, data, length);
   ReadUnlock();
}

void LogOutputImpl::Close() {
   RecursiveWriteLock();
   LogWriterMap writers;
   writers.swap(_writers);
   for (auto& entry : writers) {
      try {
         entry.second->Close();
      } catch (...) {
      }
   }
   WriteUnlock();
}

void LogOutputImpl::AddWriter(const std::string& name, LogWriter* writer) {
   RecursiveWriteLock();
   bool added = _writers.emplace(name, Ref<LogWriter>(writer)).second;
   WriteUnlock();
   if (!added) {
      throw AlreadyExistsException();
   }
}

bool LogOutputImpl::RemoveWriter(const std::string& name, Ref<LogWriter>& out) {
   RecursiveWriteLock();
   auto it = _writers.find(name);
   bool found = it != _writers.end();
   if (found) {
      out = it->second;
      _writers.erase(it);
   }
   WriteUnlock();
   return found;
}

// The counts of readers and writers share one atomic word, so that a lock
// taken or let go without a waiter is one atomic operation. Only a thread
// that must wait takes the mutex: it counts itself as a sleeper and waits on
// the condition of its kind, and whoever frees the lock while there are
// sleepers passes the mutex (so every sleeper is registered with its
// condition) and wakes them.

bool LogOutputImpl::TryWriteLock() {
   uint64_t free = 0;
   return _lockState.compare_exchange_strong(free, kOneWriter, std::memory_order_acquire,
                                             std::memory_order_relaxed);
}

bool LogOutputImpl::TryReadLock() {
   uint64_t state = _lockState.load(std::memory_order_relaxed);
   while (Writers(state) == 0) {
      if (_lockState.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
         return true;
      }
   }
   return false;
}

template <class TryLock>
void LogOutputImpl::Acquire(TryLock tryLock, System::Condition* condition) {
   // A record holds the lock for about one write(2): a waiter that tries
   // again a few times usually gets it, which costs far less than sleeping
   // on the condition and being woken.
   constexpr int kSpins = 1000;
   for (int i = 0; i < kSpins; ++i) {
      if (tryLock()) {
         return;
      }
      __builtin_ia32_pause();
   }
   MutexHold hold(_mutex.Get());
   _sleepers.fetch_add(1);
   while (!tryLock()) {
      condition->Wait(_mutex.Get());
   }
   _sleepers.fetch_sub(1);
}

void LogOutputImpl::WakeSleepers(bool writerOnly) {
   if (_sleepers.load() == 0) {
      return;
   }
   {
      // A sleeper holds the mutex from counting itself until its condition
      // has it registered: passing the mutex makes sure the wake-up finds it.
      MutexHold hold(_mutex.Get());
   }
   _writerCondition->Signal();
   if (!writerOnly) {
      _readerCondition->Broadcast();
   }
}

void LogOutputImpl::RecursiveWriteLock() {
   LoggerTlsState* state = LoggerTlsState::GetOrCreate();
   Counters& counters = CountersOf(state, this);
   if (counters.writeRecursion > 0) {
      ++counters.writeRecursion;
      return;
   }
   if (counters.readRecursion > 0) {
      // The thread reads already: waiting for the readers would wait for
      // itself.
      _lockState.fetch_add(kOneWriter, std::memory_order_acquire);
   } else {
      Acquire([this] { return TryWriteLock(); }, _writerCondition.Get());
   }
   ++CountersOf(state, this).writeRecursion;
}

void LogOutputImpl::WriteUnlock() {
   LoggerTlsState* state = LoggerTlsState::GetOrCreate();
   const size_t at = FindHeld(state, this);
   FUNDIX_ASSERT(at < state->heldOutputs.size());
   Counters& counters = state->heldOutputs[at].counters;
   FUNDIX_ASSERT(counters.writeRecursion > 0);
   if (counters.writeRecursion-- == 1) {
      uint64_t before = _lockState.fetch_sub(kOneWriter, std::memory_order_release);
      FUNDIX_ASSERT(Writers(before) > 0);
      if (Writers(before) == 1) {
         WakeSleepers(false);
      }
   }
   ForgetIfReleased(state, at);
}

void LogOutputImpl::RecursiveReadLock() {
   LoggerTlsState* state = LoggerTlsState::GetOrCreate();
   Counters& counters = CountersOf(state, this);
   if (counters.readRecursion >= 1) {
      ++counters.readRecursion;
      return;
   }
   if (counters.writeRecursion > 0) {
      _lockState.fetch_add(1, std::memory_order_acquire);
   } else {
      Acquire([this] { return TryReadLock(); }, _readerCondition.Get());
   }
   ++CountersOf(state, this).readRecursion;
}

void LogOutputImpl::ReadUnlock() {
   LoggerTlsState* state = LoggerTlsState::GetOrCreate();
   const size_t at = FindHeld(state, this);
   FUNDIX_ASSERT(at < state->heldOutputs.size());
   Counters& counters = state->heldOutputs[at].counters;
   FUNDIX_ASSERT(counters.readRecursion > 0);
   if (counters.readRecursion-- == 1) {
      uint64_t before = _lockState.fetch_sub(1, std::memory_order_release);
      FUNDIX_ASSERT(Readers(before) > 0);
      if (Readers(before) == 1) {
         WakeSleepers(true);
      }
   }
   ForgetIfReleased(state, at);
}

}  // namespace Fundix::Service
