// PLACEHOLDER(Server common library: configuration registry and password
// munging) stands for the credentials of the registry (section "DB") and
// the legacy munged password form until the registry and munging exist:
// the stored password is taken as given, nothing is read from or written to
// the registry, and the pool ceiling keeps its default.
#include <cstring>

#include "qord/util/qordKdb.h"

bool QordKdb::DecryptPassword(char* buffer, uint64_t size) {
   if (password.size() + 1 > size) {
      return false;
   }
   memcpy(buffer, password.c_str(), password.size() + 1);
   return true;
}

void QordKdb::ConvertMungedPassword() {}

void QordKdb_ReadCredentials(std::string&, std::string&, std::string&) {}

int32_t QordKdb_ReadRegistryMaxConnections(int32_t defaultValue) { return defaultValue; }
