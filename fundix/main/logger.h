// Named loggers and log records. Every component writes its log through a
// logger; a record is built on the calling thread between Begin and End and
// reaches the writers of the logger's output in one piece. Loggers form a
// tree: a child inherits its parent's mask and shares its output.
//
// A level mask has the log level in its low half (the ordinary writers) and
// the memory level in its high half (the in-memory writer). Test IsEnabled
// before formatting anything: a disabled record then costs nothing more.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "fundix/main/logLevel.h"
#include "fundix/main/logOutput.h"
#include "fundix/main/printFormatter.h"
#include "fundix/main/writer.h"
#include "public/fundix/common.h"

namespace Fundix::Service {

class LogManager;

class Logger : public virtual Writer {
public:
   static constexpr uint32_t kRootMask = 0x3F001F;  // log info, memory verbose

   // Writer: appends to the current record (as Write of a text); Close of a
   // root logger closes its output; Flush does nothing.
   using Writer::Write;
   virtual const std::string& GetName() const = 0;
   // A new child logger, also for a name already in use. Mask 0 inherits the
   // parent's mask; a non-zero low half replaces the low half, a mask above
   // 0xFFFF replaces the high half. A registered parent registers the child.
   virtual void GetLogger(const std::string& name, Ref<Logger>& out) = 0;
   virtual void GetLogger(const std::string& name, uint32_t mask, Ref<Logger>& out) = 0;
   // Opens a record at one level bit.
   virtual void Begin(uint32_t level) = 0;
   // Appends to the record; every newline is continued with "\n--> " and
   // every other control character but the tab is written as "\x" and two
   // hexadecimal digits.
   virtual void Write(const std::string& text) = 0;
   virtual void Write(const char* text) = 0;
   // No reference is added.
   virtual LogOutput* GetOutput() const = 0;
   virtual void End() = 0;
   virtual void RecordTrace(uintptr_t address) = 0;
   // The log section header, then the output's trace history newest first.
   virtual void DumpTraceHistory(Writer* writer) = 0;
   // The log section header, then every trace slot in storage order.
   virtual void DumpEipHistory(Writer* writer) = 0;

   bool IsEnabled(uint32_t level) const {
      return (((level << 16) + level) & _levelMask.load(std::memory_order_relaxed)) != 0;
   }
   uint32_t GetLevelMask() const { return _levelMask.load(std::memory_order_relaxed); }
   void SetLevelMask(uint32_t mask) { _levelMask.store(mask, std::memory_order_relaxed); }

   // Set the low (log) or high (memory) half to a level name's cumulative
   // mask; false, nothing changed, for an unknown name.
   bool SetLevelByName(const std::string& name);
   bool SetMemoryLevelByName(const std::string& name);
   std::string GetLevelName() const;
   std::string GetMemoryLevelName() const;

protected:
   // Read by logging threads without a lock while the manager changes it.
   std::atomic<uint32_t> _levelMask{kRootMask};
};

// A root logger over a new output with these writers and a trace history of
// 1024 entries, registered with manager when one is given (narrowed to the
// runtime's own manager: TypeMismatchException for another class).
void CreateRootLogger(const LogWriterMap& writers, const std::string& name, LogManager* manager,
                      Ref<Logger>& out);
// A root logger with the one writer, wrapped with mask 127 and "continue".
void CreateLogger(Writer* writer, const std::string& writerName, const std::string& loggerName,
                  LogManager* manager, Ref<Logger>& out);

// The process's logger "Default", made during static initialisation. Its
// only writer at first is the 64 KiB in-memory log "memory".
Logger* GetDefaultLogger();

// One record. None of these throws, and each does nothing for a null logger
// or a level the logger does not have.
void LogText(Logger* logger, uint32_t level, const char* text);
inline void LogTextIfEnabled(Logger* logger, uint32_t level, const char* text) {
   if (logger != nullptr && logger->IsEnabled(level)) {
      LogText(logger, level, text);
   }
}
void Log1(Logger* logger, uint32_t level, const char* format, const FormatValue& a1);
void Log2(Logger* logger, uint32_t level, const char* format, const FormatValue& a1,
          const FormatValue& a2);
void Log3(Logger* logger, uint32_t level, const char* format, const FormatValue& a1,
          const FormatValue& a2, const FormatValue& a3);
void Log4(Logger* logger, uint32_t level, const char* format, const FormatValue& a1,
          const FormatValue& a2, const FormatValue& a3, const FormatValue& a4);
void Log5(Logger* logger, uint32_t level, const char* format, const FormatValue& a1,
          const FormatValue& a2, const FormatValue& a3, const FormatValue& a4,
          const FormatValue& a5);
void Log6(Logger* logger, uint32_t level, const char* format, const FormatValue& a1,
          const FormatValue& a2, const FormatValue& a3, const FormatValue& a4,
          const FormatValue& a5, const FormatValue& a6);
void Log7(Logger* logger, uint32_t level, const char* format, const FormatValue& a1,
          const FormatValue& a2, const FormatValue& a3, const FormatValue& a4,
          const FormatValue& a5, const FormatValue& a6, const FormatValue& a7);
void Log8(Logger* logger, uint32_t level, const char* format, const FormatValue& a1,
          const FormatValue& a2, const FormatValue& a3, const FormatValue& a4,
          const FormatValue& a5, const FormatValue& a6, const FormatValue& a7,
          const FormatValue& a8);
void Log9(Logger* logger, uint32_t level, const char* format, const FormatValue& a1,
          const FormatValue& a2, const FormatValue& a3, const FormatValue& a4,
          const FormatValue& a5, const FormatValue& a6, const FormatValue& a7,
          const FormatValue& a8, const FormatValue& a9);

// On panic and unhandled-exception paths: a record with the section header
// and message, and the in-memory log copied to the ordinary writers when it
// holds levels they did not get.
void LogThenDumpMemoryLog(Logger* logger, uint32_t level, const std::string& message);
// "--> XXX: LogInternal Fault <text>" into the in-memory log only.
void LogInternalFault(Logger* logger, const char* text);

// The calling thread's log context, shown in every line header. An empty
// value removes the key. Each returns the previous value ("" when none).
std::string SetLogContext(const std::string& key, const std::string& value);
std::string GetLogContext(const std::string& key);
void GetLogContext(std::map<std::string, std::string>& out);

// Records that fit one chunk go out under the output's shared lock.
void SetLogFastPath(bool enabled);
bool GetLogFastPath();

}  // namespace Fundix::Service
