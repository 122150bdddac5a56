// Process services of the host layer: program paths, bitness, the reset of
// a forked child and the existence test of a process.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

#include "lib/err/err.h"
#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/hostinfo.h"
#include "lib/misc/id.h"
#include "lib/public/posix.h"
#include "lib/unicode/unicode.h"

// Privilege 0 reads the link as root, 1 with the caller's own ids; larger values give null. The
// caller frees the result.
char* Hostinfo_GetModulePath(uint32_t privilege) {
   if (privilege > 1) {
      Warning("%s: invalid privilege parameter\n", "Hostinfo_GetModulePath");
      return nullptr;
   }
   char* path;
   if (privilege == 0) {
      uid_t uid = Id_BeginSuperUser();
      path = Posix_ReadLink("/proc/self/exe");
      // Switching back makes further system calls that may overwrite errno, which the warning
      // below still needs.
      int error = errno;
      Id_EndSuperUser(uid);
      errno = error;
   } else {
      path = Posix_ReadLink("/proc/self/exe");
   }
   if (path == nullptr) {
      Warning("HOSTINFO: %s: readlink failed: %s\n", "Hostinfo_GetModulePath",
              Err_Errno2String(errno));
   }
   return path;
}

char* Hostinfo_GetModulePathOfAddress(void* address) {
   Dl_info info;
   // Unlike most calls here, dladdr reports failure with 0.
   if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
      return nullptr;
   }
   return Unicode_AllocWithLength(info.dli_fname, -1, STRING_ENCODING_DEFAULT);
}

int Hostinfo_GetSystemBitness(void) {
   struct utsname name;
   if (uname(&name) != 0) {
      return -1;
   }
   return strstr(name.machine, "x86_64") != nullptr ? 64 : 32;
}

void Hostinfo_ResetProcessState(const int* keepFds, size_t numKeepFds) {
   struct itimerval stopped;
   // A zero it_value disarms a timer.
   memset(&stopped, 0, sizeof stopped);
   setitimer(ITIMER_REAL, &stopped, nullptr);
   setitimer(ITIMER_VIRTUAL, &stopped, nullptr);
   setitimer(ITIMER_PROF, &stopped, nullptr);

   struct sigaction action;
   memset(&action, 0, sizeof action);
   action.sa_handler = SIG_DFL;
   sigfillset(&action.sa_mask);
   action.sa_flags = SA_RESTART;
   // sigaction refuses SIGKILL, SIGSTOP and numbers the system lacks; its result is ignored, so
   // the loop just passes over them.
   for (int signal = 1; signal <= 65; signal++) {
      sigaction(signal, &action, nullptr);
   }

   // Descriptors 0 to 2 stay open without being listed. With keepFds {5} and a limit of 1024 this
   // closes 1023 down to 6, then 4 and 3.
   for (long fd = sysconf(_SC_OPEN_MAX) - 1; fd > 2; fd--) {
      bool keep = false;
      for (size_t i = 0; i < numKeepFds && !keep; i++) {
         keep = keepFds[i] == fd;
      }
      if (!keep) {
         close((int)fd);
      }
   }

   struct rlimit limit;
   if (getrlimit(RLIMIT_AS, &limit) == 0) {
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_AS, &limit);
   }

   uid_t euid = geteuid();
   // Only the effective id changes, so the last line can put it back.
   Id_SetRESUid((uid_t)-1, 0, (uid_t)-1);
#if defined(__x86_64__) || defined(__i386__)
   // A kernel built without I/O privilege levels answers ENOSYS: there is
   // nothing to lower then.
   if (iopl(0) != 0 && errno != ENOSYS) {
      BASE_NOT_IMPLEMENTED();
   }
#endif
   Id_SetRESUid((uid_t)-1, euid, (uid_t)-1);
}

int ProcessExists(pid_t pid) {
   // Signal 0 delivers nothing and only runs the checks. EPERM proves that the process exists but
   // belongs to someone else.
   if (kill(pid, 0) == 0 || errno == EPERM) {
      return 1;
   }
   // 2 means the question stayed open, so the result is not a plain yes or no.
   return errno == ESRCH ? 0 : 2;
}
