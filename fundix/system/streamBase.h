// The implementation base of every stream: the per-direction state machine,
// the completion protocol that runs a caller's functor or hands the result
// to a waiting thread, the waits, and the arming of the read and write
// time-outs (the countdown is the process-wide TimeoutTicker's).
//
// A derived stream does the I/O. For an asynchronous operation it takes the
// lock, calls CheckCanStartAsync and StartAsync (wait mode when the caller
// gave no functor), starts the I/O, stores the functor in writeFun/readFun
// and unlocks; when the I/O has finished, on whatever thread, it takes the
// lock, calls CompleteAsync and unlocks. A blocking operation uses
// CheckCanStartAsync and StartAsync too, does its I/O without the lock and
// sets the state back to NONE itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <typeinfo>

#include "fundix/main/lockableImpl.h"
#include "fundix/system/stream.h"
#include "fundix/system/thread.h"

namespace Fundix::System {

class TimeoutTicker;

class StreamBase : public virtual Stream, public WaitableObjectImpl {
public:
   // Made for every completion: which direction, and whether a waiting
   // thread has taken the result.
   class CompletingState : public ObjectImpl {
   public:
      explicit CompletingState(bool read) : isRead(read) {}
      bool isRead;
      bool consumed = false;
   };

   // The record of one direction. Every field is guarded by the stream's
   // lock, but the ticker reads state and counts ticksLeft down without it.
   struct AsyncState {
      static constexpr int32_t NONE = 0;        // no operation
      static constexpr int32_t PENDING = 1;     // an operation is under way
      static constexpr int32_t COMPLETING = 2;  // its result is being delivered
      static constexpr int32_t TIMEDOUT = 3;    // dead: a wait-mode wait failed

      std::atomic<int32_t> state{NONE};
      int32_t xferedBytes = 0;
      Ref<CompletingState> completingState;
      int32_t timeoutTicks = 0;  // 0: no time-out
      std::atomic<int32_t> ticksLeft{0};
      Exception* exception = nullptr;  // not owned; valid while completing
      bool waiterPresent = false;
      bool waitMode = false;  // started without a functor
   };

   StreamBase();
   ~StreamBase() override;

   int32_t WaitForWrite() override;
   int32_t WaitForWrite(int64_t timeoutUs) override;
   int32_t WaitForRead() override;
   int32_t WaitForRead(int64_t timeoutUs) override;
   bool IsWriteCompletionConsumed() override;
   bool IsReadCompletionConsumed() override;
   void SetWriteTimeout(int64_t timeoutUs, int32_t level, const char* text) override;
   void SetReadTimeout(int64_t timeoutUs, int32_t level, const char* text) override;
   // Only the authd kind, exactly, is known here.
   void GetBindingInfo(const std::type_info& type, Ref<BindingInfo>& local,
                       Ref<BindingInfo>& remote) override;

   // The last release takes the stream out of the ticker's set first.
   void OnLastRef(const std::type_info& type) override;

protected:
   // The calls below but IsCompletionConsumed, WaitForCompletion and
   // SetTimeout need the stream's lock held.

   // InvalidStateException on a dead direction; InProgressException while
   // an operation is pending or a waiter is present.
   void CheckCanStartAsync(AsyncState& async);
   void StartAsync(AsyncState& async, bool waitMode);
   // Records the result without delivering it.
   void BeginCompletion(AsyncState& async, bool isRead, int32_t bytes, Exception* exception);
   // Delivers the result of the direction's pending operation: to the
   // functor (run without the lock) or to the waiting thread, which it waits
   // for. The caller keeps exception alive until it returns.
   void CompleteAsync(bool isRead, int32_t bytes, Exception* exception);
   // The byte count of the direction's operation, or its failure thrown; a
   // negative time-out waits without limit.
   int32_t WaitForCompletion(AsyncState& async, bool functorEmpty, int64_t timeoutUs);
   bool IsCompletionConsumed(bool isRead);
   void SetTimeout(AsyncState& async, int64_t timeoutUs, int32_t level, const char* text);
   // Closes the channel so that pending I/O finishes; called with the lock
   // held, by the ticker and by the derived Close.
   virtual void CloseLocked() = 0;

   // The slot, in every thread, of the CompletingState that thread is
   // completing on this stream.
   TlsKey sCompletingState;
   AsyncState _asyncWrite;
   WriteCompletion writeFun;
   AsyncState _asyncRead;
   ReadCompletion readFun;
   Ref<Authd::AuthdBindingInfo> authdBindingInfo;
   std::atomic<int32_t> registeredWithTicker{0};
   int32_t timeoutLogLevel = 0;
   std::string timeoutText;

private:
   friend class TimeoutTicker;

   CompletingState* GetCompleting();
   void SetCompleting(CompletingState* state);
   // The waits of the public operations, with the functor read under the
   // lock.
   int32_t WaitForDirection(bool isRead, int64_t timeoutUs);
};

}  // namespace Fundix::System
