/*
 * Maps result codes and errno values to the exception class of their cause. Classes for file
 * causes carry the path; causes without one become a SystemException or the general
 * FileIOException.
 */
#include "fundix/system/fileIOException.h"

#include <errno.h>

#include "fundix/system/systemException.h"

namespace Fundix {

FileIOException::FileIOException(const std::string& path, const std::string& prefix)
   : Exception(prefix + " : " + path), _path(path) {}

namespace System {

void ThrowFileIOException(int result, const std::string& path) {
   switch (result) {
      case kFileIOSuccess:
      case kFileIOEndOfFile:
         return;
      case kFileIOError:
         // Needs errno as the failed call left it, so nothing may run between that call and this
         // one.
         ThrowLastError();
      case kFileIOAlreadyExists:
         throw FileIOAlreadyExistsException(path);
      case kFileIOLockFailed:
         throw FileIOLockFailedException(path);
      case kFileIONotFound:
         throw FileIONotFoundException(path);
      case kFileIONoPermission:
         throw FileIOPermissionDeniedException(path);
      case kFileIONoSpace:
         throw FileIONoSpaceException(path);
      // Codes without a class of their own, such as 8 for a name too long, end here.
      default:
         throw FileIOException(path, FileIOException::kPrefix);
   }
}

void ThrowFileIOExceptionForErrno(const std::string& path, int value) {
   switch (value) {
      // Both refusals count as permission denied.
      case EPERM:
      case EACCES:
         throw FileIOPermissionDeniedException(path);
      case ENOENT:
         throw FileIONotFoundException(path);
      case EEXIST:
         throw FileIOAlreadyExistsException(path);
      case ENOSPC:
         throw FileIONoSpaceException(path);
      case ENOLCK:
         throw FileIOLockFailedException(path);
      default:
         ThrowSystemException(value);
   }
}

}  // namespace System

}  // namespace Fundix
