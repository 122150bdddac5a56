// Construction, limits, statistics, enlisting, workers and dedicated threads
// of the asynchronous pool. Admission and running of items are in
// threadPoolAsioWork.cpp; timers, pollables and shutdown in
// threadPoolAsioPoll.cpp.
#include "fundix/asio/threadPoolAsio.h"

#include <algorithm>
#include <boost/system/system_error.hpp>
#include <exception>
#include <mutex>

#include "fundix/asio/dynamicPollReactor.h"
#include "fundix/asio/escapedException.h"
#include "fundix/asio/sslErrorQueue.h"
#include "fundix/asio/threadPoolAsioPoll.h"
#include "fundix/main/exception.h"
#include "fundix/main/loggerSlot.h"
#include "fundix/main/noDestructor.h"
#include "fundix/main/printFormatter.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/systemHelpers.h"
#include "fundix/system/tls.h"

namespace Fundix::System {

namespace {

// The per-thread record lives in the thread's object table under this key,
// allocated during static initialisation.
NoDestructor<TlsRef<ThreadPoolAsio::TlsInfo>> tlsInfoKey;

constexpr int64_t kDefaultStackSizeKb = 256;

// The "IO" logger of the asynchronous streams: made once, by the first
// pool, and kept for the process. A process normally builds one pool; tests
// build several in turn, and they share it.
std::once_flag ioLogOnce;
Service::LoggerSlot ioLog;

void CreateIoLog() {
   std::call_once(ioLogOnce, [] {
      Ref<Service::Logger> made;
      Service::GetDefaultLogger()->GetLogger("IO", 65537, made);
      ioLog.Set(made);
   });
}

}  // namespace

thread_local ThreadPoolAsio::TlsInfo* ThreadPoolAsio::_currentTlsInfo = nullptr;

Service::Logger* GetIoLog() { return ioLog.Get(); }

ThreadPoolAsio::ThreadPoolAsio(Service::Config::View* config, ThreadControl* threadControl)
    : _maxConcurrency(2147483647), _configView(config), _threadControl(threadControl) {
   FUNDIX_ASSERT(threadControl != nullptr);
   ReadSetting("maxConcurrency", _maxConcurrency);
   // The reactor picks epoll when it can; "forcePollReactor" makes it take
   // poll (the fall-back) for this pool's I/O service. Made now, before the
   // first timer or socket would make it with the automatic choice.
   bool forcePollReactor = false;
   ReadSetting("forcePollReactor", forcePollReactor);
   if (forcePollReactor) {
      boost::asio::make_service<boost::asio::detail::dynamic_poll_reactor>(
          _service, boost::asio::detail::dynamic_poll_reactor::poll_backend);
   }
   _work =
       std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
           _service.get_executor());
   GetSystemFactory()->CreateCondition(_threadsEnded);
   Service::GetDefaultLogger()->GetLogger("ThreadPool", _logger);
   CreateIoLog();
   _threadControl->Init(config);  // null: nothing to apply

   InitGroup(_groups[kIoGroup], kIoGroup, "I/O", 2, 200, "IoMin", "IoMax", "IoMaxCorrection",
             "generateExceptionOnIoHandler");
   InitGroup(_groups[kTaskGroup], kTaskGroup, "Task", 2, 10, "TaskMin", "TaskMax",
             "TaskMaxCorrection", "generateExceptionOnWorkItem");

   ReadSetting("threadNamePrefix", _threadNamePrefix);
   if (!_threadNamePrefix.empty()) {
      _threadNamePrefix += "-";
   }
   int64_t stackSizeKb = kDefaultStackSizeKb;
   ReadSetting("ThreadStackSizeKb", stackSizeKb);
   _stackSizeKb = ClampThreadStackSizeKb(
      stackSizeKb, _logger.Get(), "Stack size value %1 smaller than minStackSize %2, Set to min");
   ReadSetting("catchWorkItemExceptions", _catchWorkItemExceptions);
   ReadSetting("threadCountWarningThreshold", _threadCountWarningThreshold);
}

void ThreadPoolAsio::InitGroup(WorkGroup& group, int32_t index, const char* name,
                               int32_t defaultMin, int32_t defaultMax, const char* minKey,
                               const char* maxKey, const char* correctionKey,
                               const char* switchKey) {
   group.index = index;
   group.name = name;
   GetSystemFactory()->CreateMutex(group.lock);
   int32_t correction = 0;
   int32_t min = defaultMin;
   int32_t max = defaultMax;
   ReadSetting(correctionKey, correction);
   ReadSetting(minKey, min);
   ReadSetting(maxKey, max);
   max += correction;
   ReadSetting(switchKey, group.generateException);
   CheckThreadLimitOrder(min, max, minKey, maxKey);
   group.min = min;
   group.max = max;
}

