// What a child-process command does whatever the operating system: the
// description of the program, the state fields every operation checks, the
// last-error text, the statistics, one lock per stream and the reading and
// writing front ends. An implementation supplies process creation, waiting,
// killing and the raw pipe transfers through the hooks below.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "fundix/main/lockableImpl.h"
#include "fundix/system/nativeMutex.h"
#include "fundix/system/sysCommand.h"

namespace Fundix::System {

class SysCommandBase : public SysCommand, public LockableObjectImpl {
public:
   SysCommandBase();
   ~SysCommandBase() override;

   void SetCommand(const std::string& command) override;
   void SetCommandLine(const std::string& line) override;
   std::string GetCommand() override;
   void SetArguments(const std::vector<std::string>& arguments) override;
   std::vector<std::string> GetArguments() override;
   void SetEnvironment(const std::vector<std::string>& environment) override;
   std::vector<std::string> GetEnvironment() override;
   void SetWorkingDirectory(const std::string& directory) override;
   std::string GetWorkingDirectory() override;

   bool Write(const std::string& data) override;
   std::string Read(int32_t streamType, int32_t size, bool fill) override;
   std::string ReadLine(int32_t streamType) override;
   void CloseStream(int32_t streamType) override;
   bool IsEof(int32_t streamType) override;
   bool IsFinished() override;
   bool GetExitCode(int32_t& code) override;
   bool Kill() override;
   std::string GetLastError() override;
   void StopReaper() override;

   // One line: the statistics, the states and the last error.
   std::string ToString() const override;

   int32_t GetProcState() const { return _procState.load(); }
   // Stores state when expected is -1 or the current state; false (and
   // nothing changed) otherwise.
   bool SetProcState(int32_t expected, int32_t state);

protected:
   // One raw read from the type's pipe; false with the reason kept. At the
   // end of the stream it sets the type's end-of-stream flag and returns
   // false with count 0.
   virtual bool ReadInt(int32_t streamType, char* buffer, int32_t size, int32_t& count) = 0;
   // Forgets and closes the type's pipe.
   virtual void DoCloseStream(int32_t streamType) = 0;
   // Writes all bytes to the input pipe.
   virtual bool DoWrite(const std::string& data) = 0;
   // Kills the running child and waits for its end; the object lock is held.
   virtual bool DoKill() = 0;
   virtual void DoStopReaper() = 0;
   // The limit of the command text.
   virtual int32_t GetMaxCommandLength() const = 0;

   // Types 1..3 only (InvalidArgumentException "Invalid argument").
   void SetEof(int32_t streamType, bool eof);
   // The lock of a stream type: 0 stdin, 1 stdout, 2 stderr or stdout with
   // merge, 3 stdout with merge; InvalidArgumentException otherwise.
   LockableObject* StreamLock(int32_t streamType);
   void SetLastError(const std::string& text);
   // The last error without the object lock (GetLastError takes it).
   std::string LastErrorText() const;

   // Guarded by the object lock.
   std::string _command;
   std::vector<std::string> _environment;
   std::vector<std::string> _arguments;
   std::string _workingDirectory = ".";
   int32_t _exitCode = 1;

   // Read by the stream operations, which do not take the object lock.
   std::atomic<bool> _mergeStderr{false};
   std::atomic<int32_t> _invokeCalled{SC_INVK_NONE};
   std::atomic<bool> _eof[2] = {false, false};
   std::atomic<uint16_t> _timesRun{0};
   std::atomic<uint16_t> _ioxs{0};
   std::atomic<uint16_t> _cantSignal{0};
   std::atomic<int64_t> _bytesRX{0};
   std::atomic<int64_t> _bytesTX{0};

private:
   // 0 for the output and the merged pipe, 1 for a separate error pipe.
   int EofIndex(int32_t streamType) const;

   // Written by the readers and the writer without the object lock, so it
   // has a lock of its own (taken last, for a copy or an assignment only).
   mutable NativeMutex _lastErrorMutex;
   std::string _lastError = "n/a";

   std::atomic<int32_t> _procState{SC_IDLE};
   Ref<LockableObject> _stdinLock;
   Ref<LockableObject> _stdoutLock;
   Ref<LockableObject> _stderrLock;
};

}  // namespace Fundix::System
