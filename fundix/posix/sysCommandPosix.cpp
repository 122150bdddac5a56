/*
 * Runs a program as a child process, connects pipes to its standard streams and reports how it
 * ended. Invoke and AsyncInvoke go through Spawn, which checks the paths and makes the pipes, and
 * Fork, which starts the child, wraps the parent's pipe ends in streams and registers the command
 * with the reaper. The reaper's OnReap or OnReapFailed stores the result under _condMx, and
 * WaitLocked or CompleteAsync decodes it. Where both are needed, the object lock is taken before
 * _condMx; the reaper callbacks take _condMx alone. _streamsMutex separately guards the stream
 * references.
 */
#include "fundix/posix/sysCommandPosix.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>
#include <typeinfo>
#include <vector>

#include "fundix/asio/fdStream.h"
#include "fundix/main/app.h"
#include "fundix/main/exception.h"
#include "fundix/main/noDestructor.h"
#include "fundix/main/printFormatter.h"
#include "fundix/posix/anonPipeStream.h"
#include "fundix/posix/signalSafeFormat.h"
#include "fundix/system/clock.h"
#include "fundix/system/fileIOException.h"
#include "fundix/system/systemException.h"
#include "fundix/system/systemFactory.h"
#include "lib/file/file.h"
#include "lib/misc/hostinfo.h"
#include "public/fundix/scopeGuard.h"

