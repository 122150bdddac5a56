// File failures of the system layer: the exception family that names the file
// concerned, and the conversions from the base library's file I/O results and
// from errno values.
#pragma once

#include <string>

#include "fundix/main/exception.h"

namespace Fundix {

// Message: prefix + " : " + path. The path is kept (empty where no file is
// known).
class FileIOException : public Exception {
public:
   static constexpr const char kPrefix[] = "Unkown file io error";

   FileIOException(const std::string& path, const std::string& prefix);

   const std::string& GetPath() const { return _path; }

   FUNDIX_EXCEPTION_COPY_OPERATIONS(FileIOException)

private:
   std::string _path;
};

#define FUNDIX_DECLARE_FILEIO_EXCEPTION(Class, Prefix)                                 \
   class Class : public FileIOException {                                             \
   public:                                                                            \
      static constexpr const char kPrefix[] = Prefix;                                 \
      explicit Class(const std::string& path, const std::string& prefix = kPrefix)    \
         : FileIOException(path, prefix) {}                                           \
      FUNDIX_EXCEPTION_COPY_OPERATIONS(Class)                                         \
   }

FUNDIX_DECLARE_FILEIO_EXCEPTION(FileIONotFoundException, "FileIO error: Could not find file ");
FUNDIX_DECLARE_FILEIO_EXCEPTION(FileIOAlreadyExistsException,
                                "FileIO error : File already exists ");
FUNDIX_DECLARE_FILEIO_EXCEPTION(FileIONoSpaceException, "FileIO error: No space left ");
FUNDIX_DECLARE_FILEIO_EXCEPTION(FileIOPermissionDeniedException,
                                "FileIO error: Permission denied for file ");
FUNDIX_DECLARE_FILEIO_EXCEPTION(FileIOLockFailedException, "FileIO error : Failed to lock file ");

#undef FUNDIX_DECLARE_FILEIO_EXCEPTION

namespace System {

// Result codes of the base library's file I/O functions.
enum FileIOResultCode {
   kFileIOSuccess = 0,
   kFileIOCancelled = 1,
   kFileIOError = 2,  // errno holds the cause
   kFileIOAlreadyExists = 3,
   kFileIOLockFailed = 4,
   kFileIOEndOfFile = 5,
   kFileIONotFound = 6,
   kFileIONoPermission = 7,
   kFileIONameTooLong = 8,
   kFileIOFileTooLarge = 9,
   kFileIONoSpace = 10,
   kFileIONoQuota = 11,
};

// Throws the file exception for a file I/O result; returns for success and
// end of file. Result 2 throws a SystemException from the current errno.
void ThrowFileIOException(int result, const std::string& path);

// Throws the file exception for an errno value, or a SystemException for a
// value that names no file cause.
[[noreturn]] void ThrowFileIOExceptionForErrno(const std::string& path, int value);

}  // namespace System

}  // namespace Fundix
