#include "fundix/posix/impersonatorPosix.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "fundix/posix/authTokenHelperPosix.h"
#include "fundix/system/panic.h"
#include "fundix/system/systemException.h"
#include "fundix/system/userDatabase.h"
#include "lib/misc/id.h"

namespace Fundix::System {

namespace {

// The kernel's limit on supplementary groups.
constexpr int kMaxGroups = 65536;

// The user's groups as the group database lists them, its own group first.
std::vector<gid_t> GroupsOf(const char* userName, gid_t gid) {
   int capacity = 32;
   std::vector<gid_t> groups(static_cast<size_t>(capacity));
   for (;;) {
      int count = capacity;
      if (GetGroupList(userName, gid, groups.data(), &count) >= 0) {
         groups.resize(static_cast<size_t>(count));
         return groups;
      }
      // count now says how many there are.
      capacity = count > capacity ? count : capacity * 2;
      if (capacity > kMaxGroups) {
         ThrowSystemException(EINVAL);
      }
      groups.resize(static_cast<size_t>(capacity));
   }
}

// The group ids of the calling thread, to put back after a refused switch.
struct GroupIdentity {
   gid_t real = 0;
   gid_t effective = 0;
   gid_t saved = 0;
   std::vector<gid_t> groups;
};

GroupIdentity CurrentGroups() {
   // Both are plain system calls: they read the calling thread's ids.
   GroupIdentity current;
   if (getresgid(&current.real, &current.effective, &current.saved) != 0) {
      ThrowLastError();
   }
   int count = getgroups(0, nullptr);
   if (count < 0) {
      ThrowLastError();
   }
   current.groups.resize(static_cast<size_t>(count));
   count = getgroups(count, current.groups.data());
   if (count < 0) {
      ThrowLastError();
   }
   current.groups.resize(static_cast<size_t>(count));
   return current;
}

[[noreturn]] void PanicWithError(const char* what, int error) {
   Panic(std::string("Impersonator: ") + what + ": " + ErrorText(error));
}

}  // namespace

IdentityCalls IdentityCalls::ForThisThread() {
   return IdentityCalls{Id_SetGid, Id_SetGroups, Id_SetRESUid, Id_SetRESGid};
}

ImpersonatorPosix::ImpersonatorPosix() : _calls(IdentityCalls::ForThisThread()) {}

ImpersonatorPosix::ImpersonatorPosix(IdentityCalls calls) : _calls(std::move(calls)) {}

bool ImpersonatorPosix::ImpersonateUser(const std::string& userName, AuthTokenHelper* token) {
   Ref<AuthTokenHelper> own;
   if (token == nullptr) {
      own = new AuthTokenHelperPosix(userName);
      token = own.Get();
   }
   const struct passwd& user = token->GetPasswd();
   std::vector<gid_t> groups = GroupsOf(user.pw_name, user.pw_gid);
   GroupIdentity before = CurrentGroups();

   // Undoes the group steps that are in force; the thread must not go on
   // with half of another user's identity.
   auto putBack = [&](bool groupsChanged) {
      if (groupsChanged &&
          _calls.setGroups(before.groups.size(), before.groups.data()) != 0) {
         PanicWithError("failed to restore the groups after a refused switch", errno);
      }
      if (_calls.setResGid(before.real, before.effective, before.saved) != 0) {
         PanicWithError("failed to restore the group id after a refused switch", errno);
      }
   };

   if (_calls.setGid(user.pw_gid) != 0) {
      ThrowLastError();  // nothing has changed
   }
   if (_calls.setGroups(groups.size(), groups.data()) != 0) {
      int error = errno;
      putBack(false);
      ThrowSystemException(error);
   }
   if (_calls.setResUid(static_cast<uid_t>(-1), user.pw_uid, static_cast<uid_t>(-1)) != 0) {
      int error = errno;
      putBack(true);
      ThrowSystemException(error);
   }
   return true;
}

bool ImpersonatorPosix::RevertToRoot() {
   Ref<AuthTokenHelperPosix> root;
   std::vector<gid_t> groups;
   try {
      root = new AuthTokenHelperPosix(static_cast<uid_t>(0));
      groups = GroupsOf(root->GetPasswd().pw_name, root->GetPasswd().pw_gid);
   } catch (const SystemException& e) {
      PanicWithError("failed to look up root in the password database", e.GetErrorCode());
   }
   if (_calls.setResUid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) != 0) {
      PanicWithError("failed to take back user id 0", errno);
   }
   if (_calls.setGid(root->GetPasswd().pw_gid) != 0) {
      PanicWithError("failed to take back root's group id", errno);
   }
   if (_calls.setGroups(groups.size(), groups.data()) != 0) {
      PanicWithError("failed to take back root's groups", errno);
   }
   return true;
}

std::string ImpersonatorPosix::GetCurrentUserName() {
   Ref<AuthTokenHelperPosix> token = new AuthTokenHelperPosix(geteuid());
   return token->GetPasswd().pw_name;
}

}  // namespace Fundix::System
