// Switches the calling thread's effective user to another user and back to
// root. Only the calling thread changes: the ids and the supplementary
// groups are set with raw system calls, which the C library would otherwise
// apply to every thread of the process. The process environment (USER,
// HOME, SHELL) is left alone: it is shared by all threads, and nothing reads
// it after a switch.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

#include "fundix/main/object.h"
#include "fundix/system/impersonator.h"

namespace Fundix::System {

// The credential changes an impersonator makes on the calling thread; each
// answers 0 or -1 with errno. Tests put their own in place.
struct IdentityCalls {
   std::function<int(gid_t)> setGid;
   std::function<int(size_t, const gid_t*)> setGroups;
   std::function<int(uid_t, uid_t, uid_t)> setResUid;
   std::function<int(gid_t, gid_t, gid_t)> setResGid;

   // The raw system calls.
   static IdentityCalls ForThisThread();
};

class ImpersonatorPosix : public Impersonator, public ObjectImpl {
public:
   ImpersonatorPosix();
   explicit ImpersonatorPosix(IdentityCalls calls);

   // Group id, supplementary groups (the user's from the group database),
   // then the effective user id; true once all three are in force. A step
   // that fails puts the thread back to the groups it had and throws
   // SystemException with the step's error; a failed put-back ends the
   // process.
   bool ImpersonateUser(const std::string& userName, AuthTokenHelper* token) override;
   // Effective user id 0 first (the group changes need it), then root's
   // group id and groups. Returns true; a failure ends the process, since
   // whatever the thread ran next would run as the wrong user.
   bool RevertToRoot() override;
   // The name of the thread's effective user; SystemException ENOENT when it
   // has no entry.
   std::string GetCurrentUserName() override;

private:
   IdentityCalls _calls;
};

}  // namespace Fundix::System
