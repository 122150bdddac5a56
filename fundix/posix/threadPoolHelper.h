// The work items of the POSIX thread pool. Every queued functor, delivered
// I/O completion and due timer is a Worker that waits in the pool's work
// queue until a worker thread runs it. Every wait for a descriptor is an
// IoWorker: the pool files it with its poll container under the descriptor
// and the event; the poller thread takes it out again and either hands it
// the descriptor's returned events (ProcessIo, which does the one system
// call of the operation) or marks it canceled (SetCanceled); then the
// worker is queued, and Run calls the caller's completion on a worker
// thread. ProcessIo and SetCanceled never call user code.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "fundix/main/exception.h"
#include "fundix/main/object.h"
#include "fundix/system/threadPool.h"
#include "public/fundix/common.h"
#include "public/fundix/functor.h"

namespace Fundix::System {

class PollContainer;

// The two labels of the pool: I/O work and task work.
constexpr int32_t kIoLabel = 0;
constexpr int32_t kWorkLabel = 1;

// The poll events a registration waits for.
constexpr int32_t kReadEvent = 0x001;   // POLLIN
constexpr int32_t kWriteEvent = 0x004;  // POLLOUT

// Completion of a connect or an accept wait: the failure, or null.
using ConnectCompletion = Functor<void, Exception*>;
// Completion of a read or a write: bytes transferred, the buffer, the size
// asked for and the failure (null on success).
using HandleIoCompletion = Functor<void, int32_t, void*, int32_t, Exception*>;

// Anything a poller can hand a descriptor's returned events to.
class IoHandler {
public:
   virtual void ProcessIo(int mask) = 0;

   int32_t GetHandle() const { return _handle; }
   // kReadEvent or kWriteEvent.
   int32_t GetEvent() const { return _event; }

protected:
   IoHandler(int32_t handle, int32_t event) : _handle(handle), _event(event) {}
   ~IoHandler() = default;

   int32_t _handle;
   int32_t _event;
};

class Worker : public ObjectImpl {
public:
   // Runs once, on a worker thread of the pool.
   virtual void Run() = 0;
   int32_t GetLabel() const { return _label; }

protected:
   explicit Worker(int32_t label) : _label(label) {}

   int32_t _label;
};

class IoWorker : public IoHandler, public Worker {
public:
   // Records the outcome of the wait as canceled; on the poller thread.
   virtual void SetCanceled() = 0;
   // The recorded failure, or null; for tests and traces.
   Exception* GetException() const { return _exception.get(); }

protected:
   IoWorker(int32_t handle, int32_t event) : IoHandler(handle, event), Worker(kIoLabel) {}

   // Replaces the recorded failure (the old one is deleted).
   void StoreException(Exception* error) { _exception.reset(error); }
   // Stores "Operation was canceled" when the descriptor was not open
   // (POLLNVAL); true when it did.
   bool StoreCancelOnInvalid(int mask);
   // The outcome of a wait canceled before it was ready.
   void StoreCanceled();

   std::unique_ptr<Exception> _exception;
};

// A pollable: the completion is queued when the descriptor is ready, and
// skipped when the wait was canceled.
class Poller : public IoWorker {
public:
   Poller(int32_t handle, int32_t event, const Functor<void>& completion)
      : IoWorker(handle, event), _completion(completion) {}
   void ProcessIo(int mask) override;
   void SetCanceled() override { _canceled = true; }
   void Run() override;

private:
   Functor<void> _completion;
   bool _canceled = false;
};

// Waits for a non-blocking connect to finish and reads its outcome.
class Connector : public IoWorker {
public:
   Connector(int32_t handle, const ConnectCompletion& completion)
      : IoWorker(handle, kWriteEvent), _completion(completion) {}
   void ProcessIo(int mask) override;
   void SetCanceled() override;
   void Run() override;

private:
   ConnectCompletion _completion;
};

// Waits for a listening socket to become readable; the owner accepts.
class Acceptor : public IoWorker {
public:
   Acceptor(int32_t handle, const ConnectCompletion& completion)
      : IoWorker(handle, kReadEvent), _completion(completion) {}
   void ProcessIo(int mask) override;
   void SetCanceled() override;
   void Run() override;

private:
   ConnectCompletion _completion;
};

// One read or one write of a caller's buffer, which the caller keeps alive
// until the completion has run.
class NormalIo : public IoWorker {
public:
   void SetCanceled() override;
   void Run() override;
   int32_t GetBytesProcessed() const { return _bufProcessed; }

protected:
   NormalIo(int32_t handle, int32_t event, const HandleIoCompletion& completion, void* buf,
            int32_t bufSize)
      : IoWorker(handle, event), _buf(buf), _bufSize(bufSize), _completion(completion) {}

   void* _buf;
   int32_t _bufSize;
   int32_t _bufProcessed = 0;
   HandleIoCompletion _completion;
};

class HandleReader : public NormalIo {
public:
   HandleReader(int32_t handle, const HandleIoCompletion& completion, void* buf, int32_t size)
      : NormalIo(handle, kReadEvent, completion, buf, size) {}
   void ProcessIo(int mask) override;
};

class HandleWriter : public NormalIo {
public:
   HandleWriter(int32_t handle, const HandleIoCompletion& completion, void* buf, int32_t size)
      : NormalIo(handle, kWriteEvent, completion, buf, size) {}
   void ProcessIo(int mask) override;
};

// A queued functor (task label).
class RegularWork : public Worker {
public:
   explicit RegularWork(const Functor<void>& function) : Worker(kWorkLabel), _function(function) {}
   void Run() override { _function.Invoke(); }

private:
   Functor<void> _function;
};

// A delivered I/O completion (I/O label); owns the failure it carries.
class IOCompletion : public Worker {
public:
   IOCompletion(Exception* error, int32_t bytes, const ThreadPool::IoCompletionFunctor& completion)
      : Worker(kIoLabel), _bytes(bytes), _completion(completion), _exception(error) {}
   void Run() override;

private:
   int32_t _bytes;
   ThreadPool::IoCompletionFunctor _completion;
   std::unique_ptr<Exception> _exception;
};

// The key of a timer in its container: due time, then sequence number.
using TimerKey = std::pair<int64_t, int64_t>;

// The handle ScheduleWork returns. Cancel takes the timer out of its
// container while it still waits.
class TimerItem : public ScheduledItemMixin, public ObjectImpl {
public:
   bool Cancel() override;
   // Called by the container when it files the timer.
   void SetContainer(PollContainer* container, const TimerKey& key);

private:
   Ref<PollContainer> _container;
   TimerKey _key{0, 0};
};

// A timer's work (task label), due at a monotonic time in microseconds.
class TimedWorker : public Worker {
public:
   TimedWorker(int64_t dueTime, const ThreadPool::ScheduledFunctor& function, TimerItem* item)
      : Worker(kWorkLabel), _dueTime(dueTime), _function(function), _timerItem(item) {}
   void Run() override { _function.Invoke(_timerItem.Get()); }
   int64_t GetDueTime() const { return _dueTime; }
   TimerItem* GetTimerItem() const { return _timerItem.Get(); }

private:
   int64_t _dueTime;
   ThreadPool::ScheduledFunctor _function;
   Ref<TimerItem> _timerItem;
};

// The process-wide partial-write stress switch of the handle writers: a
// writer then writes only half its buffer plus one byte at a time. Set when
// a pool is built ("stressPartialWrites").
void SetStressPartialWrites(bool on);
bool GetStressPartialWrites();

}  // namespace Fundix::System
