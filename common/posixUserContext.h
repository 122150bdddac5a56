// Operating-system users as reference-counted contexts, and switching the
// calling thread's effective identity to one of them. Only the calling
// thread's ids change: the other threads keep theirs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "fundix/main/object.h"

class UserContext : public virtual Fundix::Object {
public:
   // The name given at creation, else the user database's name of the uid,
   // else "" (looked up again on every call).
   virtual std::string GetUserName() = 0;
   // Makes the context's user and group own the file (following links).
   // Failures are logged and answer false.
   virtual bool SetFileOwner(const char* path) = 0;
};

class PosixUserContext : public UserContext, public Fundix::ObjectImpl {
public:
   PosixUserContext(int32_t uid, int32_t gid, const std::string& userName)
       : _uid(uid), _gid(gid), _userName(userName) {}

   std::string GetUserName() override;
   bool SetFileOwner(const char* path) override;

   int32_t GetUid() const { return _uid; }
   int32_t GetGid() const { return _gid; }

private:
   const int32_t _uid;
   const int32_t _gid;
   const std::string _userName;
};

namespace QordOsLayer {

// The calling thread's effective user and group, without a name. Always true.
bool GetCurrentUserContext(Fundix::Ref<UserContext>& out);
// The named user from the user database; false (out untouched) when there is
// no such user or the lookup fails.
bool GetUserContext(const char* userName, Fundix::Ref<UserContext>& out);
// Makes the context's ids the calling thread's effective ids: the group
// first, then the user. True at once when the effective uid already is the
// context's. False when a change is refused; the thread then has the ids
// it had before (when even the group cannot be put back, the process ends:
// the thread would run as neither user). A context of another class throws
// TypeMismatchException.
bool Impersonate(UserContext* context);

}  // namespace QordOsLayer
