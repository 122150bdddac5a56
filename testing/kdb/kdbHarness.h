// Wiring a Kdb up the way its owner does: the thread's write connection in a
// thread-local slot of the test, and a password from a string.
#pragma once

#include <cstring>
#include <string>

#include "kdb/kdb.h"

namespace TrevaloTesting {

inline JexKdb::KdbWriteConnection*& ThreadWriteConnection() {
   thread_local JexKdb::KdbWriteConnection* connection = nullptr;
   return connection;
}

// The plain thread-connection hooks over the test's thread-local slot.
inline void SetThreadHooks(JexKdb::Kdb& kdb) {
   kdb.setTlsConnection = [](JexKdb::KdbWriteConnection* c) { ThreadWriteConnection() = c; };
   kdb.getTlsConnection = []() { return ThreadWriteConnection(); };
}

inline JexKdb::Kdb::PasswordProvider Password(const std::string& password) {
   return [password](char* buffer, int32_t size) {
      if (password.size() + 1 > static_cast<size_t>(size)) {
         return false;
      }
      memcpy(buffer, password.c_str(), password.size() + 1);
      return true;
   };
}

}  // namespace TrevaloTesting
