/* A stand-in for the hypervisor kernel's user compatibility library, for
 * the child-process tests: the fork-and-execute spawns with posix_spawn
 * (the child in a process group of its own, started in the directory given,
 * with the given descriptors as 0, 1 and 2 and nothing else open), and can
 * be told to fail with a status. Statuses are kTestStatusBase + an errno
 * value. */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdatomic.h>
#include <sys/types.h>

enum { kTestStatusBase = 0x4b00 };

static atomic_int failWith = 0;
static atomic_int calls = 0;

/* 0: spawn; otherwise every later call answers this status. */
void KelvouserTest_FailWith(int status) { atomic_store(&failWith, status); }

int KelvouserTest_Calls(void) { return atomic_load(&calls); }

int KelvouserStatus_CodeToErrno(int status) {
   return status > kTestStatusBase ? status - kTestStatusBase : EIO;
}

int KelvouserCompat_ForkExec(const char* path, char* const arguments[],
                             char* const environment[], int directory, const int* descriptors,
                             int count, unsigned flags, pid_t* pid) {
   (void)flags;
   atomic_fetch_add(&calls, 1);
   int status = atomic_load(&failWith);
   if (status != 0) {
      return status;
   }
   posix_spawn_file_actions_t actions;
   posix_spawnattr_t attributes;
   posix_spawn_file_actions_init(&actions);
   posix_spawnattr_init(&attributes);
   for (int i = 0; i < count; ++i) {
      posix_spawn_file_actions_adddup2(&actions, descriptors[i], i);
   }
   if (directory >= 0) {
      posix_spawn_file_actions_addfchdir_np(&actions, directory);
   }
   posix_spawn_file_actions_addclosefrom_np(&actions, count);
   sigset_t all;
   sigfillset(&all);
   sigset_t none;
   sigemptyset(&none);
   posix_spawnattr_setsigdefault(&attributes, &all);
   posix_spawnattr_setsigmask(&attributes, &none);
   posix_spawnattr_setpgroup(&attributes, 0);
   posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                             POSIX_SPAWN_SETSIGMASK);
   int error = posix_spawn(pid, path, &actions, &attributes, arguments, environment);
   posix_spawn_file_actions_destroy(&actions);
   posix_spawnattr_destroy(&attributes);
   return error == 0 ? 0 : kTestStatusBase + error;
}