void ThreadPoolAsio::Start() {
   if (!_threadControl->IsIdleCheckDisabled()) {
      ScheduleIdleCheck();
   }
   bool initSingleThreaded = false;
   ReadSetting("initSingleThreaded", initSingleThreaded);
   if (!initSingleThreaded) {
      for (int32_t i = MinThreads(); i > 0; i--) {
         StartWorkerThread(true);
      }
   }
   Service::Log5(_logger.Get(), Service::Level::Info,
                 "Thread pool on asio: Min Io, Max Io, Min Task, Max Task, Max Concurency: "
                 "%1, %2, %3, %4, %5",
                 _groups[kIoGroup].min.load(), _groups[kIoGroup].max.load(),
                 _groups[kTaskGroup].min.load(), _groups[kTaskGroup].max.load(),
                 _maxConcurrency);
   Service::LogTextIfEnabled(_logger.Get(), Service::Level::Trivia, "Thread pool launched");
}

ThreadPoolAsio::~ThreadPoolAsio() {
   // The idle check's callback holds no reference to the pool, so nothing
   // pending in the I/O service keeps it alive; what is still queued there
   // is destroyed unrun with the service, after the members below.
   _idleCheckItem.Reset();
   _containers.clear();
   for (WorkGroup& group : _groups) {
      group.queue.clear();
   }
   _logger.Reset();
   _work.reset();
   _threadControl.Reset();
   _configView.Reset();
   // Items still in the run queue go unrun, as the I/O service's own
   // pending handlers do next.
   _posted.Clear();
}

int32_t ThreadPoolAsio::MinThreads() const {
   return std::max<int32_t>(1, _groups[kTaskGroup].min.load() + _groups[kIoGroup].min.load());
}

int32_t ThreadPoolAsio::TotalMax() const {
   return _groups[kTaskGroup].max.load() + _groups[kIoGroup].max.load();
}

ThreadPoolAsio* ThreadPoolAsio::GetCurrentPool() {
   TlsInfo* info = _currentTlsInfo;
   if (info == nullptr) {
      throw WrongThreadException();
   }
   FUNDIX_ASSERT(!info->pool.IsNull());
   return info->pool.Get();
}

bool ThreadPoolAsio::IsCurrentThreadEnlisted() { return _currentTlsInfo != nullptr; }

std::string ThreadPoolAsio::ToString() const {
   return Format3("ThreadPool[idle:%1, busy_io:%2, busy_long:%3]", _idle.load(),
                  _groups[kIoGroup].busy.load(), _groups[kTaskGroup].busy.load());
}

void ThreadPoolAsio::CollectStats(PerfCounter::LwStatsBuilder& builder) {
   builder.PushScope("ThreadPool/Fundix");
   builder.Accumulate("IOThreads", _groups[kIoGroup].busy.load());
   builder.Accumulate("WorkerThreads", _groups[kTaskGroup].busy.load());
   builder.Accumulate("RunningThreads", _running.load());
   builder.Accumulate("IdleThreads", _idle.load());
   builder.Accumulate("MinIOThreads", _groups[kIoGroup].min.load());
   builder.Accumulate("MaxIOThreads", _groups[kIoGroup].max.load());
   builder.Accumulate("MinWorkerThreads", _groups[kTaskGroup].min.load());
   builder.Accumulate("MaxWorkerThreads", _groups[kTaskGroup].max.load());
   builder.PopScope();
}

void ThreadPoolAsio::GetConfig(ThreadInfo& info) {
   Locker lock(this);
   GetLimits(info);
}

void ThreadPoolAsio::GetLimits(ThreadInfo& info) const {
   info.taskMin = _groups[kTaskGroup].min;
   info.taskMax = _groups[kTaskGroup].max;
   info.ioMin = _groups[kIoGroup].min;
   info.ioMax = _groups[kIoGroup].max;
}

