#include "fundix/system/userDatabase.h"

namespace Fundix::System {

int GetGroupList(const char* user, gid_t group, gid_t* groups, int* count) {
   return ::getgrouplist(user, group, groups, count);
}

struct group* LookupGroupById(gid_t gid) { return ::getgrgid(gid); }

struct group* LookupGroupByName(const char* name) { return ::getgrnam(name); }

struct passwd* LookupPasswdByUid(uid_t uid) { return ::getpwuid(uid); }

struct passwd* LookupPasswdByName(const char* name) { return ::getpwnam(name); }

int GetGroupById(gid_t gid, struct group* record, char* buffer, size_t size,
                 struct group** result) {
   return ::getgrgid_r(gid, record, buffer, size, result);
}

int GetGroupByName(const char* name, struct group* record, char* buffer, size_t size,
                   struct group** result) {
   return ::getgrnam_r(name, record, buffer, size, result);
}

int GetPasswdByUid(uid_t uid, struct passwd* record, char* buffer, size_t size,
                   struct passwd** result) {
   return ::getpwuid_r(uid, record, buffer, size, result);
}

int GetPasswdByName(const char* name, struct passwd* record, char* buffer, size_t size,
                    struct passwd** result) {
   return ::getpwnam_r(name, record, buffer, size, result);
}

}  // namespace Fundix::System
