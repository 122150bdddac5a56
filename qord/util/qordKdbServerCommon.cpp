#include "qord/util/qordKdbServerCommon.h"

#include <unistd.h>

std::string QordKdb_GetExecPath() {
   char path[4096];
   ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
   if (length <= 0) {
      return "";
   }
   std::string text(path, static_cast<size_t>(length));
   size_t slash = text.rfind('/');
   return slash == std::string::npos ? "" : text.substr(0, slash + 1);
}

bool QordKdb_IsServerInstanceFlagSet() { return false; }
