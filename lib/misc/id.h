// User and group ids of the calling thread. The raw system calls change the
// credentials of the calling thread only, so threads may run under
// different effective user ids at the same time.
#pragma once

#include <stddef.h>
#include <sys/types.h>

int Id_SetRESUid(uid_t uid, uid_t euid, uid_t suid);
int Id_SetRESGid(gid_t gid, gid_t egid, gid_t sgid);
int Id_SetGid(gid_t gid);
// The supplementary groups of the calling thread.
int Id_SetGroups(size_t count, const gid_t* groups);
// The previous effective user id, or -1 when the caller already was root.
uid_t Id_BeginSuperUser(void);
void Id_EndSuperUser(uid_t uid);