namespace Fundix::System {

namespace {

// 60 seconds in microseconds. An endless wait is cut into slices of this length, and _reaped is
// looked at again after each one.
constexpr int64_t kInfiniteWaitSlice = 60000000;
// Ten minutes in microseconds, the longest that DoKill waits for the status of the killed child.
constexpr int64_t kKillWait = 600000000;

using Service::Level::Error;
using Service::Level::Info;
using Service::Level::Trivia;
using Service::Level::Warning;

// ---------------------------------------------------------------------------
// The forked child. A threaded process's child may make only
// async-signal-safe calls before execve: no logger, no allocation, no lock
// another thread might have held at the fork. Everything it needs is built
// before the fork.

struct ChildPlan {
   // The pointers borrow memory of the command object and of local arrays in Fork. After the fork
   // the child has its own copy of that memory.
   const char* command;
   char* const* arguments;
   char* const* environment;
   const char* workingDirectory;  // null: stay where the parent is
   // Upper bound for the closing loop in RunChild, used only when close_range fails.
   long openMax;
   int inRead;
   int inWrite;
   int outRead;
   int outWrite;
   int errRead;   // -1 with merge
   int errWrite;  // outWrite with merge
   bool merge;
};

// strerrordesc_np returns a constant, untranslated text, so it needs neither a buffer nor the
// locale. For an unknown number it returns null.
const char* ChildErrorText(int error) {
   const char* text = strerrordesc_np(error);
   return text != nullptr ? text : "Unknown error";
}

// A set-up failure, as a fixed text on the child's standard error.
void ChildReport(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The calls come before descriptor 2 has been replaced, so the text normally goes to the standard
// error inherited from the parent, not into the new pipe. Text beyond 255 bytes is cut.
void ChildReport(const char* format, ...) {
   char text[256];
   va_list args;
   va_start(args, format);
   size_t length = SignalSafeVsnprintf(text, sizeof text, format, args);
   va_end(args);
   ssize_t ignored = ::write(STDERR_FILENO, text, length);
   (void)ignored;
}

// A child end that sits on 0, 1 or 2 moves above them first, so that
// duplicating one end onto its place never overwrites another, and dup2
// never meets a descriptor already in place (which would leave it
// close-on-exec).
int ChildAboveStandard(int descriptor) {
   if (descriptor > STDERR_FILENO) {
      return descriptor;
   }
   // F_DUPFD picks the lowest free descriptor from 3 up. If the parent had only 1 and 2 open, the
   // stdin pipe is {0, 3}; RunChild has closed 3 by now, so the read end moves from 0 to 3, and
   // ChildDup then copies it back onto 0 without close-on-exec.
   int moved = ::fcntl(descriptor, F_DUPFD, STDERR_FILENO + 1);
   if (moved < 0) {
      int error = errno;
      ChildReport("dup2(%d) failed %d %s\n", descriptor, error, ChildErrorText(error));
      _exit(127);
   }
   return moved;
}

// Linux may answer EBUSY while another open is using the target number, so that is retried like an
// interrupted call. Other errors end the child, as it would lack a standard stream.
void ChildDup(int from, int to) {
   while (::dup2(from, to) < 0) {
      int error = errno;
      if (error == EINTR || error == EBUSY) {
         continue;
      }
      ChildReport("dup2(%d) failed %d %s\n", from, error, ChildErrorText(error));
      _exit(127);
   }
}

// Turns the forked copy into the requested program and never returns. The order matters: the pipe
// ends must be on 0, 1 and 2 before everything above is closed, and failures before that point can
// still be reported on the old standard error.
[[noreturn]] void RunChild(const ChildPlan& plan) {
   ::setpgid(0, 0);
   struct sigaction action;
   memset(&action, 0, sizeof action);
   action.sa_handler = SIG_DFL;
   sigemptyset(&action.sa_mask);
   // execve resets caught signals to their default but leaves ignored ones ignored, so without
   // this a SIGPIPE ignored by the parent would stay ignored in the program. SIGKILL and SIGSTOP
   // are skipped because sigaction rejects them.
   for (int signal = 1; signal <= 31; ++signal) {
      if (signal == SIGKILL || signal == SIGSTOP) {
         continue;
      }
      if (::sigaction(signal, &action, nullptr) != 0) {
         int error = errno;
         ChildReport("sigaction(signum=%d) failed %d %s, ignoring\n", signal, error,
                     ChildErrorText(error));
      }
   }
   struct rlimit limit;
   if (::getrlimit(RLIMIT_AS, &limit) == 0) {
      // Limits survive execve, so a soft limit on the parent's address space would also bind the
      // program. Raising it up to the hard limit needs no privilege.
      limit.rlim_cur = limit.rlim_max;
      if (::setrlimit(RLIMIT_AS, &limit) != 0) {
         int error = errno;
         ChildReport("setrlimit failed %d %s, ignoring\n", error, ChildErrorText(error));
      }
   }
   ::close(plan.outRead);
   ::close(plan.inWrite);
   if (!plan.merge) {
      ::close(plan.errRead);
   }
   int outWrite = ChildAboveStandard(plan.outWrite);
   int inRead = ChildAboveStandard(plan.inRead);
   // Uses the already moved descriptor, so with merge stdout and stderr write into the same pipe.
   int errWrite = plan.merge ? outWrite : ChildAboveStandard(plan.errWrite);
   ChildDup(outWrite, STDOUT_FILENO);
   ChildDup(inRead, STDIN_FILENO);
   ChildDup(errWrite, STDERR_FILENO);
   // One call where the kernel has it; the loop can take a long time when
   // the descriptor limit is high.
   if (::close_range(STDERR_FILENO + 1, ~0U, 0) != 0) {
      // Reached when the kernel does not support close_range. Without closing, files that the
      // parent opened without close-on-exec, and the copies made by ChildAboveStandard, would pass
      // into the program.
      for (long descriptor = plan.openMax; descriptor > STDERR_FILENO; --descriptor) {
         ::close(static_cast<int>(descriptor));
      }
   }
   if (plan.workingDirectory != nullptr && ::chdir(plan.workingDirectory) != 0) {
      _exit(127);
   }
   ::execve(plan.command, plan.arguments, plan.environment);
   // execve returns only on failure. The parent learns of it through exit code 127, not through
   // the result of Invoke. _exit skips the exit handlers and stdio buffers copied from the parent.
   _exit(127);
}

// ---------------------------------------------------------------------------
// The hypervisor kernel's user compatibility library.

// The fork-and-execute: program path, argument and environment arrays, a
// directory descriptor to start in (-1: the caller's), the descriptors that
// become the child's 0, 1, 2..., their count, flags, and the child's pid
// out. 0 is success; other statuses convert to an errno value.
using KelvouserForkExecFunction = int (*)(const char* path, char* const arguments[],
                                          char* const environment[], int directory,
                                          const int* descriptors, int count, unsigned flags,
                                          pid_t* pid);
using KelvouserCodeToErrnoFunction = int (*)(int status);

constexpr const char kKelvouserLibrary[] = "/lib/libkelvouser.so.0";
constexpr const char kKelvouserVersion[] = "TAMSIC_KELVOUSERCOMPAT_0.0";

struct Kelvouser {
   // Guards the other fields except onHypervisor, which OnHypervisorKernel reads without it.
   NativeMutex mutex;
   bool loaded = false;
   KelvouserForkExecFunction forkExec = nullptr;
   KelvouserCodeToErrnoFunction codeToErrno = nullptr;
   // Test seams.
   std::atomic<int> onHypervisor{-1};
   std::string libraryPath;
};

Kelvouser& KelvouserState() {
   static NoDestructor<Kelvouser> state;
   return *state;
}

// A negative override leaves the choice to the host check, 0 forces the plain fork and a positive
// value forces the library.
bool OnHypervisorKernel() {
   int forced = KelvouserState().onHypervisor.load();
   return forced >= 0 ? forced != 0 : HostType_OSIsPureKelvo();
}

// Loads the library once; a failure is retried at the next fork.
void LoadKelvouser(Service::Logger* logger, KelvouserForkExecFunction& forkExec,
                   KelvouserCodeToErrnoFunction& codeToErrno) {
   Kelvouser& state = KelvouserState();
   // Held during the whole load, so of two commands that fork at once only one does the work and
   // the other finds both pointers set.
   NativeLocker lock(state.mutex);
   if (!state.loaded) {
      std::string path = state.libraryPath.empty() ? kKelvouserLibrary : state.libraryPath;
      void* library = ::dlopen(path.c_str(), RTLD_GLOBAL | RTLD_LAZY);
      if (library == nullptr) {
         const char* text = ::dlerror();
         std::string reason = text != nullptr ? text : "";
         Service::Log1(logger, Error, "kelvouser isn't usable: %1", reason);
         throw InvalidStateException("Failed to load kelvouser");
      }
      // The text of dlerror lasts only until the next call of the family.
      std::string reason;
      auto takeReason = [&reason] {
         const char* text = ::dlerror();
         // Keeps the text of the first lookup that failed; a second failure does not replace it.
         if (reason.empty() && text != nullptr) {
            reason = text;
         }
      };
      // dlvsym asks for one exact symbol version, so the same name under another version does not
      // count.
      void* first = ::dlvsym(library, "KelvouserCompat_ForkExec", kKelvouserVersion);
      if (first == nullptr) {
         takeReason();
      }
      void* second = ::dlsym(library, "KelvouserStatus_CodeToErrno");
      if (second == nullptr) {
         takeReason();
      }
      if (first == nullptr || second == nullptr) {
         Service::Log3(logger, Error, "Error getting symbols from libkelvouser: %1, %2, %3", reason,
                       first != nullptr, second != nullptr);
         ::dlclose(library);
         throw InvalidStateException("Failed to resolve kelvouser symbols");
      }
      state.forkExec = reinterpret_cast<KelvouserForkExecFunction>(first);
      state.codeToErrno = reinterpret_cast<KelvouserCodeToErrnoFunction>(second);
      // Reached only with both pointers valid, so loaded never stands for a half-resolved library.
      state.loaded = true;
   }
   forkExec = state.forkExec;
   codeToErrno = state.codeToErrno;
}

// ---------------------------------------------------------------------------

// Throws the failure of a pipe that could not be made.
void MakePipe(int (&ends)[2], const char* name) {
   // Close-on-exec: a child that another thread starts meanwhile must not
   // inherit an end (it would keep our child from seeing the end of its
   // input). The child's dup2 onto 0..2 clears the flag on its copies.
   if (::pipe2(ends, O_CLOEXEC) != 0) {
      // Saved first, because building the message could change errno.
      int error = errno;
      throw SystemException(error, std::string("Resource error - File Descriptor ") + name +
                                       " - Error " + ErrorText(error));
   }
}

// The array of first (when given) and the texts, ending in a null entry;
// null when it cannot be allocated (logged).
char* const* NullTerminated(std::vector<char*>& array, const char* first,
                            const std::vector<std::string>& texts, Service::Logger* logger) {
   try {
      // Room for first and the closing null. The entries point into the caller's strings, so these
      // and the array must stay unchanged until the child has been started.
      array.reserve(texts.size() + 2);
      // For first "/bin/ls" and texts {"-l"} the result is {"/bin/ls", "-l", null}. The
      // environment has no first entry.
      if (first != nullptr) {
         array.push_back(const_cast<char*>(first));
      }
      for (const std::string& text : texts) {
         array.push_back(const_cast<char*>(text.c_str()));
      }
      array.push_back(nullptr);
      return array.data();
   } catch (const std::bad_alloc&) {
      Service::LogText(logger, Error,
                       "Memory allocation failure while building command line argument list");
      return nullptr;
   }
}

// Kills a child that was forked but could not be handed to the reaper, and
// collects it so that it does not stay behind as a zombie.
void KillAndCollect(pid_t pid) {
   // The direct kill that follows also reaches a child that is not in a group of its own, for
   // instance because setpgid failed.
   ReaperMgr::KillProcessGroup(pid);
   ::kill(pid, SIGKILL);
   int status = 0;
   while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
   }
}

}  // namespace

// The pipe descriptors of a spawn; closes those still here when it ends.
struct SysCommandPosix::Pipes {
   int in[2] = {-1, -1};
   int out[2] = {-1, -1};
   int err[2] = {-1, -1};

