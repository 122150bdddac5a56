// Switching the calling thread's process identity to another user and back,
// and the password-database record of a user.
#pragma once

#include <pwd.h>

#include <string>

#include "public/fundix/common.h"

namespace Fundix::System {

// One user's password-database record.
class AuthTokenHelper : public virtual Object {
public:
   virtual const struct passwd& GetPasswd() = 0;
};

class Impersonator : public virtual Object {
public:
   // Becomes the user (group, supplementary groups, effective user id); the
   // token's record, or the one looked up by name when token is null.
   // SystemException when a step fails.
   virtual bool ImpersonateUser(const std::string& userName, AuthTokenHelper* token) = 0;
   // Becomes root again.
   virtual bool RevertToRoot() = 0;
   // The name of the calling thread's effective user.
   virtual std::string GetCurrentUserName() = 0;
};

}  // namespace Fundix::System