void ThreadPoolAsio::SetConfig(const ThreadInfo& info) {
   Locker lock(this);
   ThreadInfo stored;
   GetLimits(stored);
   const ThreadInfo corrected = CorrectThreadPoolConfig(_configView.Get(), stored, info);
   _groups[kTaskGroup].min = corrected.taskMin;
   _groups[kTaskGroup].max = corrected.taskMax;
   _groups[kIoGroup].min = corrected.ioMin;
   _groups[kIoGroup].max = corrected.ioMax;
   Service::Log4(_logger.Get(), Service::Level::Verbose,
                 "[SetConfig] Thread info: IoMin: %1, IoMax: %2, TaskMin: %3, TaskMax: %4",
                 _groups[kIoGroup].min.load(), _groups[kIoGroup].max.load(),
                 _groups[kTaskGroup].min.load(), _groups[kTaskGroup].max.load());
}

void ThreadPoolAsio::EnlistThread() {
   TlsInfo* info = _currentTlsInfo;
   if (info != nullptr) {
      FUNDIX_ASSERT(this == info->pool.Get());
      info->count++;
      return;
   }
   Ref<TlsInfo> made(new TlsInfo(this));
   tlsInfoKey->Set(made.Get());
   _currentTlsInfo = made.Get();
   _threadControl->OnThreadEnlisted();
   Service::LogTextIfEnabled(_logger.Get(), Service::Level::Info, "Thread enlisted");
}

void ThreadPoolAsio::DelistThread() {
   TlsInfo* info = _currentTlsInfo;
   FUNDIX_ASSERT(info != nullptr);
   FUNDIX_ASSERT(this == info->pool.Get());
   if (--info->count != 0) {
      return;
   }
   Service::LogTextIfEnabled(_logger.Get(), Service::Level::Info, "Thread delisted");
   // The record may hold the last reference to this pool.
   Ref<ThreadControl> threadControl = _threadControl;
   _currentTlsInfo = nullptr;
   tlsInfoKey->Set(nullptr);
   threadControl->OnThreadDelisted();
}

void ThreadPoolAsio::StartWorkerThread(bool countRunning) {
   if (countRunning) {
      _running++;
   }
   _idle++;
   Ref<ThreadPoolAsio> self(this);
   Ref<Thread> thread;
   try {
      _threadControl->StartThread(WorkFunctor([self] { self->WorkerMain(); }), _stackSizeKb,
                                  thread);
   } catch (...) {
      _idle--;
      _running--;
      throw;
   }
}

void ThreadPoolAsio::WorkerMain() {
   try {
      WorkerLoop();
   } catch (...) {
      EndOnEscapedException("Worker", std::current_exception());
   }
}

void ThreadPoolAsio::WorkerLoop() {
   EnlistThread();
   TlsInfo* info = _currentTlsInfo;
   info->worker = true;
   info->exitRequested = false;
   _threadControl->SetThreadName(_threadNamePrefix + "worker");
   _parking.Enter();
   for (;;) {
      if (IsShuttingDown()) {
         break;
      }
      info->working = false;
      Ssl::ClearErrorQueue();
      boost::system::error_code error;
      // A handler that is ready runs at once. Otherwise the worker parks
      // when enough others wait in the service, and sleeps in the service
      // when not. (What a finished handler left queued without a wake-up
      // is ready here, so no parked worker leaves it behind.)
      if (_service.poll_one(error) == 0 && !error && !_parking.Park()) {
         _service.run_one(error);
      }
      if (error) {
         throw boost::system::system_error(error);
      }
      if (info->exitRequested) {
         break;
      }
   }
   info->worker = false;
   _parking.Leave();
   _running--;
   _idle--;
   NotifyThreadEnded();
   DelistThread();
}

bool ThreadPoolAsio::RunWorker() {
   // Delisting may drop the last reference the caller relied on.
   Ref<ThreadPoolAsio> self(this);
   _running++;
   _idle++;
   WorkerLoop();
   return !IsShuttingDown();
}

void ThreadPoolAsio::NotifyThreadEnded() {
   Locker lock(this);
   _threadsEnded->Broadcast();
}

void ThreadPoolAsio::CreateDedicatedThread(const WorkFunctor& function, const std::string& name,
                                           Ref<Thread>& thread) {
   Ref<ThreadPoolAsio> self(this);
   WorkFunctor body([self, function = WorkFunctor(function), name]() mutable {
      try {
         self->DedicatedThreadMain(function, name);
      } catch (...) {
         EndOnEscapedException("Dedicated thread", std::current_exception());
      }
   });
   _threadControl->StartThread(body, _stackSizeKb, thread);
}

void ThreadPoolAsio::DedicatedThreadMain(WorkFunctor& function, const std::string& name) {
   EnlistThread();
   _threadControl->SetThreadName(name);
   WorkFunctor work = std::move(function);
   work.Invoke();
   DelistThread();
}

}  // namespace Fundix::System