   Pipes() = default;
   // A copy would close the same numbers a second time, when they may already belong to other
   // files.
   Pipes(const Pipes&) = delete;
   Pipes& operator=(const Pipes&) = delete;
   ~Pipes() {
      // This covers failures half-way: if the stderr pipe cannot be made, the four ends of the
      // stdin and stdout pipes are closed here.
      for (int* end : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]}) {
         Close(*end);
      }
   }
   static void Close(int& descriptor) {
      if (descriptor >= 0) {
         ::close(descriptor);
         // Marks the slot as given up, so neither another Close nor the destructor touches that
         // number again.
         descriptor = -1;
      }
   }
};

// Delivers the failure of an AsyncInvoke that could not start.
class SysCommandPosix::AsyncInvokeCallback : public ObjectImpl {
public:
   AsyncInvokeCallback(SysCommandPosix* command, const CompletionFunctor& completion,
                       Exception* failure)
       : _command(command), _completion(completion), _failure(failure) {}

   // The failure stays owned by this object, so the completion may use the pointer only during the
   // call.
   void Run() { _completion.Invoke(_command.Get(), _failure.get()); }

private:
   // Keeps the command alive until the queued work has run, even if the caller has dropped its own
   // reference.
   Ref<SysCommandPosix> _command;
   CompletionFunctor _completion;
   std::unique_ptr<Exception> _failure;
};

// The time-out of one AsyncInvoke.
class SysCommandPosix::AsyncInvokeTimeoutCallback : public ObjectImpl {
public:
   AsyncInvokeTimeoutCallback(SysCommandPosix* command, const CompletionFunctor& completion,
                              uint64_t serial)
       : _command(command), _completion(completion), _serial(serial) {}

   void Run() { _command->OnAsyncTimeout(_serial, _completion); }

private:
   Ref<SysCommandPosix> _command;
   CompletionFunctor _completion;
   // The value of _currentSn when the timer was set, which tells this run from a later one.
   uint64_t _serial;
};

SysCommandPosix::SysCommandPosix(bool useAsio) : _useAsio(useAsio) {
   GetSystemFactory()->CreateCondition(_cond);
   GetSystemFactory()->CreateMutex(_condMx);
   Service::GetDefaultLogger()->GetLogger("SysCommandPosix", _logger);
}

SysCommandPosix::~SysCommandPosix() {
   int32_t pid = _pid.load();
   Service::Log2(_logger.Get(), Trivia, "Destructing SysCommand for pid %1 (this pid=%2)", pid,
                 static_cast<int>(::getpid()));
   int32_t state = GetProcState();
   ReleaseStreams();
   if (state == SC_RUNNING) {
      // True means that the reaper has stopped. It will not report this child any more, so the
      // child's group is killed here.
      if (ReaperMgr::WaitForReaperStart()) {
         Service::Log1(_logger.Get(), Error, "Reaper seems to have shut down, killing pid %1", pid);
         ReaperMgr::KillProcessGroup(pid);
      } else {
         // The reaper holds a reference while the child is registered.
         FUNDIX_ASSERT(_reaped.load());
         Service::Log1(_logger.Get(), Warning, "Status of pid %1 is discarded", pid);
      }
   }
   SetProcState(-1, SC_ERROR);
   SetLastError("DESTRUCTED");
   _pid.store(-1);
}

