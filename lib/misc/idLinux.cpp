/*
 * Wraps the id system calls and builds a temporary switch to root on them: what Id_BeginSuperUser
 * returns must be handed to Id_EndSuperUser on the same thread.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include "lib/log/panic.h"
#include "lib/misc/id.h"

// The raw system calls: the C library's wrappers would change every thread.

int Id_SetRESUid(uid_t uid, uid_t euid, uid_t suid) {
   return (int)syscall(SYS_setresuid, uid, euid, suid);
}

int Id_SetRESGid(gid_t gid, gid_t egid, gid_t sgid) {
   return (int)syscall(SYS_setresgid, gid, egid, sgid);
}

int Id_SetGid(gid_t gid) {
   return (int)syscall(SYS_setgid, gid);
}

int Id_SetGroups(size_t count, const gid_t* groups) {
   return (int)syscall(SYS_setgroups, count, groups);
}

uid_t Id_BeginSuperUser(void) {
   uid_t uid = geteuid();
   if (uid == (uid_t)-1) {
      BASE_NOT_IMPLEMENTED();
   }
   if (uid == 0) {
      // Tells Id_EndSuperUser that there is nothing to undo.
      return (uid_t)-1;
   }
   // Real and saved ids stay unchanged.
   Id_SetRESUid((uid_t)-1, 0, (uid_t)-1);
   return uid;
}

void Id_EndSuperUser(uid_t uid) {
   if (uid != (uid_t)-1 && uid != geteuid()) {
      Id_SetRESUid((uid_t)-1, uid, (uid_t)-1);
   }
}
