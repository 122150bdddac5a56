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

void LogOutputImpl::RecursiveWriteLock() {
   LoggerTlsState* state = LoggerTlsState::GetOrCreate();
   Counters& counters = state->counterMap[Ref<LogOutputImpl>(this)];
   if (counters.writeRecursion > 0) {
      ++counters.writeRecursion;
      return;
   }
   MutexHold hold(_mutex.Get());
   if (counters.readRecursion > 0) {
      // The thread reads already: waiting for the readers would wait for
      // itself.
      ++counters.writeRecursion;
      ++_writerCount;
      return;
   }
   FUNDIX_ASSERT(_readerCount >= 0);
   FUNDIX_ASSERT(_writerCount >= 0);
   while (_readerCount + _writerCount > 0) {
      _writerCondition->Wait(_mutex.Get());
   }
   ++_writerCount;
   ++counters.writeRecursion;
}

void LogOutputImpl::WriteUnlock() {
   LoggerTlsState* state = LoggerTlsState::GetOrCreate();
   auto iter = state->counterMap.find(Ref<LogOutputImpl>(this));
   FUNDIX_ASSERT(iter != state->counterMap.end());
   Counters& counters = iter->second;
   FUNDIX_ASSERT(counters.writeRecursion > 0);
   if (counters.writeRecursion-- == 1) {
      MutexHold hold(_mutex.Get());
      FUNDIX_ASSERT(_writerCount > 0);
      if (--_writerCount == 0) {
         _writerCondition->Signal();
         _readerCondition->Broadcast();
      }
   }
   if (counters.readRecursion == 0 && counters.writeRecursion == 0) {
      state->counterMap.erase(iter);
   }
}

void LogOutputImpl::RecursiveReadLock() {
   LoggerTlsState* state = LoggerTlsState::GetOrCreate();
   Counters& counters = state->counterMap[Ref<LogOutputImpl>(this)];
   if (counters.readRecursion >= 1) {
      ++counters.readRecursion;
      return;
   }
   MutexHold hold(_mutex.Get());
   if (counters.writeRecursion > 0) {
      ++counters.readRecursion;
      ++_readerCount;
      return;
   }
   while (_writerCount > 0) {
      _readerCondition->Wait(_mutex.Get());
   }
   ++_readerCount;
   ++counters.readRecursion;
}

void LogOutputImpl::ReadUnlock() {
   LoggerTlsState* state = LoggerTlsState::GetOrCreate();
   auto iter = state->counterMap.find(Ref<LogOutputImpl>(this));
   FUNDIX_ASSERT(iter != state->counterMap.end());
   Counters& counters = iter->second;
   FUNDIX_ASSERT(counters.readRecursion > 0);
   if (counters.readRecursion-- == 1) {
      MutexHold hold(_mutex.Get());
      FUNDIX_ASSERT(_readerCount > 0);
      if (--_readerCount == 0) {
         _writerCondition->Signal();
      }
   }
   if (counters.readRecursion == 0 && counters.writeRecursion == 0) {
      state->counterMap.erase(iter);
   }
}

}  // namespace Fundix::Service