// Starts the program and returns without waiting. True means that the child was created, not that
// the program could be executed: a failing execve shows up later as exit code 127.
bool SysCommandPosix::Invoke(bool mergeStderr) {
   Locker lock(this);
   Service::Log1(_logger.Get(), Trivia, "_invokeCalled = %1", _invokeCalled.load());
   FUNDIX_ASSERT(_invokeCalled.load() == SC_INVK_NONE);
   if (GetProcState() == SC_ERROR) {
      SetLastError("Initialization Error  - Resource issues during object construction");
      return false;
   }
   if (GetProcState() == SC_RUNNING) {
      SetLastError("Sequence Error  - Invoke() in process or WaitForExit() not called yet");
      return false;
   }
   try {
      Spawn(mergeStderr, CompletionFunctor());
   } catch (const FileIOException& e) {
      // A bad command or directory leaves the process state as it was. The handler below sets
      // SC_ERROR instead, after which further calls are turned away by the first state check.
      SetLastError(e.what());
      Service::Log2(_logger.Get(), Error, "Invocation of process: '%1' failed: %2", _command,
                    e.what());
      return false;
   } catch (const Exception& e) {
      SetLastError(e.what());
      SetProcState(-1, SC_ERROR);
      Service::Log2(_logger.Get(), Error, "Invocation of process: '%1' failed: %2", _command,
                    e.what());
      return false;
   }
   FUNDIX_ASSERT(GetProcState() == SC_RUNNING);
   FUNDIX_ASSERT(_invokeCalled.load() == SC_INVK_CALLED);
   // Counts successful starts. WaitLocked uses it to detect a restart during its wait, and
   // OnAsyncTimeout to recognise an outdated timer.
   ++_currentSn;
   return true;
}

// The common part of Invoke and AsyncInvoke, run under the object lock. It throws on failure;
// otherwise the command is registered and in state SC_RUNNING. Checking the paths here gives a
// precise message, where the child could only answer with exit code 127.
void SysCommandPosix::Spawn(bool mergeStderr, const CompletionFunctor& completion) {
   if (::access(_command.c_str(), X_OK) != 0) {
      throw FileIOException(_command, "Command must exist/be executable");
   }
   if (_workingDirectory != ".") {
      if (!File_IsDirectory(_workingDirectory.c_str())) {
         throw FileIOException(_workingDirectory, "Unable to find working directory");
      }
      if (::access(_workingDirectory.c_str(), R_OK | X_OK) != 0) {
         throw FileIOException(_workingDirectory, "Working directory is not accessible");
      }
   }
   if (!StartReaperMgr()) {
      throw NotInitializedException("InitialzeReaper", ReaperMgr::GetLastError());
   }
   {
      Locker condLock(_condMx.Get());
      // Reset before the fork, because the reaper may report the child as soon as it is
      // registered. A true value left from an earlier run would make WaitLocked decode a status at
      // once.
      _reaped.store(false);
      _status.store(0);
      _reapError = 0;
      _asyncFunc = completion;
   }
   // Stays 1 until DecodeStatus finds a normal exit, so an unfinished run does not look
   // successful.
   _exitCode = 1;
   ReleaseStreams();
   Pipes pipes;
   MakePipe(pipes.in, "stdin");
   MakePipe(pipes.out, "stdout");
   if (!mergeStderr) {
      MakePipe(pipes.err, "stderr");
   }
   ReaperMgr::CountFork();
   Fork(pipes, mergeStderr);
}

// Starts the child in one of two ways and turns the parent's pipe ends into streams. Both ways can
// report a failed start by leaving _pid at -1 and the reason in errorText, which becomes the
// exception here.
void SysCommandPosix::Fork(Pipes& pipes, bool mergeStderr) {
   // The child must not allocate, so both arrays exist before the fork.
   std::vector<char*> argumentArray;
   std::vector<char*> environmentArray;
   char* const* arguments =
       NullTerminated(argumentArray, _command.c_str(), _arguments, _logger.Get());
   char* const* environment =
       NullTerminated(environmentArray, nullptr, _environment, _logger.Get());

   std::string errorText;
   if (OnHypervisorKernel()) {
      ForkOnHypervisor(pipes, mergeStderr, arguments, environment, errorText);
   } else {
      ForkPlain(pipes, mergeStderr, arguments, environment, errorText);
   }
   if (_pid.load() == -1) {
      ReleaseStreams();
      throw Exception("Resource error - Process Creation - Error: " + errorText);
   }
   pid_t pid = _pid.load();
   // Until the reaper knows the pid, nobody else would collect the child. If creating a stream
   // throws, the guard kills the child and waits for it, so neither a running program nor a zombie
   // stays behind.
   ScopeGuard killChild([pid] { KillAndCollect(pid); });

   _timesRun++;
   _mergeStderr.store(mergeStderr);
   _invokeCalled.store(SC_INVK_CALLED);
   // The parent has to give up the child's ends. If it kept out[1] open, reading stdout would not
   // reach end of file after the child is gone.
   Pipes::Close(pipes.in[0]);
   Pipes::Close(pipes.out[1]);
   Pipes::Close(pipes.err[1]);
   // Each stream takes over its descriptor once it exists; until then the
   // pipes still own it.
   int in = pipes.in[1];
   int out = pipes.out[0];
   // With merge, _err repeats the number in _out, and both stream references name one object.
   int err = mergeStderr ? out : pipes.err[0];
   Ref<Stream> inStream = NewPipeStream(in);
   pipes.in[1] = -1;
   Ref<Stream> outStream = NewPipeStream(out);
   pipes.out[0] = -1;
   Ref<Stream> errStream = outStream;
   if (!mergeStderr) {
      errStream = NewPipeStream(err);
      pipes.err[0] = -1;
   }
   {
      NativeLocker streamsLock(_streamsMutex);
      _in.store(in);
      _out.store(out);
      _err.store(err);
      // Swapping moves the former references into the locals, so they are released outside the
      // lock.
      _inStream.Swap(inStream);
      _outStream.Swap(outStream);
      _errStream.Swap(errStream);
   }
   SetLastError("n/a");
   SetEof(1, false);
   SetEof(2, false);

   // Dismissed before registering, since a waitpid from the guard would compete with the reaper
   // for the same child.
   killChild.Dismiss();
   SetProcState(-1, SC_RUNNING);
   // The last step, because OnReap may follow at once on another thread and must find pid, state
   // and streams complete.
   ReaperMgr::Register(this);
}

