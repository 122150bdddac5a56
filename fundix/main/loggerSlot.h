// A process-wide logger: a component's own logger (the check tool's
// "Trevalo", the server's module loggers, the mutex checker's "QorMutex"),
// set during start-up and read by any thread without a lock.
//
//    Fundix::Service::LoggerSlot gLogger;   // constant-initialised
//    gLogger.Set(made);                    // start-up
//    Log1(gLogger.GetOrDefault(), ...);    // any thread, any time
//
// Every logger a slot was given is kept until the process ends: a pointer a
// reader took before the slot was set again never dangles. The slot itself
// has no destructor to run, so it may live at namespace scope.
#pragma once

#include <atomic>

#include "fundix/main/logger.h"

namespace Fundix::Service {

class LoggerSlot {
public:
   constexpr LoggerSlot() = default;
   LoggerSlot(const LoggerSlot&) = delete;
   LoggerSlot& operator=(const LoggerSlot&) = delete;

   // Installs the logger (null empties the slot); the logger is kept for
   // the rest of the process.
   void Set(const Ref<Logger>& logger);
   // The logger, or null before one was set. Borrowed: it lives as long as
   // the process.
   Logger* Get() const { return _logger.load(std::memory_order_acquire); }
   // The logger, or the default logger before one was set, so that lines
   // logged early in start-up are kept.
   Logger* GetOrDefault() const;

private:
   std::atomic<Logger*> _logger{nullptr};
};

}  // namespace Fundix::Service
