/*
 * Looks users up in the system's user database, gives files to them and switches the calling
 * thread's effective ids. The lookups yield PosixUserContext objects, and Impersonate accepts only
 * that class.
 */
#include "common/posixUserContext.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/qordLog.h"
#include "fundix/main/narrow.h"
#include "fundix/system/panic.h"
#include "lib/misc/id.h"

namespace {

// Room for the strings of one user entry; a longer entry makes the lookup fail, which the callers
// treat like an unknown user.
constexpr size_t kPasswdBufferSize = 512;

Fundix::Service::Logger* OsLayerLogger() {
   return QordLog_Logger(QordLogModule::linuxqordOsLayer_linux);
}

}  // namespace

std::string PosixUserContext::GetUserName() {
   if (!_userName.empty()) {
      return _userName;
   }
   struct passwd entry;
   struct passwd* found = nullptr;
   char buffer[kPasswdBufferSize];
   // No match is reported as 0 with found left null, so both conditions are needed. The name
   // points into buffer and is copied into the returned string.
   if (getpwuid_r(static_cast<uid_t>(_uid), &entry, buffer, sizeof buffer, &found) == 0 &&
       found != nullptr) {
      return found->pw_name;
   }
   return "";
}

bool PosixUserContext::SetFileOwner(const char* path) {
   using Fundix::Service::Level::Verbose;
   struct stat status;
   if (stat(path, &status) != 0) {
      Fundix::Service::Logger* logger = OsLayerLogger();
      Fundix::Service::Log1(logger, Verbose, "[PosixUserContext] Failed to stat file %1", path);
      return false;
   }
   // With the right owner already in place no chown is tried, so a caller without the right to
   // change owners still gets true.
   if (status.st_uid == static_cast<uid_t>(_uid) && status.st_gid == static_cast<gid_t>(_gid)) {
      return true;
   }
   if (chown(path, static_cast<uid_t>(_uid), static_cast<gid_t>(_gid)) == 0) {
      return true;
   }
   // Saved at once, since the logging calls below may overwrite errno.
   int error = errno;
   Fundix::Service::Logger* logger = OsLayerLogger();
   Fundix::Service::Log3(logger, Verbose,
                         "[PosixUserContext] Failed to change owner of %1 to user %2: %3", path,
                         static_cast<uint32_t>(_uid), std::strerror(error));
   return false;
}

namespace QordOsLayer {

bool GetCurrentUserContext(Fundix::Ref<UserContext>& out) {
   out = new PosixUserContext(static_cast<int32_t>(geteuid()), static_cast<int32_t>(getegid()), "");
   return true;
}

bool GetUserContext(const char* userName, Fundix::Ref<UserContext>& out) {
   struct passwd entry;
   struct passwd* found = nullptr;
   char buffer[kPasswdBufferSize];
   if (getpwnam_r(userName, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
      return false;
   }
   out = new PosixUserContext(static_cast<int32_t>(found->pw_uid),
                              static_cast<int32_t>(found->pw_gid), found->pw_name);
   return true;
}

bool Impersonate(UserContext* context) {
   // geteuid reads the calling thread's credentials: the raw id calls below
   // change only this thread's.
   uid_t effectiveUid = geteuid();
   const PosixUserContext* target = Fundix::Narrow<PosixUserContext>(context);
   if (effectiveUid == static_cast<uid_t>(target->GetUid())) {
      return true;
   }
   gid_t effectiveGid = getegid();
   // The value -1 tells the calls to leave that id alone. Real and saved ids therefore stay, which
   // is what lets a thread that began as root switch back later.
   const uid_t keep = static_cast<uid_t>(-1);
   // The group must change first: once the user is no longer root, the thread may lack the
   // privilege to change its group.
   if (Id_SetRESGid(keep, static_cast<gid_t>(target->GetGid()), keep) != 0) {
      return false;
   }
   if (Id_SetRESUid(keep, static_cast<uid_t>(target->GetUid()), keep) != 0) {
      // The group has already moved at this point, so a refused user switch has to undo it before
      // answering false.
      if (Id_SetRESGid(keep, effectiveGid, keep) != 0) {
         // Neither the caller's identity nor the target's: nothing this
         // thread does from here on would run as anyone intended.
         Fundix::Panic(
             "Impersonate: failed to restore the effective group after a refused "
             "user switch");
      }
      return false;
   }
   return true;
}

}  // namespace QordOsLayer