// Forks and, in the parent, records either the pid or the error. RunChild does not return, so the
// code after the zero check runs in the parent alone.
void SysCommandPosix::ForkPlain(Pipes& pipes, bool mergeStderr, char* const* arguments,
                                char* const* environment, std::string& errorText) {
   ChildPlan plan;
   plan.command = _command.c_str();
   plan.arguments = arguments;
   plan.environment = environment;
   plan.workingDirectory = _workingDirectory != "." ? _workingDirectory.c_str() : nullptr;
   plan.openMax = ::sysconf(_SC_OPEN_MAX);
   plan.inRead = pipes.in[0];
   plan.inWrite = pipes.in[1];
   plan.outRead = pipes.out[0];
   plan.outWrite = pipes.out[1];
   plan.errRead = mergeStderr ? -1 : pipes.err[0];
   plan.errWrite = mergeStderr ? pipes.out[1] : pipes.err[1];
   plan.merge = mergeStderr;

   pid_t pid = ::fork();
   if (pid == 0) {
      RunChild(plan);
   }
   if (pid < 0) {
      int error = errno;
      errorText = ErrorText(error);
      Service::Log2(_logger.Get(), Error, "Failed to fork '%1': %2", _command, errorText);
      _pid.store(-1);
      return;
   }
   // The setpgid that follows repeats the child's own call. Whichever process runs first creates
   // the group, so a group kill works from here on.
   _pid.store(pid);
   ::setpgid(pid, pid);
   Service::Log2(_logger.Get(), Trivia, "fork '%1', pid %2", _command, static_cast<int>(pid));
}

// The library forks and executes in one call, so none of the steps in RunChild take place on this
// path. A directory that cannot be opened throws; a failed start is left to Fork to report.
void SysCommandPosix::ForkOnHypervisor(Pipes& pipes, bool mergeStderr, char* const* arguments,
                                       char* const* environment, std::string& errorText) {
   KelvouserForkExecFunction forkExec = nullptr;
   KelvouserCodeToErrnoFunction codeToErrno = nullptr;
   LoadKelvouser(_logger.Get(), forkExec, codeToErrno);
   int directory = -1;
   if (_workingDirectory != ".") {
      directory = ::open(_workingDirectory.c_str(), O_RDONLY | O_CLOEXEC);
      if (directory < 0) {
         std::string text = ErrorText(errno);
         Service::Log2(_logger.Get(), Info, "Failed to open working directory %1 : %2",
                       _workingDirectory, text);
         _pid.store(-1);
         ReleaseStreams();
         throw FileIOException(_workingDirectory,
                               "Failed to open working directory - Error: " + text);
      }
   }
   // Runs on each way out after the open, including an exception; -1 means that no directory was
   // opened.
   ScopeGuard closeDirectory([directory] {
      if (directory >= 0) {
         ::close(directory);
      }
   });
   // The index is the descriptor number in the child. With merge, entries 1 and 2 are both the
   // write end of the stdout pipe.
   int descriptors[3] = {pipes.in[0], pipes.out[1], mergeStderr ? pipes.out[1] : pipes.err[1]};
   pid_t pid = -1;
   int status =
       forkExec(_command.c_str(), arguments, environment, directory, descriptors, 3, 0, &pid);
   if (status == 0) {
      _pid.store(pid);
      Service::Log3(_logger.Get(), Info, "ForkExec(%1) %2 %3", _command, errorText,
                    static_cast<int>(pid));
      ::setpgid(pid, pid);
      return;
   }
   // status is the library's own code, so it must be converted before ErrorText can name it.
   std::string text = ErrorText(codeToErrno(status));
   Service::Log2(_logger.Get(), Error, "Failed to ForkExec %1: %2", _command, text);
   errorText = "KelvouserCompat_ForkExec - Error " + text;
   _pid.store(-1);
}

Ref<Stream> SysCommandPosix::NewPipeStream(int descriptor) {
   if (_useAsio) {
      return Ref<Stream>(new FdStreamAsio(descriptor));
   }
   return Ref<Stream>(new AnonPipeStreamPosix(descriptor));
}

void SysCommandPosix::ReleaseStreams() {
   // Calling this twice does no harm: the second call swaps empty references and stores -1 again.
   Ref<Stream> in;
   Ref<Stream> out;
   Ref<Stream> err;
   {
      NativeLocker streamsLock(_streamsMutex);
      in.Swap(_inStream);
      out.Swap(_outStream);
      err.Swap(_errStream);
      _in.store(-1);
      _out.store(-1);
      _err.store(-1);
   }
   // The streams close their descriptors as they go, outside the lock.
}

// Refuses a command whose AsyncInvoke has set a timer. DoKill has to wait for such commands too
// and therefore calls WaitLocked directly.
bool SysCommandPosix::WaitForExit(int64_t timeoutUs) {
   Locker lock(this);
   FUNDIX_ASSERT(_invokeCalled.load() != SC_INVK_ASYNC);
   return WaitLocked(timeoutUs);
}

