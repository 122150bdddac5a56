// Traced scopes: once the stack tracer is switched on, a StackTracer made at
// the start of a scope logs "Enter" and, when the scope ends, "Exit" with
// the time spent, indented per thread by nesting depth.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "fundix/main/lockableImpl.h"
#include "fundix/main/logger.h"

namespace Fundix::Service {

class StackTracer {
public:
   // Before InitStackTracer the tracer does nothing beyond one clock read,
   // also when it ends.
   explicit StackTracer(const char* name);
   virtual ~StackTracer();
   StackTracer(const StackTracer&) = delete;
   StackTracer& operator=(const StackTracer&) = delete;

   // "[<thread>]<indent>Enter <name>" at info.
   virtual void Enter(Logger* logger, const std::string& indent);
   // "[<thread>]<indent>Exit <name> (<ms> ms)" at info.
   virtual void Exit(Logger* logger, const std::string& indent);

private:
   long _thread;
   int64_t _start;
   std::string _name;
};

// Keeps each thread's indent; every traced line is written under its lock,
// so lines of different threads never interleave.
class StackTraceManager : public System::LockableObjectImpl {
public:
   StackTraceManager();

   void Enter(StackTracer* tracer);
   void Exit(StackTracer* tracer);

private:
   std::map<long, std::string> _indents;
   Ref<Logger> _logger;
};

// Creates the process's manager (logger "StackTracer", a child of the
// default logger) on the first call; later calls do nothing.
void InitStackTracer();

}  // namespace Fundix::Service
