// Everything below the handlers runs in a signal handler of a process that
// may be corrupt: only async-signal-safe calls (open, write, close, fork,
// execve, waitpid, backtrace_symbols_fd), nothing allocated, no locks.
#include "fundix/system/crashReport.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "fundix/posix/signalSafeFormat.h"
#include "fundix/system/processExit.h"
#include "lib/productState/productState.h"
#include "lib/string/str.h"

namespace Fundix::System {

namespace {

// Plain arrays, so that a handler can read the values without allocating. A name keeps at most 31
// characters and a directory 4096; both start out zeroed, and an empty one turns reporting off.
struct CrashReportLocation {
   char name[32];
   char directory[4097];
};

// Written at start-up, read by the handlers.
CrashReportLocation g_location;
// Read from the product state outside any handler (it takes a lock).
std::atomic<uint32_t> g_buildNumber{0};

// How often a fatal-signal handler was entered; never reset.
std::atomic<int32_t> g_signalEntries{0};
// 1 while a report is being written.
std::atomic<int32_t> g_reportInProgress{0};

// The core-file limit before installation; a hard limit of 0: none saved.
struct rlimit g_savedCoreLimit = {0, 0};
std::terminate_handler g_savedTerminate = nullptr;

constexpr int kMaxCrashFrames = 128;
// Turns the mangled names of the frames into readable ones. Without it the
// frames are written as they are.
const char kDemangler[] = "/usr/bin/c++filt";

void CacheBuildNumber() {
   g_buildNumber.store(ProductState_GetBuildNumber(), std::memory_order_relaxed);
}

// Formats lines in a member buffer on the handler's stack and writes them at once, so output that
// WriteFrames sends straight to the descriptor stays in order. Failure is sticky: after it even
// the closing line is dropped. The descriptor is borrowed; WriteCrashReport closes it.
class CrashReportWriter {
public:
   explicit CrashReportWriter(int fd) : _fd(fd) {}

   int GetFd() const { return _fd; }
   bool Failed() const { return _failed; }
   void Fail() { _failed = true; }

   // One write; a short or failed one ends all writing.
   void Write(const char* data, size_t length) {
      if (_failed) {
         return;
      }
      ssize_t written = ::write(_fd, data, length);
      if (written < 0 || static_cast<size_t>(written) != length) {
         _failed = true;
      }
   }