// Entered and left with the object lock held, though it is given up during the wait. True means
// that a status was decoded, not that the program succeeded: a child that exits with 3 also gives
// true. After a time-out the child is still running and can be waited for again.
bool SysCommandPosix::WaitLocked(int64_t timeoutUs) {
   {
      Locker condLock(_condMx.Get());
      // Comes before the other checks, so a result that is already there is returned even if the
      // reaper has stopped since.
      if (_reaped.load()) {
         return DecodeStatus();
      }
   }
   if (GetProcState() == SC_ERROR) {
      SetLastError("Initialization Error  - Resource issues during object construction");
      return false;
   }
   if (_invokeCalled.load() == SC_INVK_NONE) {
      SetLastError("Invoke() was not called or did not complete, " + LastErrorText());
      return false;
   }
   // A stopped reaper delivers nothing more, so an endless wait would not return.
   if (ReaperMgr::WaitForReaperStart()) {
      SetLastError("System Error  - Unexpected shutdown down in reaper, " +
                   ReaperMgr::GetLastError());
      return false;
   }
   // Remembered under the lock, so that the asserts after the wait can show that no new run took
   // the place of this one.
   int32_t pid = _pid.load();
   uint64_t serial = _currentSn;
   int64_t slice = timeoutUs == InfiniteTimeDuration ? kInfiniteWaitSlice : timeoutUs;
   // Kill, IsFinished and the stream operations stay usable meanwhile.
   Unlock();
   bool done = false;
   try {
      do {
         Locker condLock(_condMx.Get());
         // _reaped is tested under the mutex that OnReap holds while setting it, so the broadcast
         // cannot fall between the test and the wait.
         done = _reaped.load() || _cond->TimedWait(_condMx.Get(), slice);
         done = done || _reaped.load();
      } while (!done && timeoutUs == InfiniteTimeDuration);
   } catch (...) {
      // The caller's Locker unlocks as the exception passes, so the lock must be held again.
      Lock();
      throw;
   }
   Lock();
   FUNDIX_ASSERT(pid == _pid.load());
   FUNDIX_ASSERT(serial == _currentSn);
   FUNDIX_ASSERT(GetProcState() != SC_ERROR);
   if (done) {
      Locker condLock(_condMx.Get());
      return DecodeStatus();
   }
   // The division drops fractions: 2500000 microseconds are reported as 2 seconds.
   SetLastError(Format1("Timeout occured after %1 seconds", timeoutUs / 1000000));
   return false;
}

// Needs both locks and moves the command to idle. On Linux, status 0x0300 is a normal exit and
// gives 3, while status 9 is a death by SIGKILL and gives 1, still with a true result. Decoding
// the same run again gives the same answer, which happens when DoKill and CompleteAsync both
// handle it.
bool SysCommandPosix::DecodeStatus() {
   FUNDIX_ASSERT(IsLocked());
   FUNDIX_ASSERT(_condMx->IsLocked());
   FUNDIX_ASSERT(_reaped.load());
   FUNDIX_ASSERT(GetProcState() != SC_ERROR);
   SetProcState(-1, SC_IDLE);
   if (_reapError != 0) {
      // Nothing is known of how the child ended: a failure, never a made-up
      // exit code 0.
      _exitCode = 1;
      SetLastError(Format3("waitpid failed for pid %1 errno:%2 %3", _pid.load(), _reapError,
                           ErrorText(_reapError)));
      return false;
   }
   int status = _status.load();
   _exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
   return true;
}

// Starts the program and leaves the result to completion, which runs on the thread pool. When this
// returns false, completion is still queued with the exception, so the caller must not handle that
// failure twice.
bool SysCommandPosix::AsyncInvoke(bool mergeStderr, int64_t timeoutUs,
                                  const CompletionFunctor& completion) {
   FUNDIX_ASSERT(!completion.IsNull());
   Locker lock(this);
   FUNDIX_ASSERT(_invokeCalled.load() == SC_INVK_NONE);
   std::unique_ptr<Exception> failure;
   try {
      if (GetProcState() == SC_ERROR) {
         throw InvalidStateException("Process is already in error state");
      }
      if (GetProcState() == SC_RUNNING) {
         throw InProgressException();
      }
      Spawn(mergeStderr, completion);
      if (ReaperMgr::WaitForReaperStart()) {
         throw NotInitializedException("Unexpected shutdown down in reaper: ",
                                       ReaperMgr::GetLastError());
      }
   } catch (const InvalidStateException& e) {
      // The caught exception ends with its handler, so a clone is kept for the pool thread.
      failure.reset(e.Clone());
   } catch (const InProgressException& e) {
      failure.reset(e.Clone());
   } catch (const FileIOException& e) {
      failure.reset(e.Clone());
   } catch (const Exception& e) {
      failure.reset(e.Clone());
      SetProcState(-1, SC_ERROR);
   }
   Ref<ThreadPool> pool = Service::GetApp()->GetThreadPool();
   if (failure) {
      SetLastError(failure->what());
      Service::Log2(_logger.Get(), Error, "Invocation of process: '%1' failed: %2", _command,
                    failure->what());
      {
         Locker condLock(_condMx.Get());
         // Spawn may already have stored the completion. Once cleared, it cannot be delivered a
         // second time by a late OnReap.
         _asyncFunc.Clear();
      }
      Ref<AsyncInvokeCallback> callback(
          new AsyncInvokeCallback(this, completion, failure.release()));
      // Queued, not called, because the object lock is held here.
      pool->QueueWork(Functor<void>(callback, &AsyncInvokeCallback::Run));
      return false;
   }
   FUNDIX_ASSERT(GetProcState() == SC_RUNNING);
   FUNDIX_ASSERT(_invokeCalled.load() == SC_INVK_CALLED);
   ++_currentSn;
   if (timeoutUs != InfiniteTimeDuration) {
      _timerSi = nullptr;
      Ref<AsyncInvokeTimeoutCallback> callback(
          new AsyncInvokeTimeoutCallback(this, completion, _currentSn));
      // The timer may fire, or the child may end, before this method returns. OnAsyncTimeout and
      // CompleteAsync both need the object lock first, so they do not see _timerSi before it is
      // set.
      ScheduleWorkItem(pool.Get(), Functor<void>(callback, &AsyncInvokeTimeoutCallback::Run),
                       timeoutUs, _timerSi);
      FUNDIX_ASSERT(!_timerSi.IsNull());
      _invokeCalled.store(SC_INVK_ASYNC);
   }
   return true;
}

