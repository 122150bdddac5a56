// Process helpers of lib/user: identity, a directory check and exits.
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/err/err.h"
#include "lib/file/fileIO.h"
#include "lib/misc/msg.h"
#include "lib/misc/util.h"
#include "lib/public/posix.h"
#include "lib/user/userUtil.h"

bool Util_RunningAsRoot(void) {
   return geteuid() == 0;
}

bool Util_EnsureAccessibleDir(const char* path, mode_t mode) {
   char* expanded = Util_ExpandString(path);
   if (expanded == nullptr) {
      return false;
   }
   bool ok = false;
   struct stat record;
   if (Posix_Stat(expanded, &record) != 0) {
      if (Posix_Mkdir(expanded, mode) != 0) {
         Msg_Append("@&!*@*@(msg.util.msde.mkdir)Cannot create directory \"%s\": %s.\n", expanded,
                    Err_ErrString());
         free(expanded);
         return false;
      }
   } else if (!S_ISDIR(record.st_mode)) {
      Msg_Append("@&!*@*@(msg.util.msde.notDir)The path \"%s\" exists, but it is not a "
                 "directory.\n",
                 expanded);
      free(expanded);
      return false;
   }
   if (FileIO_Access(expanded, FIO_ACCESS_READ | FIO_ACCESS_WRITE | FIO_ACCESS_EXECUTE |
                                  FIO_ACCESS_EXISTS) != FIO_SUCCESS) {
      Msg_Append("@&!*@*@(msg.util.msde.noAccess)Directory \"%s\" is not accessible: %s.\n",
                 expanded, Err_ErrString());
   } else {
      ok = true;
   }
   free(expanded);
   return ok;
}

void Util_ExitNormally(int status) {
   exit(status);
}

void Util_ExitImmediately(int status) {
   _exit(status);
}

bool Util_ConstantTrue(void) {
   return true;
}
