// The path wrappers: file names and commands in the current code set.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/log/panic.h"
#include "lib/public/posix.h"
#include "lib/string/str.h"
#include "lib/unicode/unicode.h"

namespace {

// One converted argument: null stays null; a failed conversion sets EINVAL.
// On success errno is what it was before, so the C library call starts
// from the caller's errno.
class Converted {
public:
   // errno is captured in the initialiser, before the conversion can disturb it. Null text skips
   // the conversion and is not a failure, so the system call receives the null and judges it
   // itself.
   explicit Converted(const char* text) : _saved(errno) {
      if (text != nullptr) {
         _bytes = (char*)Unicode_GetAllocBytes(text, STRING_ENCODING_DEFAULT);
         _failed = _bytes == nullptr;
      }
      errno = _failed ? EINVAL : _saved;
   }
   // The bytes live only as long as this object, so the pointer from Get must not be kept after
   // the wrapper returns.
   ~Converted() { free(_bytes); }
   // A copy would free the same bytes a second time.
   Converted(const Converted&) = delete;
   Converted& operator=(const Converted&) = delete;

   bool Failed() const { return _failed; }
   const char* Get() const { return _bytes; }

private:
   int _saved;
   char* _bytes = nullptr;
   bool _failed = false;
};

// The length -1 means the bytes run up to their terminator. The result is a new string that the
// caller frees.
char* FromCurrent(const char* bytes) {
   return Unicode_AllocWithLength(bytes, -1, STRING_ENCODING_DEFAULT);
}

}  // namespace

int Posix_Open(const char* path, int flags, mode_t mode) {
   Converted p(path);
   if (p.Failed()) {
      return -1;
   }
   // Without O_CREAT the caller's mode is replaced by 0, so opening an existing file with 0777
   // passes no mode on.
   return open(p.Get(), flags, (flags & O_CREAT) != 0 ? mode : 0);
}

FILE* Posix_Fopen(const char* path, const char* mode) {
   Converted p(path);
   if (p.Failed()) {
      return nullptr;
   }
   return fopen(p.Get(), mode);
}

int Posix_Unlink(const char* path) {
   Converted p(path);
   return p.Failed() ? -1 : unlink(p.Get());
}

int Posix_Rmdir(const char* path) {
   Converted p(path);
   return p.Failed() ? -1 : rmdir(p.Get());
}

int Posix_Mkdir(const char* path, mode_t mode) {
   Converted p(path);
   return p.Failed() ? -1 : mkdir(p.Get(), mode);
}

int Posix_Chmod(const char* path, mode_t mode) {
   Converted p(path);
   return p.Failed() ? -1 : chmod(p.Get(), mode);
}

int Posix_Mkfifo(const char* path, mode_t mode) {
   Converted p(path);
   return p.Failed() ? -1 : mkfifo(p.Get(), mode);
}

// Both names must convert before anything is renamed; a failure of either leaves the file system
// untouched.
int Posix_Rename(const char* fromPath, const char* toPath) {
   Converted from(fromPath);
   if (from.Failed()) {
      return -1;
   }
   Converted to(toPath);
   return to.Failed() ? -1 : rename(from.Get(), to.Get());
}

int Posix_Stat(const char* path, struct stat* record) {
   Converted p(path);
   return p.Failed() ? -1 : stat(p.Get(), record);
}

int Posix_Lstat(const char* path, struct stat* record) {
   Converted p(path);
   return p.Failed() ? -1 : lstat(p.Get(), record);
}

int Posix_Statfs(const char* path, struct statfs* record) {
   Converted p(path);
   return p.Failed() ? -1 : statfs(p.Get(), record);
}

int Posix_Access(const char* path, int mode) {
   Converted p(path);
   return p.Failed() ? -1 : access(p.Get(), mode);
}

int Posix_EuidAccess(const char* path, int mode) {
   Converted p(path);
   return p.Failed() ? -1 : euidaccess(p.Get(), mode);
}

DIR* Posix_OpenDir(const char* path) {
   Converted p(path);
   return p.Failed() ? nullptr : opendir(p.Get());
}

FILE* Posix_Popen(const char* command, const char* mode) {
   Converted c(command);
   return c.Failed() ? nullptr : popen(c.Get(), mode);
}

// A null list is a success with a null result, so callers must go by the return value and not by
// the pointer. A converted list belongs to the caller, who releases it with Unicode_FreeList.
bool PosixConvertToCurrentList(char* const* list, char*** converted) {
   *converted = nullptr;
   if (list == nullptr) {
      return true;
   }
   char** out = Unicode_GetAllocList(list, -1, STRING_ENCODING_DEFAULT);
   if (out == nullptr) {
      errno = EINVAL;
      return false;
   }
   *converted = out;
   return true;
}

// Returns only on failure, since a successful execvp replaces the process. That is why the code
// after the call can clean up and return -1 without a test.
int Posix_Execvp(const char* program, char* const argv[]) {
   Converted p(program);
   if (p.Failed()) {
      return -1;
   }
   // Converting the list may change errno even when it succeeds, so the value is put back before
   // execvp.
   int saved = errno;
   char** args = nullptr;
   if (!PosixConvertToCurrentList(argv, &args)) {
      return -1;
   }
   errno = saved;
   execvp(p.Get(), args);
   // Held across the release of the list, which could otherwise overwrite the reason execvp
   // failed.
   int error = errno;
   Unicode_FreeList(args, -1);
   errno = error;
   return -1;
}

char* Posix_ReadLink(const char* path) {
   Converted p(path);
   if (p.Failed()) {
      return nullptr;
   }
   char target[4096];
   // readlink does not terminate what it writes, so one byte is held back for the terminator. A
   // target of 4095 bytes is the longest that fits.
   ssize_t length = readlink(p.Get(), target, sizeof target - 1);
   if (length == -1) {
      return nullptr;
   }
   if (length > (ssize_t)sizeof target - 1) {
      BASE_NOT_IMPLEMENTED();
   }
   target[length] = '\0';
   return FromCurrent(target);
}

char* Posix_RealPath(const char* path) {
   Converted p(path);
   if (p.Failed()) {
      return nullptr;
   }
   // realpath requires a buffer of at least PATH_MAX bytes when it is given one.
   char resolved[PATH_MAX];
   if (realpath(p.Get(), resolved) == nullptr) {
      return nullptr;
   }
   return FromCurrent(resolved);
}

// Formats first and converts the finished text, so string arguments are expected in UTF-8. The
// return value counts bytes in the current code set: an e with an acute accent is two in UTF-8 but
// one in Latin-1.
int Posix_Fprintf(FILE* stream, const char* format, ...) {
   va_list args;
   va_start(args, format);
   char* text = Str_Vasprintf(nullptr, format, args);
   va_end(args);
   if (text == nullptr) {
      return -1;
   }
   Converted c(text);
   free(text);
   if (c.Failed()) {
      return -1;
   }
   // Printed through "%s" because the text is already formatted; a percent sign in it must not be
   // read as a directive.
   return fprintf(stream, "%s", c.Get());
}
