// Child processes on POSIX hosts: the command is checked, three pipes are
// made, the program is forked and executed (on the hypervisor kernel its
// user compatibility library forks and executes it), the parent's pipe ends
// become stream objects and the child is handed to the reaper, which passes
// its wait status back. Callers wait for the end (Invoke, then WaitForExit)
// or get a completion on the application's thread pool (AsyncInvoke).
//
// Locks: the object lock before _condMx, and before the reaper's table
// mutex. The reaper takes only _condMx when it delivers a status.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "fundix/main/logger.h"
#include "fundix/system/condition.h"
#include "fundix/system/mutex.h"
#include "fundix/system/nativeMutex.h"
#include "fundix/system/reaper.h"
#include "fundix/system/stream.h"
#include "fundix/system/sysCommandBase.h"
#include "fundix/system/threadPool.h"

namespace Fundix::System {

class SysCommandPosix : public SysCommandBase, public ReapedCommand {
public:
   // useAsio chooses the stream family of the pipe ends: descriptor streams
   // on the asynchronous pool's I/O service, or anonymous pipe streams.
   explicit SysCommandPosix(bool useAsio);
   ~SysCommandPosix() override;

   bool Invoke(bool mergeStderr) override;
   bool WaitForExit(int64_t timeoutUs) override;
   bool AsyncInvoke(bool mergeStderr, int64_t timeoutUs,
                    const CompletionFunctor& completion) override;
   bool IsFinished() override;
   void GetStream(int32_t streamType, Ref<Stream>& out) override;
   void GetInputStream(Ref<Stream>& out) override;
   std::string ToString() const override;

   // For the reaper. OnReap is called while the child's zombie still holds
   // its pid, so the group kill cannot reach a group whose id was reused.
   int64_t GetPid() override { return _pid.load(); }
   bool OnReap(int32_t status) override;
   void OnReapFailed(int32_t error) override;

   // The raw wait status the reaper delivered.
   int32_t GetStatus() const { return _status.load(); }
   bool IsProcessAlive();

   static constexpr int32_t kMaxCommandLength = 4096;

protected:
   bool ReadInt(int32_t streamType, char* buffer, int32_t size, int32_t& count) override;
   void DoCloseStream(int32_t streamType) override;
   bool DoWrite(const std::string& data) override;
   bool DoKill() override;
   void DoStopReaper() override;
   int32_t GetMaxCommandLength() const override { return kMaxCommandLength; }

private:
   class AsyncInvokeCallback;
   class AsyncInvokeTimeoutCallback;
   struct Pipes;

   // The object lock is held by these.
   void Spawn(bool mergeStderr, const CompletionFunctor& completion);
   void Fork(Pipes& pipes, bool mergeStderr);
   void ForkPlain(Pipes& pipes, bool mergeStderr, char* const* arguments, char* const* environment,
                  std::string& errorText);
   void ForkOnHypervisor(Pipes& pipes, bool mergeStderr, char* const* arguments,
                         char* const* environment, std::string& errorText);
   bool WaitLocked(int64_t timeoutUs);
   // _condMx is held too. False when the reaper could not collect the child
   // (the reason is then the last error).
   bool DecodeStatus();
   void ReleaseStreams();
   Ref<Stream> NewPipeStream(int descriptor);

   // _condMx is held: queues the completion of an AsyncInvoke and wakes
   // the waiters.
   void DeliverStatusLocked();
   // Queued by OnReap.
   void CompleteAsync();
   void OnAsyncTimeout(uint64_t serial, const CompletionFunctor& completion);

   bool _useAsio;
   Ref<Service::Logger> _logger;
   // Read without the object lock (the readers, the writer, the reaper).
   std::atomic<int32_t> _in{-1};
   std::atomic<int32_t> _out{-1};
   std::atomic<int32_t> _err{-1};
   std::atomic<int32_t> _pid{-1};

   // The stream objects change under the object lock or in CloseStream,
   // which does not take it, so they have a lock of their own.
   mutable NativeMutex _streamsMutex;
   Ref<Stream> _inStream;
   Ref<Stream> _outStream;
   Ref<Stream> _errStream;

   Ref<Condition> _cond;
   Ref<Mutex> _condMx;
   // Guarded by _condMx; atomic for IsFinished and GetStatus.
   std::atomic<bool> _reaped{false};
   std::atomic<int32_t> _status{0};
   // The errno of a child the reaper could not collect, 0 otherwise.
   int32_t _reapError = 0;
   CompletionFunctor _asyncFunc;

   // Under the object lock.
   uint64_t _currentSn = 0;
   Ref<ScheduledItem> _timerSi;
};

// Tests: whether to take the hypervisor kernel's fork-and-execute (-1: ask
// the host) and the path of its library (empty: the system's).
void SetHypervisorForkForTest(int onHypervisor, const std::string& libraryPath);

}  // namespace Fundix::System
