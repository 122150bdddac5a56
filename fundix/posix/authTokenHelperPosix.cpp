#include "fundix/posix/authTokenHelperPosix.h"

#include <unistd.h>

#include <cerrno>

#include "fundix/system/systemException.h"
#include "fundix/system/userDatabase.h"

namespace Fundix::System {

namespace {

// The record's strings beyond this are not a user entry but a broken one.
constexpr size_t kMaxBufferSize = 1 << 20;

// Runs the reentrant lookup into the buffer; a buffer the entry does not fit
// into is doubled, as the C library asks.
template <class Lookup>
void FillRecord(std::vector<char>& buffer, struct passwd& record, Lookup lookup) {
   long initial = sysconf(_SC_GETPW_R_SIZE_MAX);
   buffer.resize(initial == -1 ? 8192 : static_cast<size_t>(initial));
   for (;;) {
      struct passwd* found = nullptr;
      int result = lookup(&record, buffer.data(), buffer.size(), &found);
      if (result == ERANGE && buffer.size() < kMaxBufferSize) {
         buffer.resize(buffer.size() * 2);
         continue;
      }
      if (result != 0) {
         ThrowSystemException(result);
      }
      if (found == nullptr) {
         ThrowSystemException(ENOENT);
      }
      return;
   }
}

}  // namespace

AuthTokenHelperPosix::AuthTokenHelperPosix(uid_t uid) {
   FillRecord(_buffer, _record,
              [uid](struct passwd* record, char* buffer, size_t size, struct passwd** found) {
                 return GetPasswdByUid(uid, record, buffer, size, found);
              });
}

AuthTokenHelperPosix::AuthTokenHelperPosix(const std::string& userName) {
   FillRecord(_buffer, _record,
              [&userName](struct passwd* record, char* buffer, size_t size,
                          struct passwd** found) {
                 return GetPasswdByName(userName.c_str(), record, buffer, size, found);
              });
}

}  // namespace Fundix::System
