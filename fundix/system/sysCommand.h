// A child-process command: one external program run as a child with pipes
// to its standard input, output and error. The system factory makes them
// (CreateSysCommand). One object runs its program at most once.
//
// Most operations report a failure by returning false (or an empty text)
// and keep the reason for GetLastError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fundix/main/lockable.h"
#include "public/fundix/common.h"
#include "public/fundix/functor.h"

namespace Fundix {
class Exception;
}

namespace Fundix::System {

class Stream;

// Process states.
enum : int32_t {
   SC_ERROR = 0,    // the object is unusable
   SC_IDLE = 1,     // no child running, or its end already collected
   SC_RUNNING = 2,  // a child was started and its end not yet collected
};

// Invoke states; an object never goes back to SC_INVK_NONE.
enum : int32_t {
   SC_INVK_NONE = 0,
   SC_INVK_CALLED = 1,  // a child was started by an invoke
   SC_INVK_ASYNC = 2,   // ... by AsyncInvoke with a finite time-out
};

// The stream types that select a pipe: 0 the child's standard input, 1 its
// standard output, 2 its standard error (the output pipe when standard
// error is merged), 3 its standard output (with merge, the combined one).

class SysCommand : public virtual LockableObject {
public:
   // Called once at the end of an AsyncInvoke: the command, and the failure
   // (null when the child ended; TimeoutException at the time-out; the
   // start's failure).
   using CompletionFunctor = Functor<void, SysCommand*, Exception*>;

   // InvalidArgumentException "Invalid argument" for a text of the maximum
   // command length or more (the command stays as it was).
   virtual void SetCommand(const std::string& command) = 0;
   // The first word becomes the command, the others the arguments.
   virtual void SetCommandLine(const std::string& line) = 0;
   virtual std::string GetCommand() = 0;
   virtual void SetArguments(const std::vector<std::string>& arguments) = 0;
   virtual std::vector<std::string> GetArguments() = 0;
   // "NAME=value" entries; an empty list gives the child an empty
   // environment.
   virtual void SetEnvironment(const std::vector<std::string>& environment) = 0;
   virtual std::vector<std::string> GetEnvironment() = 0;
   // "." (the default) is the caller's own.
   virtual void SetWorkingDirectory(const std::string& directory) = 0;
   virtual std::string GetWorkingDirectory() = 0;

   // Starts the child; mergeStderr sends its standard error into the output
   // pipe.
   virtual bool Invoke(bool mergeStderr) = 0;
   // Waits for the child's end, in microseconds (InfiniteTimeDuration: no
   // limit); true when it ended, its exit code then valid.
   virtual bool WaitForExit(int64_t timeoutUs) = 0;
   // Starts the child; completion is called once, on a pool thread, at its
   // end, at the time-out or after a failed start.
   virtual bool AsyncInvoke(bool mergeStderr, int64_t timeoutUs,
                            const CompletionFunctor& completion) = 0;

   // Writes all of data to the child's standard input.
   virtual bool Write(const std::string& data) = 0;
   // Reads up to size bytes of a stream type; with fill until size bytes,
   // the end of the stream or a failed read. Bytes after a NUL are dropped.
   virtual std::string Read(int32_t streamType, int32_t size, bool fill) = 0;
   // One line with its line feed (without one at the end of the stream).
   virtual std::string ReadLine(int32_t streamType) = 0;
   // Forgets and closes the pipe of a stream type (0..3).
   virtual void CloseStream(int32_t streamType) = 0;
   // Whether the end of a stream type (1..3) was seen.
   virtual bool IsEof(int32_t streamType) = 0;
   virtual bool IsFinished() = 0;
   // The exit code of the collected child.
   virtual bool GetExitCode(int32_t& code) = 0;
   // Kills the child's process group and waits for its end.
   virtual bool Kill() = 0;
   virtual std::string GetLastError() = 0;
   // Stops the process-wide child reaper.
   virtual void StopReaper() = 0;
   // The stream object of an output pipe (1..3) / of the input pipe.
   virtual void GetStream(int32_t streamType, Ref<Stream>& out) = 0;
   virtual void GetInputStream(Ref<Stream>& out) = 0;
};

}  // namespace Fundix::System
