// The shared end of a logger tree: named log writers, each a plain Writer
// with a level mask and a failure action, and the output that dispatches
// whole records to them under its recursive reader-writer lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "fundix/main/writer.h"
#include "public/fundix/common.h"

namespace Fundix::Service {

class TraceHistory;

class LogWriter : public virtual Object {
public:
   // Writes through when IsEnabled(levelBits); a failure of the wrapped
   // writer is handled by the failure action.
   virtual void Write(uint32_t levelBits, const char* data, int32_t length) = 0;
   virtual void Close() = 0;
   virtual uint32_t GetLevelMask() { return 0x7F007F; }
   virtual void GetWriter(Ref<Writer>& out) = 0;
   virtual bool IsEnabled(uint32_t levelBits) = 0;
   // Recursive per thread; the output holds it around every Write.
   virtual void Lock() = 0;
   virtual void Unlock() = 0;
};

using LogWriterMap = std::map<std::string, Ref<LogWriter>>;

class LogOutput : public virtual Object {
public:
   // To every enabled writer, in name order; the caller holds the write
   // lock. Nothing when length < 1.
   virtual void Write(uint32_t levelBits, const char* data, int32_t length) = 0;
   // The same under the shared lock, taken and released here.
   virtual void WriteShared(uint32_t levelBits, const char* data, int32_t length) = 0;
   // Closes every writer (failures swallowed) and forgets them.
   virtual void Close() = 0;
   // No reference is added.
   virtual TraceHistory* GetTraceHistory() = 0;
   // AlreadyExistsException when the name is taken.
   virtual void AddWriter(const std::string& name, LogWriter* writer) = 0;
   // False (out untouched) when there is no such writer.
   virtual bool RemoveWriter(const std::string& name, Ref<LogWriter>& out) = 0;
   // Recursive per thread; a thread that holds the shared lock gets it at
   // once.
   virtual void RecursiveWriteLock() = 0;
   virtual void WriteUnlock() = 0;
};

// Holds an output's recursive write lock for a scope, including the
// unwinding of an exception; a failed release is swallowed, as logging
// never throws to its caller.
class LogOutputWriteLock {
public:
   explicit LogOutputWriteLock(LogOutput* output) : _output(output) {
      _output->RecursiveWriteLock();
   }
   ~LogOutputWriteLock() {
      try {
         _output->WriteUnlock();
      } catch (...) {
      }
   }
   LogOutputWriteLock(const LogOutputWriteLock&) = delete;
   LogOutputWriteLock& operator=(const LogOutputWriteLock&) = delete;

private:
   LogOutput* _output;
};

// A log writer for the ordinary destinations (console, file, syslog): the
// level name's cumulative mask in the low half. The failure action is
// "continue", "break" or "abort"; another text throws
// InvalidArgumentException "Bad failure action string", an unknown level
// name "Bad log level in configuration.".
void CreateLogWriter(const std::string& levelName, Writer* writer,
                     const std::string& failureAction, Ref<LogWriter>& out);
// The same for the in-memory log: the mask in the high half.
void CreateMemoryLogWriter(const std::string& levelName, Writer* writer,
                           const std::string& failureAction, Ref<LogWriter>& out);

}  // namespace Fundix::Service
