// A token that holds one user's password-database record, looked up by user
// id (the peer of a local socket, for example) or by name. Immutable once
// made.
#pragma once

#include <pwd.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "fundix/main/object.h"
#include "fundix/system/impersonator.h"

namespace Fundix::System {

class AuthTokenHelperPosix : public AuthTokenHelper, public ObjectImpl {
public:
   // SystemException with the lookup's error code, or ENOENT when the user
   // has no entry.
   explicit AuthTokenHelperPosix(uid_t uid);
   explicit AuthTokenHelperPosix(const std::string& userName);

   const struct passwd& GetPasswd() override { return _record; }

private:
   std::vector<char> _buffer;  // the strings of the record
   struct passwd _record = {};
};

}  // namespace Fundix::System
