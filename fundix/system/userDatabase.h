// The user and group database calls of the C library, passed through
// unchanged. The Lookup forms return static records that the next call of
// any thread may overwrite; the Get forms are the reentrant ones.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

#include <cstddef>

namespace Fundix::System {

int GetGroupList(const char* user, gid_t group, gid_t* groups, int* count);
struct group* LookupGroupById(gid_t gid);
struct group* LookupGroupByName(const char* name);
struct passwd* LookupPasswdByUid(uid_t uid);
struct passwd* LookupPasswdByName(const char* name);
int GetGroupById(gid_t gid, struct group* record, char* buffer, size_t size,
                 struct group** result);
int GetGroupByName(const char* name, struct group* record, char* buffer, size_t size,
                   struct group** result);
int GetPasswdByUid(uid_t uid, struct passwd* record, char* buffer, size_t size,
                   struct passwd** result);
int GetPasswdByName(const char* name, struct passwd* record, char* buffer, size_t size,
                    struct passwd** result);

}  // namespace Fundix::System