// Called for a child that has ended but is still a zombie. It must not take the object lock while
// it holds _condMx, since other methods take the two in the opposite order.
bool SysCommandPosix::OnReap(int32_t status) {
   Locker condLock(_condMx.Get());
   FUNDIX_ASSERT(GetProcState() != SC_ERROR);
   // A low byte of 0x7f marks a stopped child, which has not ended and has no exit status.
   FUNDIX_ASSERT(!((status & 0xff) == 0x7f));
   _status.store(status);
   _reaped.store(true);
   // Nothing the child started outlives it. Its zombie still holds the
   // pid, so the group is still this child's.
   ReaperMgr::KillProcessGroup(_pid.load());
   DeliverStatusLocked();
   return true;
}

void SysCommandPosix::OnReapFailed(int32_t error) {
   Locker condLock(_condMx.Get());
   // No group kill: without a zombie the pid may already be another
   // process's.
   _reapError = error;
   // On its own, 0 would read as a successful exit; DecodeStatus tests _reapError first and does
   // not use it.
   _status.store(0);
   _reaped.store(true);
   DeliverStatusLocked();
}

// CompleteAsync is queued because it takes the object lock and then _condMx, which is held here.
// The reference in the functor keeps the command alive until then. The broadcast follows even if
// queuing threw an Exception, so threads in WaitLocked still wake up.
void SysCommandPosix::DeliverStatusLocked() {
   if (!_asyncFunc.IsNull()) {
      try {
         Service::GetApp()->GetThreadPool()->QueueWork(
             Functor<void>(Ref<SysCommandPosix>(this), &SysCommandPosix::CompleteAsync));
      } catch (const Exception& e) {
         Service::Log1(_logger.Get(), Error, "AsyncInvoke completion not queued: %1", e.what());
      }
   }
   _cond->Broadcast();
}

// Delivers the end of the child unless the time-out came first. This method and OnAsyncTimeout
// both decide under the two locks, so only one of them calls the completion.
void SysCommandPosix::CompleteAsync() {
   CompletionFunctor completion;
   std::unique_ptr<Exception> failure;
   {
      Locker lock(this);
      Locker condLock(_condMx.Get());
      if (_asyncFunc.IsNull()) {
         // The time-out came first.
         FUNDIX_ASSERT(_timerSi.IsNull());
         return;
      }
      if (!_timerSi.IsNull()) {
         // A timer callback that is already under way waits for the object lock and then returns
         // without delivering.
         _timerSi->Cancel();
         _timerSi = nullptr;
      }
      completion = std::move(_asyncFunc);
      bool collected = DecodeStatus();
      FUNDIX_ASSERT(GetProcState() == SC_IDLE);
      if (!collected) {
         failure.reset(new SystemException(_reapError, LastErrorText()));
      }
   }
   // Called without locks, so the completion can call methods of the command. The failure is null
   // if the status was collected, and is valid only during the call.
   completion.Invoke(this, failure.get());
}

// Reports the time-out but does not kill the child. It stays registered, and a later OnReap stores
// its status without calling the completion.
void SysCommandPosix::OnAsyncTimeout(uint64_t serial, const CompletionFunctor& completion) {
   {
      Locker lock(this);
      Locker condLock(_condMx.Get());
      // A late timer from run 1 must not end run 2: its serial is 1 while _currentSn is 2.
      if (serial != _currentSn) {
         return;
      }
      _timerSi = nullptr;
      if (_asyncFunc.IsNull()) {
         return;  // the completion came first
      }
      if (GetProcState() != SC_RUNNING) {
         // Kill collected the status meanwhile; the completion queued with
         // it delivers.
         return;
      }
      _asyncFunc.Clear();
      SetLastError("AsyncInvoke timed out");
      Service::LogText(_logger.Get(), Warning, "AsyncInvoke timed out");
   }
   TimeoutException timeout;
   completion.Invoke(this, &timeout);
}

// A command that was never started also counts as finished. While the state is running, the answer
// turns true as soon as the reaper has reported, before the status is decoded.
bool SysCommandPosix::IsFinished() {
   Locker lock(this);
   if (GetProcState() == SC_RUNNING) {
      return _reaped.load();
   }
   return true;
}

bool SysCommandPosix::IsProcessAlive() {
   Locker lock(this);
   int32_t pid = _pid.load();
   if (pid == -1) {
      return false;
   }
   if (_reaped.load()) {
      return true;
   }
   // Signal 0 is not delivered; the call only tests whether the pid exists and may be signalled.
   if (::kill(pid, 0) == 0) {
      return true;
   }
   return ReaperMgr::IsRegistered(pid);
}

// Needs the object lock, because WaitLocked releases and retakes it. True means that the status of
// the killed child was decoded in time.
bool SysCommandPosix::DoKill() {
   int32_t pid = _pid.load();
   if (pid == -1) {
      return false;
   }
   FUNDIX_ASSERT(pid > 0);
   if (ReaperMgr::KillCommand(this)) {
      return WaitLocked(kKillWait);
   }
   return false;
}

void SysCommandPosix::DoStopReaper() { StopReaperMgr(); }

