/*
 * Routes the start and end of each traced scope through one process-wide manager, which picks the
 * calling thread's indent under its lock and calls the tracer back to write the line. Until
 * InitStackTracer has published the manager, tracers read a null pointer and return.
 */
#include "fundix/main/stackTracer.h"

#include <atomic>

#include "fundix/system/clock.h"
#include "fundix/system/threadId.h"

namespace Fundix::Service {

namespace {

// Set once, holding the process's reference, and never cleared: a tracer
// reads it with one atomic load.
std::atomic<StackTraceManager*> g_manager{nullptr};

long CurrentThread() { return static_cast<long>(System::GetCurrentThreadId()); }

}  // namespace

void InitStackTracer() {
   if (g_manager.load(std::memory_order_acquire) != nullptr) {
      return;
   }
   Ref<StackTraceManager> manager = new StackTraceManager();
   StackTraceManager* expected = nullptr;
   // Threads racing through the first call may each build a manager, but only one exchange finds
   // null; a loser's reference drops its own manager.
   if (g_manager.compare_exchange_strong(expected, manager.Get(), std::memory_order_acq_rel)) {
      (void)manager.Detach();  // the process's reference
   }
}

StackTraceManager::StackTraceManager() { GetDefaultLogger()->GetLogger("StackTracer", _logger); }

void StackTraceManager::Enter(StackTracer* tracer) {
   System::Locker lock(this);
   std::string& indent = _indents[CurrentThread()];
   // The indent grows before the Enter line and shrinks after the Exit line, so both lines of a
   // scope stand equally deep.
   indent += ' ';
   tracer->Enter(_logger.Get(), indent);
}

void StackTraceManager::Exit(StackTracer* tracer) {
   System::Locker lock(this);
   std::string& indent = _indents[CurrentThread()];
   tracer->Exit(_logger.Get(), indent);
   // The indent is empty here when the tracer began before the switch and so never added its
   // blank.
   if (!indent.empty()) {
      indent.pop_back();
   }
}

StackTracer::StackTracer(const char* name)
   : _thread(CurrentThread()), _start(System::GetMonotonicTimeMicros()) {
   StackTraceManager* manager = g_manager.load(std::memory_order_acquire);
   if (manager == nullptr) {
      return;
   }
   _name = name != nullptr ? name : "";
   manager->Enter(this);
}

StackTracer::~StackTracer() {
   StackTraceManager* manager = g_manager.load(std::memory_order_acquire);
   if (manager == nullptr) {
      return;
   }
   // An exception leaving a destructor would end the process, so a failed Exit line is dropped.
   try {
      manager->Exit(this);
   } catch (...) {
   }
}

void StackTracer::Enter(Logger* logger, const std::string& indent) {
   Log3(logger, Level::Info, "[%1]%2Enter %3", _thread, indent, _name);
}

void StackTracer::Exit(Logger* logger, const std::string& indent) {
   // Whole milliseconds, rounded down: 1999 microseconds are logged as 1 ms.
   int64_t elapsedMs = (System::GetMonotonicTimeMicros() - _start) / 1000;
   Log4(logger, Level::Info, "[%1]%2Exit %3 (%4 ms)", _thread, indent, _name, elapsedMs);
}

}  // namespace Fundix::Service
