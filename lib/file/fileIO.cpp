// PLACEHOLDER(Base library: file I/O) stands for FileIO_PrivilegedOpen of the
// file-I/O module, which owns the open flags, descriptors and results; this
// stand-in only does the privileged open that the UUID module needs.
#include "lib/file/fileIO.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "lib/misc/id.h"
#include "lib/public/posix.h"

int FileIO_PrivilegedOpen(const char* path, int openFlags) {
   if (path == nullptr) {
      errno = EFAULT;
      return -1;
   }
   if (geteuid() == 0) {
      return Posix_Open(path, openFlags, 0);
   }
   uid_t uid = Id_BeginSuperUser();
   int fd = Posix_Open(path, openFlags, 0);
   int error = errno;
   Id_EndSuperUser(uid);
   errno = error;
   return fd;
}