void SysCommandPosix::GetStream(int32_t streamType, Ref<Stream>& out) {
   Locker lock(this);
   if (streamType < 1 || streamType > 3) {
      Service::Log1(_logger.Get(), Error, "Invalid stream type argument: %1", streamType);
      throw InvalidArgumentException(LastErrorText());
   }
   Ref<Stream> stream;
   {
      NativeLocker streamsLock(_streamsMutex);
      // Types 1 and 3 both select stdout. After a merged start _errStream is that same stream.
      stream = streamType == 2 ? _errStream : _outStream;
   }
   if (stream.IsNull()) {
      Service::Log1(_logger.Get(), Error,
                    "Stream (%1) is not initialized. Async/Invoke() must be called first.",
                    streamType);
      throw InvalidStateException("Stream is not initialized");
   }
   out = stream;
}

void SysCommandPosix::GetInputStream(Ref<Stream>& out) {
   Locker lock(this);
   Ref<Stream> stream;
   {
      NativeLocker streamsLock(_streamsMutex);
      stream = _inStream;
   }
   if (stream.IsNull()) {
      Service::Log1(_logger.Get(), Error,
                    "Stream (%1) is not initialized. Async/Invoke() must be called first.", 0);
      throw InvalidStateException("Stream is not initialized");
   }
   out = stream;
}

void SysCommandPosix::DoCloseStream(int32_t streamType) {
   Ref<Stream> stream;
   {
      NativeLocker streamsLock(_streamsMutex);
      bool merged = _mergeStderr.load();
      switch (streamType) {
         case 0:
            // Cleared before the stream is closed, so a DoWrite that starts afterwards gets -1 and
            // fails instead of writing into a file that has reused the number.
            _in.store(-1);
            stream.Swap(_inStream);
            break;
         case 1:
         case 3:
            _out.store(-1);
            stream.Swap(_outStream);
            break;
         default:
            _err.store(-1);
            stream.Swap(_errStream);
            break;
      }
      if (merged && streamType != 0) {
         // One pipe serves both output types: neither keeps the number of a
         // descriptor that is closed now (and may soon be another file's).
         _out.store(-1);
         _err.store(-1);
      }
   }
   if (!stream.IsNull()) {
      stream->Close();
   }
}

// Makes one successful read at most, so count can be smaller than size. False means either end of
// file, which sets the Eof flag, or a failure, which sets the error text instead.
bool SysCommandPosix::ReadInt(int32_t streamType, char* buffer, int32_t size, int32_t& count) {
   count = 0;
   if (streamType < 1 || streamType > 3) {
      SetLastError("ReadInt: Invalid streamType argument to ReadInt");
      return false;
   }
   if (size <= 0) {
      SetLastError("ReadInt: Invalid argument Buffer size <= 0");
      return false;
   }
   if (buffer == nullptr) {
      SetLastError("ReadInt: Invalid argument buf is null");
      return false;
   }
   int descriptor = streamType == 2 ? _err.load() : _out.load();
   for (;;) {
      ssize_t result = ::read(descriptor, buffer, static_cast<size_t>(size));
      if (result == 0) {
         SetEof(streamType, true);
         return false;
      }
      _ioxs++;
      if (result > 0) {
         count = static_cast<int32_t>(result);
         _bytesRX += result;
         return true;
      }
      int error = errno;
      if (error == EINTR) {
         continue;
      }
      if (error == EAGAIN) {
         SetLastError("Nothing ready to read");
      } else {
         SetLastError(Format2("read() failed errno:%1 %2", error, ErrorText(error)));
      }
      return false;
   }
}

// Repeats until all bytes are accepted: if write takes 6 of 10, the next call offers the 4 from
// offset 6. Empty data succeeds without a call. After a failure, bytes already accepted are not
// taken back and stay counted in _bytesTX.
bool SysCommandPosix::DoWrite(const std::string& data) {
   int descriptor = _in.load();
   size_t written = 0;
   while (written < data.size()) {
      ssize_t result = ::write(descriptor, data.data() + written, data.size() - written);
      if (result >= 0) {
         _ioxs++;
         _bytesTX += result;
         written += static_cast<size_t>(result);
         continue;
      }
      int error = errno;
      if (error == EINTR) {
         continue;
      }
      if (error == EAGAIN) {
         SetLastError("Nothing ready to read");
         return false;
      }
      std::string text = ErrorText(error);
      Service::Log2(_logger.Get(), Error, "write() failed %1, %2", error, text);
      SetLastError("Write failed reason" + text);
      return false;
   }
   return true;
}

// Copies the references under the lock and formats afterwards, so the streams' own ToString does
// not run with _streamsMutex held.
std::string SysCommandPosix::ToString() const {
   char address[32];
   std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
   Ref<Stream> in;
   Ref<Stream> out;
   Ref<Stream> err;
   {
      NativeLocker streamsLock(_streamsMutex);
      in = _inStream;
      out = _outStream;
      err = _errStream;
   }
   auto text = [](const Ref<Stream>& stream) {
      return stream.IsNull() ? std::string("<null>") : stream->ToString();
   };
   return std::string("OBJ: ") + typeid(this).name() + " @" + address + " { MAXPATHLEN(" +
          std::to_string(kMaxCommandLength) + "), _in(" + std::to_string(_in.load()) + "), _out(" +
          std::to_string(_out.load()) + "), _err(" + std::to_string(_err.load()) + "), _inStream(" +
          text(in) + "), _outStream(" + text(out) + "), _errStream(" + text(err) + "), _pid(" +
          std::to_string(_pid.load()) + "), " + ReaperMgr::ToString() + SysCommandBase::ToString() +
          "}";
}

// onHypervisor has the meaning described at OnHypervisorKernel. Clearing loaded makes the next
// fork on that path load the library again from the new place.
void SetHypervisorForkForTest(int onHypervisor, const std::string& libraryPath) {
   Kelvouser& state = KelvouserState();
   NativeLocker lock(state.mutex);
   state.onHypervisor.store(onHypervisor);
   state.libraryPath = libraryPath;
   state.loaded = false;
}

}  // namespace Fundix::System
