#include "fundix/system/sysCommandBase.h"

#include <cstdio>
#include <typeinfo>

#include "fundix/main/exception.h"
#include "fundix/main/printFormatter.h"
#include "fundix/system/commandLine.h"

namespace Fundix::System {

namespace {

const char* InvokeStateName(int32_t state) {
   switch (state) {
      case SC_INVK_NONE:
         return "SC_INVK_NONE";
      case SC_INVK_CALLED:
         return "SC_INVK_CALLED";
      case SC_INVK_ASYNC:
         return "SC_INVK_ASYNC";
      default:
         return nullptr;
   }
}

const char* ProcStateName(int32_t state) {
   switch (state) {
      case SC_IDLE:
         return "SC_IDLE";
      case SC_RUNNING:
         return "SC_RUNNING";
      default:
         return nullptr;
   }
}

std::string NameOrNumber(const char* name, int32_t value) {
   return name != nullptr ? std::string(name) : std::to_string(value);
}

}  // namespace

SysCommandBase::SysCommandBase()
    : _stdinLock(new LockableObjectImpl()),
      _stdoutLock(new LockableObjectImpl()),
      _stderrLock(new LockableObjectImpl()) {}

SysCommandBase::~SysCommandBase() = default;

void SysCommandBase::SetCommand(const std::string& command) {
   Locker lock(this);
   int32_t limit = GetMaxCommandLength();
   if (command.size() >= static_cast<size_t>(limit)) {
      SetLastError(Format1("command must be less than %1 characters", limit));
      throw InvalidArgumentException();
   }
   _command = command;
}

void SysCommandBase::SetCommandLine(const std::string& line) {
   std::vector<std::string> words;
   SplitCommandLine(line, words);
   std::string command;
   if (!words.empty()) {
      command = words.front();
      words.erase(words.begin());
   }
   SetCommand(command);
   SetArguments(words);
}

std::string SysCommandBase::GetCommand() {
   Locker lock(this);
   return _command;
}

void SysCommandBase::SetArguments(const std::vector<std::string>& arguments) {
   Locker lock(this);
   _arguments = arguments;
}

std::vector<std::string> SysCommandBase::GetArguments() {
   Locker lock(this);
   return _arguments;
}

void SysCommandBase::SetEnvironment(const std::vector<std::string>& environment) {
   Locker lock(this);
   _environment = environment;
}

std::vector<std::string> SysCommandBase::GetEnvironment() {
   Locker lock(this);
   return _environment;
}

void SysCommandBase::SetWorkingDirectory(const std::string& directory) {
   Locker lock(this);
   _workingDirectory = directory;
}

std::string SysCommandBase::GetWorkingDirectory() {
   Locker lock(this);
   return _workingDirectory;
}

bool SysCommandBase::Write(const std::string& data) {
   if (GetProcState() != SC_RUNNING) {
      SetLastError("Write() can't be called unless Invoke() returned true");
      return false;
   }
   Locker lock(StreamLock(0));
   return DoWrite(data);
}

std::string SysCommandBase::Read(int32_t streamType, int32_t size, bool fill) {
   if (streamType < 1 || streamType > 3) {
      SetLastError("invalid argument stream");
      return std::string();
   }
   if (size <= 0) {
      SetLastError("invalid argument bufsize");
      return std::string();
   }
   Locker lock(StreamLock(streamType));
   // One buffer, read into directly; the text ends at the first NUL.
   std::string result(static_cast<size_t>(size), '\0');
   int32_t total = 0;
   int index = EofIndex(streamType);
   bool ok = true;
   do {
      if (_eof[index].load()) {
         break;
      }
      int32_t count = 0;
      ok = ReadInt(streamType, result.data() + total, size - total, count);
      total += count;
   } while (fill && ok && size - total > 0);
   result.resize(static_cast<size_t>(total));
   size_t nul = result.find('\0');
   if (nul != std::string::npos) {
      result.resize(nul);
   }
   return result;
}

std::string SysCommandBase::ReadLine(int32_t streamType) {
   if (streamType < 1 || streamType > 3) {
      SetLastError("Invalid argument");
      return std::string();
   }
   Locker lock(StreamLock(streamType));
   int index = EofIndex(streamType);
   std::string line;
   while (!_eof[index].load()) {
      char byte = 0;
      int32_t count = 0;
      if (!ReadInt(streamType, &byte, 1, count)) {
         break;
      }
      if (count == 1 && byte != '\0') {
         line += byte;
      }
      if (count == 1 && byte == '\n') {
         break;
      }
   }
   return line;
}

void SysCommandBase::CloseStream(int32_t streamType) {
   if (streamType < 0 || streamType > 3) {
      SetLastError("invalid argument stream");
      throw InvalidArgumentException();
   }
   DoCloseStream(streamType);
}

bool SysCommandBase::IsEof(int32_t streamType) {
   Locker lock(this);
   if (streamType < 1 || streamType > 3) {
      throw InvalidArgumentException();
   }
   return _eof[EofIndex(streamType)].load();
}

bool SysCommandBase::IsFinished() {
   Locker lock(this);
   return GetProcState() != SC_RUNNING;
}

bool SysCommandBase::GetExitCode(int32_t& code) {
   Locker lock(this);
   if (GetProcState() != SC_IDLE) {
      SetLastError("Child process currently executing, call WaitForExit() instead");
      return false;
   }
   if (_invokeCalled.load() == SC_INVK_NONE) {
      SetLastError("Call Invoke() first");
      return false;
   }
   code = _exitCode;
   return true;
}

bool SysCommandBase::Kill() {
   Locker lock(this);
   if (GetProcState() == SC_RUNNING) {
      return DoKill();
   }
   SetLastError("Kill() can't be called unless Invoke returned true");
   return false;
}

std::string SysCommandBase::GetLastError() {
   Locker lock(this);
   return LastErrorText();
}

void SysCommandBase::StopReaper() {
   Locker lock(this);
   DoStopReaper();
}

std::string SysCommandBase::ToString() const {
   char address[32];
   std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
   std::string lastError = LastErrorText();
   auto flag = [](const std::atomic<bool>& value) { return value.load() ? "true" : "false"; };
   int32_t invokeCalled = _invokeCalled.load();
   int32_t procState = _procState.load();
   return std::string("OBJ: ") + typeid(this).name() + " @" + address + " { _eof[0](" +
          flag(_eof[0]) + "), _eof[1](" + flag(_eof[1]) + "), _invokeCalled(" +
          NameOrNumber(InvokeStateName(invokeCalled), invokeCalled) + "), _timesRun(" +
          std::to_string(_timesRun.load()) + "), _ioxs(" + std::to_string(_ioxs.load()) +
          "), _cantSignal(" + std::to_string(_cantSignal.load()) + "), _bytesRX(" +
          std::to_string(_bytesRX.load()) + "), _bytesTX(" + std::to_string(_bytesTX.load()) +
          "), _procState(" + NameOrNumber(ProcStateName(procState), procState) + "), _lastError(" +
          lastError + ") }";
}

bool SysCommandBase::SetProcState(int32_t expected, int32_t state) {
   if (expected == -1) {
      _procState.store(state);
      return true;
   }
   return _procState.compare_exchange_strong(expected, state);
}

void SysCommandBase::SetEof(int32_t streamType, bool eof) {
   if (streamType < 1 || streamType > 3) {
      throw InvalidArgumentException();
   }
   _eof[EofIndex(streamType)].store(eof);
}

LockableObject* SysCommandBase::StreamLock(int32_t streamType) {
   bool merged = _mergeStderr.load();
   switch (streamType) {
      case 0:
         return _stdinLock.Get();
      case 1:
         return _stdoutLock.Get();
      case 2:
         return merged ? _stdoutLock.Get() : _stderrLock.Get();
      case 3:
         if (merged) {
            return _stdoutLock.Get();
         }
         throw InvalidArgumentException();
      default:
         throw InvalidArgumentException();
   }
}

void SysCommandBase::SetLastError(const std::string& text) {
   NativeLocker lock(_lastErrorMutex);
   _lastError = text;
}

std::string SysCommandBase::LastErrorText() const {
   NativeLocker lock(_lastErrorMutex);
   return _lastError;
}

int SysCommandBase::EofIndex(int32_t streamType) const {
   return streamType == 2 && !_mergeStderr.load() ? 1 : 0;
}

}  // namespace Fundix::System
