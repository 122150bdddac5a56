#include "fundix/system/panic.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#include "fundix/main/exception.h"
#include "fundix/main/logger.h"
#include "fundix/system/processExit.h"
#include "fundix/system/systemFactory.h"
#include "lib/misc/hostinfo.h"

namespace Fundix {

namespace {

// Seconds a panic child may take to write its log. It is forked with the
// raw system call from a process whose other threads may hold locks it
// needs; should it hang on one, the alarm ends it instead of leaving it
// behind for good.
constexpr unsigned kPanicLogSeconds = 60;

// Set by the first panic of the process (also inherited by its panic
// child): a panic while panicking must not start the whole path again.
std::atomic<bool> g_panicking{false};

void WriteStandardError(const std::string& text) {
   const char* data = text.data();
   size_t left = text.size();
   while (left > 0) {
      ssize_t written = ::write(STDERR_FILENO, data, left);
      if (written <= 0) {
         return;
      }
      data += written;
      left -= static_cast<size_t>(written);
   }
}

std::string BacktraceText() {
   try {
      Ref<System::Backtrace> backtrace;
      System::GetSystemFactory()->CreateBacktrace(backtrace);
      return backtrace->ToString();
   } catch (...) {
      return "<no backtrace>\n";
   }
}

[[noreturn]] void FlushAndAbort() {
   std::fflush(nullptr);
   std::abort();
}

// A second panic, in this process or its panic child: standard error only.
[[noreturn]] void PanicAgain(const std::string& text) {
   WriteStandardError(text);
   std::abort();
}

// Takes "memory" out of the default logger's output; null when it is not
// there or the logger cannot be reached.
Ref<Service::LogWriter> DetachMemoryWriter() {
   Ref<Service::LogWriter> memory;
   try {
      Service::GetDefaultLogger()->GetOutput()->RemoveWriter("memory", memory);
   } catch (...) {
   }
   return memory;
}

// The end of a panic child: every writer closed and gone, then out.
[[noreturn]] void CloseLogAndExit() {
   try {
      Service::GetDefaultLogger()->GetOutput()->Close();
   } catch (...) {
   }
   _exit(-1);
}

}  // namespace

void ReattachMemoryWriter(Service::LogWriter* memory, uint32_t level,
                          const std::string& message) {
   if (memory == nullptr) {
      return;
   }
   try {
      Service::Logger* logger = Service::GetDefaultLogger();
      Service::LogOutput* output = logger->GetOutput();
      output->RecursiveWriteLock();
      try {
         output->AddWriter("memory", memory);
      } catch (...) {
      }
      output->WriteUnlock();
      Service::LogThenDumpMemoryLog(logger, level, message);
   } catch (...) {
   }
}

void LogPanic(const char* message, Service::LogWriter* memory) {
   try {
      Ref<System::Backtrace> backtrace;
      System::GetSystemFactory()->CreateBacktrace(backtrace);
      Service::Logger* logger = Service::GetDefaultLogger();
      Service::Log2(logger, Service::Level::Panic, "\n\nPanic: %1\nBacktrace:\n%2", message,
                    backtrace);
   } catch (...) {
   }
   ReattachMemoryWriter(memory, Service::Level::Panic, message);
}

namespace {

// The path both panics share. header is the first text on standard error;
// exception, when there is one, supplies its own backtrace and log record.
[[noreturn]] void PanicAndAbort(const std::string& header, const char* message,
                                const Throwable* exception) {
   if (g_panicking.exchange(true)) {
      PanicAgain(header);
   }
   WriteStandardError(header +
                      (exception != nullptr ? exception->GetBacktraceText() : BacktraceText()));
   // Before the fork, so the log child holds no copy of unwritten output.
   std::fflush(nullptr);
   Ref<Service::LogWriter> memory = DetachMemoryWriter();
   if (HostType_OSIsPureKelvo()) {
      LogPanic(message, memory.Get());
      FlushAndAbort();
   }
   if (System::RawFork() == 0) {
      ::alarm(kPanicLogSeconds);
      if (exception == nullptr) {
         LogPanic(message, memory.Get());
      } else {
         exception->Log();
         ReattachMemoryWriter(memory.Get(), Service::Level::Error, message);
      }
      CloseLogAndExit();
   }
   FlushAndAbort();
}

}  // namespace

void Panic(const std::string& message) {
   PanicAndAbort("\n\nPanic: " + message + "\nBacktrace:\n", message.c_str(), nullptr);
}

void PanicWithException(const Throwable& exception) {
   PanicAndAbort(std::string("\n\nException: ") + exception.what() +
                     "\nType: " + typeid(exception).name() + "\nBacktrace:\n",
                 exception.what(), &exception);
}

}  // namespace Fundix