   // One line of at most 4095 bytes, ended with a line break.
   void Printf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
      va_list args;
      va_start(args, format);
      // One byte is withheld from the formatter to leave room for the line break below. The break
      // is added only where the text lacks one, so "Backtrace:" and a format ending in a newline
      // both give one line.
      size_t length = SignalSafeVsnprintf(_line, sizeof _line - 1, format, args);
      va_end(args);
      if (length == 0 || _line[length - 1] != '\n') {
         _line[length++] = '\n';
      }
      Write(_line, length);
   }

private:
   int _fd;
   bool _failed = false;
   char _line[4097];
};

// The file in the location's directory, opened without following a link,
// or -1. A directory that others may write to is refused: anyone there
// could plant the report's name.
int OpenReport(bool firstFault, const char* name, const char* directory) {
   if (std::strchr(name, '/') != nullptr) {
      return -1;
   }
   char leaf[128];
   // A second fault in the same process arrives at the same file name. With a stored name of 31
   // characters it is at most 31+1+10+1+10+4 = 57 long.
   SignalSafeSnprintf(leaf, sizeof leaf, "%s-%u-%u.txt", name, static_cast<unsigned>(::getpid()),
                      g_buildNumber.load(std::memory_order_relaxed));
   int dirFd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   if (dirFd < 0) {
      return -1;
   }
   struct stat info;
   // The check looks at the opened descriptor, and openat below starts from it, so a path swapped
   // in between cannot lead to another directory. The owner must be the effective user or root; a
   // mode of 0770 fails on the group's write bit.
   bool isPrivate = ::fstat(dirFd, &info) == 0 &&
                    (info.st_uid == ::geteuid() || info.st_uid == 0) &&
                    (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
   int fd = -1;
   if (isPrivate) {
      int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
      // Only the first fault empties the file. A later one appends, which keeps what the first
      // report had written before it broke off.
      if (firstFault) {
         flags |= O_TRUNC;
      }
      fd = ::openat(dirFd, leaf, flags, 0600);
   } else {
      char note[4200];
      size_t length = SignalSafeSnprintf(
         note, sizeof note, "Crash report not written: %s is not a private folder\n", directory);
      ssize_t ignored = ::write(STDERR_FILENO, note, length);
      (void)ignored;
   }
   ::close(dirFd);
   return fd;
}

void WriteSignalLines(CrashReportWriter& out, const siginfo_t* info) {
   out.Printf("Signal %d received, si_code %d, si_errno %d\n", info->si_signo, info->si_code,
              info->si_errno);
   // Codes such as SI_USER do not depend on the signal, so they are tried first. They also decide
   // which fields are valid, as members of siginfo_t overlap: raise(SIGSEGV) carries SI_TKILL, and
   // its report names the sender, not an address.
   switch (info->si_code) {
      case SI_USER:
      case SI_TKILL:
         out.Printf("   From pid %d, uid %d\n", static_cast<int>(info->si_pid),
                    static_cast<int>(info->si_uid));
         return;
      case SI_ASYNCIO:
         out.Printf("   I/O at %p completed\n", info->si_value.sival_ptr);
         return;
      case SI_MESGQ:
      case SI_QUEUE:
         out.Printf("   From pid %d, uid %d, data %p\n", static_cast<int>(info->si_pid),
                    static_cast<int>(info->si_uid), info->si_value.sival_ptr);
         return;
      case SI_TIMER:
         out.Printf("   From timer %d, overrun %d, data %p\n", info->si_timerid,
                    info->si_overrun, info->si_value.sival_ptr);
         return;
      default:
         break;
   }
   switch (info->si_signo) {
      case SIGILL:
      case SIGBUS:
      case SIGFPE:
      case SIGSEGV:
         out.Printf("   Bad access at %p\n", info->si_addr);
         break;
      case SIGPOLL:
         out.Printf("   Poll event %x ready on fd %d\n", static_cast<unsigned>(info->si_band),
                    info->si_fd);
         break;
      case SIGCHLD:
         out.Printf("   From pid %d, uid %d, status %x\n", static_cast<int>(info->si_pid),
                    static_cast<int>(info->si_uid), static_cast<unsigned>(info->si_status));
         out.Printf("   Time consumed u/s %ld/%ld\n", static_cast<long>(info->si_utime),
                    static_cast<long>(info->si_stime));
         break;
      default: {
         const char* raw = reinterpret_cast<const char*>(info);
         uint32_t words[3];
         uint64_t longs[2];
         // For other signals no fields are picked out; bytes 16 to 27 and 32 to 47 of the record
         // are dumped raw.
         std::memcpy(words, raw + 16, sizeof words);
         std::memcpy(longs, raw + 32, sizeof longs);
         out.Printf("   [ %x, %x, %x, %lx, %lx ]\n", words[0], words[1], words[2],
                    static_cast<unsigned long>(longs[0]), static_cast<unsigned long>(longs[1]));
         break;
      }
   }
}

// The stack words are read where the faulting code left them; the address
// checker must not stop at its own guard zones there.
__attribute__((no_sanitize("address"))) void WriteRegisterLines(CrashReportWriter& out,
                                                                const void* context) {
   // The registers saved at the fault, not the handler's own: 32-bit labels, but full 64-bit
   // values.
   const greg_t* regs = static_cast<const ucontext_t*>(context)->uc_mcontext.gregs;
   auto reg = [regs](int index) { return static_cast<unsigned long>(regs[index]); };
   out.Printf("eip 0x%lx esp 0x%lx ebp 0x%lx\n", reg(REG_RIP), reg(REG_RSP), reg(REG_RBP));
   out.Printf("eax 0x%lx ebx 0x%lx ecx 0x%lx edx 0x%lx esi 0x%lx edi 0x%lx\n", reg(REG_RAX),
              reg(REG_RBX), reg(REG_RCX), reg(REG_RDX), reg(REG_RSI), reg(REG_RDI));
   out.Printf("r8 0x%lx r9 0x%lx r10 0x%lx r11 0x%lx r12 0x%lx r13 0x%lx r14 0x%lx r15 0x%lx\n",
              reg(REG_R8), reg(REG_R9), reg(REG_R10), reg(REG_R11), reg(REG_R12), reg(REG_R13),
              reg(REG_R14), reg(REG_R15));
   // Eight lines of four 32-bit words cover 128 bytes upwards from the saved stack pointer. If
   // that pointer is bad, the read faults and CrashSignalHandler is entered again; the lines
   // already written stay in the file.
   const volatile uint32_t* stack = reinterpret_cast<const volatile uint32_t*>(reg(REG_RSP));
   for (int line = 0; line < 8; ++line) {
      const volatile uint32_t* at = stack + 4 * line;
      out.Printf("stack %p : 0x%08x 0x%08x 0x%08x 0x%08x\n",
                 const_cast<const uint32_t*>(at), at[0], at[1], at[2], at[3]);
   }
}

void WaitForChild(long pid) {
   while (::waitpid(static_cast<pid_t>(pid), nullptr, 0) < 0 && errno == EINTR) {
   }
}

// "[NN] object(symbol+offset) [address]" a frame. The lines pass through
// the demangler, run in a child that appends to the report; when it cannot
// be started the child copies them unchanged.
void WriteFrames(CrashReportWriter& out) {
   void* frames[kMaxCrashFrames];
   int count = ::backtrace(frames, kMaxCrashFrames);
   int pipeFds[2];
   long pid = -1;
   // Without a pipe or a child, pid is negative and the frames go straight to the report, still
   // mangled.
   if (::pipe2(pipeFds, O_CLOEXEC) == 0) {
      pid = RawFork();
      if (pid == 0) {
         ::close(pipeFds[1]);
         // dup2 leaves close-on-exec off on the copies, so standard input and output survive
         // execve while the original descriptors are closed by it. The write end is closed first:
         // held open here, it would keep the copy loop below from ever seeing the end of its
         // input.
         if (::dup2(pipeFds[0], STDIN_FILENO) < 0 || ::dup2(out.GetFd(), STDOUT_FILENO) < 0) {
            _exit(1);
         }
         char* const argv[] = {const_cast<char*>("c++filt"), nullptr};
         char* const envp[] = {nullptr};
         ::execve(kDemangler, argv, envp);
         // Reached only when execve failed, as it does not return on success.
         char buffer[4096];
         ssize_t got;
         while ((got = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0) {
            if (::write(STDOUT_FILENO, buffer, static_cast<size_t>(got)) != got) {
               break;
            }
         }
         _exit(0);
      }
      ::close(pipeFds[0]);
      if (pid < 0) {
         ::close(pipeFds[1]);
      }
   }
   int target = pid > 0 ? pipeFds[1] : out.GetFd();
   for (int i = 0; i < count; ++i) {
      char prefix[16];
      size_t length = SignalSafeSnprintf(prefix, sizeof prefix, "[%02d] ", i);
      // Frames are passed one by one so that each can follow its prefix. If the child has died and
      // SIGPIPE is ignored, the write fails here instead of killing the process.
      if (::write(target, prefix, length) != static_cast<ssize_t>(length)) {
         out.Fail();
         break;
      }
      ::backtrace_symbols_fd(&frames[i], 1, target);
   }
   // Closing the write end gives the child its end of input; waiting before that would block for
   // good. The wait lets the child append its last lines before the closing line is written.
   if (pid > 0) {
      ::close(pipeFds[1]);
      WaitForChild(pid);
   }
}

// Outside the handlers: SIGPIPE ignored or back to its default.
void SetPipeSignalAction(void (*handler)(int)) {
   struct sigaction action;
   std::memset(&action, 0, sizeof action);
   action.sa_handler = handler;
   sigemptyset(&action.sa_mask);
   if (::sigaction(SIGPIPE, &action, nullptr) != 0) {
      ::syslog(LOG_ALERT, "Failed to register SIGPIPE handler %d", errno);
   }
}

// Only the outermost report, which found the flag at 0, clears it; a nested one leaves it set for
// the report it interrupted.
void ReleaseReportFlag(int32_t previous) {
   if (previous == 0) {
      g_reportInProgress.store(0);
   }
}

}  // namespace

void SetCrashReportLocation(const char* name, const char* directory) {
   Str_Snprintf(g_location.name, sizeof g_location.name, "%s", name != nullptr ? name : "");
   Str_Snprintf(g_location.directory, sizeof g_location.directory, "%s",
                directory != nullptr ? directory : "");
   CacheBuildNumber();
}

bool WriteCrashReport(bool firstFault, const char* name, const char* directory,
                      const siginfo_t* info, const void* context) {
   if (name == nullptr || directory == nullptr) {
      return false;
   }
   // The old value tells the calls apart: 0 means that no report was under way, 1 that one was.
   int32_t previous = g_reportInProgress.exchange(1);
   int fd = OpenReport(firstFault, name, directory);
   if (fd < 0) {
      ReleaseReportFlag(previous);
      return true;
   }
   CrashReportWriter out(fd);
   out.Printf("Crash Report build=%u\n", g_buildNumber.load(std::memory_order_relaxed));
   // Tested before firstFault, so a fault inside the first report is announced as such; the other
   // line is for a later fault that finds no report open.
   if (previous == 1) {
      out.Printf("Died with following fault while generating stack trace:\n");
   } else if (!firstFault) {
      out.Printf("Died while handling preceeding fault:\n");
   }
   if (info != nullptr) {
      WriteSignalLines(out, info);
   } else {
      out.Printf("Non-signal termination");
   }
   if (context != nullptr) {
      WriteRegisterLines(out, context);
   }
   // A nested report leaves out the backtrace, since taking it may be what failed the first time.
   if (previous == 0) {
      out.Printf("Backtrace:");
      WriteFrames(out);
   }
   out.Printf("Crash Report complete\n");
   ::close(fd);
   ReleaseReportFlag(previous);
   return out.Failed();
}

void WriteCrashReportIfEnabled(bool firstFault, const siginfo_t* info, const void* context) {
   if (g_location.name[0] != '\0' && g_location.directory[0] != '\0') {
      WriteCrashReport(firstFault, g_location.name, g_location.directory, info, context);
   }
}

void CrashSignalHandler(int, siginfo_t* info, void* context) {
   // The count decides how much is still tried: entry 1 starts a report, entry 2 appends one, and
   // from entry 3 on the process aborts at once, so faults in the handler cannot loop.
   int32_t previous = g_signalEntries.fetch_add(1);
   if (previous == 0) {
      WriteCrashReportIfEnabled(true, info, context);
   } else if (previous == 1) {
      WriteCrashReportIfEnabled(false, info, context);
   }
   std::abort();
}

// The null information selects "Non-signal termination" and the null context leaves out the
// registers; the -1 is not read.
void CrashTerminateHandler() { CrashSignalHandler(-1, nullptr, nullptr); }

void InstallCrashHandlers() {
   CacheBuildNumber();
   // The unwinder is loaded on the first backtrace; that must not happen
   // inside a handler.
   void* frame[1];
   ::backtrace(frame, 1);
   for (int signal : {SIGSEGV, SIGFPE, SIGILL, SIGBUS}) {
      struct sigaction action;
      std::memset(&action, 0, sizeof action);
      action.sa_sigaction = CrashSignalHandler;
      // SA_NODEFER leaves the signal unblocked in its own handler. Without it a second SIGSEGV
      // there would kill the process at once, with no second report.
      action.sa_flags = SA_SIGINFO | SA_NODEFER;
      sigemptyset(&action.sa_mask);
      if (::sigaction(signal, &action, nullptr) != 0) {
         ::syslog(LOG_ALERT, "Failed to register handler for signal %d %d", signal, errno);
      }
   }
   SetPipeSignalAction(SIG_IGN);
   struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
   // The old limit is read before it is lifted. If that fails, the hard limit of 0 tells
   // RestoreCrashHandlers to leave the limit alone.
   if (::getrlimit(RLIMIT_CORE, &g_savedCoreLimit) != 0) {
      g_savedCoreLimit = {0, 0};
   }
   if (::setrlimit(RLIMIT_CORE, &unlimited) != 0) {
      ::syslog(LOG_ALERT, "Failed to change ulimit for core %d", errno);
   }
   g_savedTerminate = std::set_terminate(CrashTerminateHandler);
}

// SIGPIPE goes to its default whatever it was before, and the four fault handlers stay installed,
// so a later fault still reaches CrashSignalHandler.
void RestoreCrashHandlers() {
   SetPipeSignalAction(SIG_DFL);
   if (g_savedCoreLimit.rlim_max != 0 && ::setrlimit(RLIMIT_CORE, &g_savedCoreLimit) != 0) {
      ::syslog(LOG_ALERT, "Failed to change ulimit for core %d", errno);
   }
   std::set_terminate(g_savedTerminate);
}

}  // namespace Fundix::System
