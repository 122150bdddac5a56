// The process thread pool: the executor of every queued work item, I/O
// completion, timer and descriptor callback of the runtime. Two families
// implement it (the asynchronous pool over Boost.Asio and the POSIX pool);
// the key "useAsio" of "fundix/threadPool" chooses between them.
#pragma once

#include <cstdint>
#include <string>

#include "fundix/main/config.h"
#include "fundix/main/object.h"
#include "fundix/perfCounter/lwStatsBuilder.h"
#include "public/fundix/common.h"
#include "public/fundix/functor.h"

namespace Fundix {
class Exception;
}

namespace Fundix::Service {
class Logger;
}

namespace Fundix::System {

class Thread;

// The handle of a scheduled timer or a pollable registration.
class ScheduledItem : public virtual Object {
public:
   // Withdraws the item if it has not run; true when this call stopped it.
   virtual bool Cancel() = 0;
   // The attached context object, or null; no reference is added.
   virtual Object* GetContext() = 0;
   // Attaches object (with a reference) and releases the old one; setting
   // the same object again keeps it alive.
   virtual void SetContext(Object* object) = 0;
};

// The context store every ScheduledItem implementation shares.
class ScheduledItemMixin : public virtual ScheduledItem {
public:
   Object* GetContext() override { return _context.Get(); }
   // Ref takes the new reference before it drops the old one.
   void SetContext(Object* object) override { _context = object; }

private:
   Ref<Object> _context;
};

// An item whose Cancel calls a stored function.
class CancellableItem : public ScheduledItemMixin, public ObjectImpl {
public:
   explicit CancellableItem(const Functor<bool>& cancel) : _cancel(cancel) {
      FUNDIX_ASSERT(!_cancel.IsNull());
   }
   bool Cancel() override { return _cancel.Invoke(); }

private:
   Functor<bool> _cancel;
};

class ThreadPool : public virtual Object, public virtual PerfCounter::LwStatsProvider {
public:
   // The thread limits of a pool: task threads run ordinary work, I/O
   // threads run I/O completions. The minima add up to the threads kept; a
   // maximum is the number of items of its kind that may run at once.
   struct ThreadInfo {
      int32_t taskMin = 0;
      int32_t taskMax = 0;
      int32_t ioMin = 0;
      int32_t ioMax = 0;
   };

   using WorkFunctor = Functor<void>;
   using IoCompletionFunctor = Functor<void, Exception*, int>;
   using ScheduledFunctor = Functor<void, ScheduledItem*>;

   // Runs a copy of work exactly once, later, on a pool thread (never on the
   // caller's stack), unless the pool shuts down first.
   virtual void QueueWork(const WorkFunctor& work) = 0;
   // Calls completion(error, bytes) on a pool thread; the pool owns error
   // (may be null) and deletes it after the call.
   virtual void QueueIoCompletion(Exception* error, int bytes,
                                  const IoCompletionFunctor& completion) = 0;
   // One-shot timer: after delayMicros the functor runs on a pool thread
   // with the item. InvalidArgumentException "Invalid argument" for a
   // negative delay (item untouched).
   virtual void ScheduleWork(const ScheduledFunctor& work, int64_t delayMicros,
                             Ref<ScheduledItem>& item) = 0;
   // One-shot: once fd is readable (writable) the callback is queued as
   // work. Cancel on the item returns true when it won against the callback.
   virtual void AddReadPollable(const WorkFunctor& callback, int fd, Ref<ScheduledItem>& item) = 0;
   virtual void AddReadPollable2(const WorkFunctor& callback, int fd, Ref<ScheduledItem>& item) = 0;
   virtual void AddWritePollable(const WorkFunctor& callback, int fd, Ref<ScheduledItem>& item) = 0;
   // Attaches the calling thread to the pool (nested calls count); while
   // enlisted, the current-pool lookup on the thread answers this pool.
   virtual void EnlistThread() = 0;
   virtual void DelistThread() = 0;
   // The calling thread serves as a worker until the pool shuts down or
   // retires it.
   virtual bool RunWorker() = 0;
   // Starts shutdown and returns without waiting.
   virtual void Shutdown() = 0;
   virtual bool IsShuttingDown() = 0;
   // Waits up to timeoutMicros (negative: no limit) for the pool's threads
   // to end; true when they ended in time.
   virtual bool WaitForShutdown(int64_t timeoutMicros) = 0;
   // A thread outside the worker set, enlisted while it runs function.
   virtual void CreateDedicatedThread(const WorkFunctor& function, const std::string& name,
                                      Ref<Thread>& thread) = 0;
   // The current limits; the maxima include the configured corrections.
   virtual void GetConfig(ThreadInfo& info) = 0;
   // Validates and installs new limits (corrections are added to the
   // maxima); InvalidArgumentException leaves the old ones.
   virtual void SetConfig(const ThreadInfo& info) = 0;
};

// The "useAsio" of the view; true when the view is null or the key missing.
bool ReadUseAsio(Service::Config::View* view);

// "useAsio" of the application's "fundix/threadPool", read once per process.
bool IsAsioEnabled();

// The stack size in KiB of a pool's threads from "ThreadStackSizeKb": 0
// gives 256; a size above 2048 or below 32 becomes that end, with a warning
// on logger (tooSmallFormat, with the size and 32, is each family's own
// text).
int64_t ClampThreadStackSizeKb(int64_t sizeKb, Service::Logger* logger,
                               const char* tooSmallFormat);

// Runs work once after delayMicros through pool's ScheduleWork; the item's
// argument is ignored.
void ScheduleWorkItem(ThreadPool* pool, const Functor<void>& work, int64_t delayMicros,
                      Ref<ScheduledItem>& item);

}  // namespace Fundix::System
