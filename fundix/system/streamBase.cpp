#include "fundix/system/streamBase.h"

#include <exception>
#include <limits>
#include <memory>

#include "fundix/main/exception.h"
#include "fundix/main/logger.h"
#include "fundix/system/timedWait.h"
#include "fundix/system/timeoutTicker.h"
#include "fundix/system/tls.h"

namespace Fundix::System {

StreamBase::StreamBase() : sCompletingState(AllocateTlsIndex()) {}

StreamBase::~StreamBase() { FreeTlsIndex(sCompletingState); }

void StreamBase::OnLastRef(const std::type_info& type) {
   // A tick that is running waits in Unregister's lock, so it never
   // touches the stream once it is destroyed.
   if (registeredWithTicker.load() != 0) {
      TimeoutTicker::Get()->Unregister(this);
   }
   WaitableObjectImpl::OnLastRef(type);
}

StreamBase::CompletingState* StreamBase::GetCompleting() {
   return dynamic_cast<CompletingState*>(CurrentThread()->GetTlsObject(sCompletingState));
}

void StreamBase::SetCompleting(CompletingState* state) {
   CurrentThread()->SetTlsObject(sCompletingState, state);
}

void StreamBase::CheckCanStartAsync(AsyncState& async) {
   int32_t state = async.state.load(std::memory_order_relaxed);
   if (state == AsyncState::TIMEDOUT) {
      throw InvalidStateException();
   }
   if (state == AsyncState::PENDING || async.waiterPresent) {
      throw InProgressException();
   }
}

void StreamBase::StartAsync(AsyncState& async, bool waitMode) {
   async.state.store(AsyncState::PENDING, std::memory_order_relaxed);
   async.waitMode = waitMode;
}

void StreamBase::BeginCompletion(AsyncState& async, bool isRead, int32_t bytes,
                                 Exception* exception) {
   async.exception = exception;
   async.xferedBytes = bytes;
   async.state.store(AsyncState::COMPLETING, std::memory_order_relaxed);
   async.completingState = new CompletingState(isRead);
   async.ticksLeft.store(async.timeoutTicks);
}

void StreamBase::CompleteAsync(bool isRead, int32_t bytes, Exception* exception) {
   AsyncState& async = isRead ? _asyncRead : _asyncWrite;
   if (async.state.load(std::memory_order_relaxed) == AsyncState::TIMEDOUT) {
      return;  // nobody can collect it any more
   }
   FUNDIX_ASSERT(async.state == AsyncState::PENDING);

   // The ticker closed the stream for this operation: whatever the I/O
   // reported, the caller learns that it timed out.
   std::unique_ptr<TimeoutException> timedOut;
   if (async.timeoutTicks != 0 && async.ticksLeft.load() == 0) {
      timedOut = std::make_unique<TimeoutException>();
      exception = timedOut.get();
      bytes = 0;
   }
   BeginCompletion(async, isRead, bytes, exception);
   FUNDIX_ASSERT(GetCompleting() == nullptr);
   SetCompleting(async.completingState.Get());
   if (async.waiterPresent) {
      Broadcast();
   }

   std::exception_ptr escaped;
   if (async.waitMode) {
      // The completer now waits for the collector.
      async.waiterPresent = true;
   } else {
      WriteCompletion write;
      ReadCompletion read;
      if (isRead) {
         read = std::move(readFun);
      } else {
         write = std::move(writeFun);
      }
      Unlock();
      try {
         if (isRead) {
            read.Invoke(this, exception, bytes);
         } else {
            write.Invoke(this, exception);
         }
      } catch (const Exception& e) {
         Service::Log1(Service::GetDefaultLogger(), Service::Level::Panic,
                       isRead ? "Unexpected exception in readFun.Invoke: %1"
                              : "Unexpected exception in writeFun.Invoke: %1",
                       e);
      } catch (...) {
         escaped = std::current_exception();
      }
      // What the completion holds is released without the lock: an owner's
      // last release may take locks of its own.
      read.Clear();
      write.Clear();
      Lock();
   }

   CompletingState* mine = GetCompleting();
   FUNDIX_ASSERT(mine != nullptr);
   // A waiting thread always takes the result before the completer leaves.
   while (async.state.load(std::memory_order_relaxed) == AsyncState::COMPLETING &&
          async.completingState.Get() == mine && async.waiterPresent) {
      Wait();
   }
   if (async.completingState.Get() == mine) {
      async.completingState = nullptr;
      if (async.state.load(std::memory_order_relaxed) == AsyncState::COMPLETING) {
         async.state.store(AsyncState::NONE, std::memory_order_relaxed);
         async.exception = nullptr;
      }
   }
   SetCompleting(nullptr);
   timedOut.reset();
   if (escaped) {
      std::rethrow_exception(escaped);
   }
}

int32_t StreamBase::WaitForCompletion(AsyncState& async, bool functorEmpty, int64_t timeoutUs) {
   Locker lock(this);
   int32_t state = async.state.load(std::memory_order_relaxed);
   if (state == AsyncState::TIMEDOUT) {
      throw InvalidStateException();
   }
   if (state == AsyncState::NONE) {
      throw NotInProgressException();
   }
   // In wait mode the completer sets waiterPresent itself.
   if (!functorEmpty && async.waiterPresent) {
      throw InProgressException();
   }
   async.waiterPresent = true;

   try {
      int64_t remaining = timeoutUs;
      while (async.state.load(std::memory_order_relaxed) == AsyncState::PENDING) {
         if (remaining < 0) {
            Wait();
            continue;
         }
         if (TimedWaitStep(this, remaining) &&
             async.state.load(std::memory_order_relaxed) == AsyncState::PENDING) {
            throw TimeoutException();
         }
      }
   } catch (...) {
      async.waiterPresent = false;
      if (async.waitMode) {
         // Its result can no longer be collected: the direction is dead,
         // and a completer that arrives later drops it.
         async.state.store(AsyncState::TIMEDOUT, std::memory_order_relaxed);
      }
      Broadcast();
      throw;
   }

   if (async.state.load(std::memory_order_relaxed) == AsyncState::COMPLETING) {
      FUNDIX_ASSERT(async.state == AsyncState::COMPLETING && async.completingState != nullptr);
      async.waiterPresent = false;
      Broadcast();  // the completer wakes once the lock is released
      async.completingState->consumed = true;
      async.state.store(AsyncState::NONE, std::memory_order_relaxed);
      async.completingState = nullptr;
      Exception* exception = async.exception;
      async.exception = nullptr;
      if (exception != nullptr) {
         // The copy is made before the lock goes, while the completer still
         // keeps its exception alive.
         exception->Throw();
      }
      return async.xferedBytes;
   }
   Service::Log1(Service::GetDefaultLogger(), Service::Level::Error,
                 "Unexpected state %1 completing IO", async.state.load());
   throw Exception("Encountered unexpected state during IO completion");
}

int32_t StreamBase::WaitForDirection(bool isRead, int64_t timeoutUs) {
   Lock();
   bool functorEmpty = isRead ? readFun.IsNull() : writeFun.IsNull();
   Unlock();
   return WaitForCompletion(isRead ? _asyncRead : _asyncWrite, functorEmpty, timeoutUs);
}

int32_t StreamBase::WaitForWrite() { return WaitForDirection(false, -1); }

int32_t StreamBase::WaitForWrite(int64_t timeoutUs) {
   if (timeoutUs < 0) {
      throw InvalidArgumentException();
   }
   return WaitForDirection(false, timeoutUs);
}

int32_t StreamBase::WaitForRead() { return WaitForDirection(true, -1); }

int32_t StreamBase::WaitForRead(int64_t timeoutUs) {
   if (timeoutUs < 0) {
      throw InvalidArgumentException();
   }
   return WaitForDirection(true, timeoutUs);
}

bool StreamBase::IsCompletionConsumed(bool isRead) {
   Locker lock(this);
   CompletingState* completing = GetCompleting();
   if (completing == nullptr || completing->isRead != isRead) {
      throw WrongThreadException();
   }
   return completing->consumed;
}

bool StreamBase::IsWriteCompletionConsumed() { return IsCompletionConsumed(false); }

bool StreamBase::IsReadCompletionConsumed() { return IsCompletionConsumed(true); }

void StreamBase::SetTimeout(AsyncState& async, int64_t timeoutUs, int32_t level,
                            const char* text) {
   Ref<StreamBase> keep(this);
   {
      Locker lock(this);
      timeoutLogLevel = level;
      timeoutText = text != nullptr ? text : "";
      if (timeoutUs < 0) {
         async.timeoutTicks = 0;
         async.ticksLeft.store(0);
         return;
      }
      // Every non-negative time-out is at least one tick; one past the
      // largest count means no practical limit.
      int64_t ticks = timeoutUs / TimeoutTicker::kTickMicros + 1;
      if (ticks > std::numeric_limits<int32_t>::max()) {
         ticks = std::numeric_limits<int32_t>::max();
      }
      async.timeoutTicks = static_cast<int32_t>(ticks);
      async.ticksLeft.store(async.timeoutTicks);
   }
   // The ticker's lock comes before a stream's: register without ours. A
   // registration that failed (the ticker's thread would not start) is
   // tried again by the next time-out that is armed.
   if (registeredWithTicker.load() == 0) {
      TimeoutTicker::Get()->Register(this);
      registeredWithTicker.store(1);
   }
}

void StreamBase::SetWriteTimeout(int64_t timeoutUs, int32_t level, const char* text) {
   SetTimeout(_asyncWrite, timeoutUs, level, text);
}

void StreamBase::SetReadTimeout(int64_t timeoutUs, int32_t level, const char* text) {
   SetTimeout(_asyncRead, timeoutUs, level, text);
}

void StreamBase::GetBindingInfo(const std::type_info& type, Ref<BindingInfo>& local,
                                Ref<BindingInfo>& remote) {
   local = nullptr;
   remote = nullptr;
   if (type == typeid(Authd::AuthdBindingInfo)) {
      local = authdBindingInfo;
   }
}

}  // namespace Fundix::System
