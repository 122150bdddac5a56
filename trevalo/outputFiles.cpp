#include "trevalo/outputFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

#include "fundix/posix/fileWriterPosix.h"
#include "fundix/system/fileIOException.h"
#include "trevalo/scratchFiles.h"

namespace Trevalo {

namespace {

constexpr const char kNotOwnSingleFile[] =
    "Refusing to read an entry that is not a regular file of this user with a single name";

// Errors of an open without following a link that mean the entry is a
// link, a directory, or a pipe or socket (no reader, or none possible).
bool IsNotAFileError(int error) { return error == ELOOP || error == EISDIR || error == ENXIO; }

bool IsOwnRegularFile(const struct stat& st) {
   return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// An entry at path that may be replaced: none at all, or a regular file of
// the running user.
void CheckReplaceable(const std::string& path) {
   struct stat st;
   if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) {
         return;
      }
      Fundix::System::ThrowFileIOExceptionForErrno(path, errno);
   }
   if (!IsOwnRegularFile(st)) {
      throw RefusedEntryException(path, kNotOwnRegularFile);
   }
}

// Opens path without following a link at its last component and takes it
// only when it is a regular file of the running user with no other name:
// anything else throws FileIOException with refusal, before a byte is read
// or written. O_NONBLOCK keeps a pipe planted at the name from blocking the
// open. An entry that does not exist gives -1 when missingIsNone is set.
Fundix::System::ScopedHandle OpenOwnSingleFile(const std::string& path, int flags, int mode,
                                               const char* refusal, bool missingIsNone) {
   int fd =
       ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode));
   if (fd == -1) {
      int error = errno;
      if (error == ENOENT && missingIsNone) {
         return Fundix::System::ScopedHandle();
      }
      if (IsNotAFileError(error)) {
         throw RefusedEntryException(path, refusal);
      }
      Fundix::System::ThrowFileIOExceptionForErrno(path, error);
   }
   Fundix::System::ScopedHandle handle(fd, [](int32_t descriptor) { ::close(descriptor); });
   struct stat st;
   if (::fstat(fd, &st) != 0) {
      Fundix::System::ThrowFileIOExceptionForErrno(path, errno);
   }
   // A second name would let a write or a read reach a file elsewhere.
   if (!IsOwnRegularFile(st) || st.st_nlink != 1) {
      throw RefusedEntryException(path, refusal);
   }
   return handle;
}

// ".Tamsic-page-" and 16 hex digits: short, whatever the page's own name.
std::string TemporaryName() {
   static thread_local std::random_device source;
   char name[40];
   std::snprintf(name, sizeof name, ".Tamsic-page-%08x%08x", source(), source());
   return name;
}

}  // namespace

Fundix::System::ScopedHandle OpenOwnFileForRewrite(const std::string& path, int mode) {
   // No O_TRUNC: nothing is emptied before the entry has passed the checks.
   Fundix::System::ScopedHandle handle =
       OpenOwnSingleFile(path, O_WRONLY | O_CREAT, mode, kNotOwnRegularFile, false);
   if (::ftruncate(handle.GetHandle(), 0) != 0) {
      Fundix::System::ThrowFileIOExceptionForErrno(path, errno);
   }
   return handle;
}

PageFile::PageFile(const std::string& directory, const std::string& name)
    : _path(directory + "/" + name) {
   CheckReplaceable(_path);
   Fundix::Ref<Fundix::System::FileWriterPosix> writer(new Fundix::System::FileWriterPosix());
   for (int attempt = 0;; attempt++) {
      std::string candidate = directory + "/" + TemporaryName();
      // Made before the file, so that the file is a known scratch file as
      // soon as it exists (scratchFiles.h).
      ScratchFileEntry scratch(candidate);
      try {
         writer->Open(candidate, "0644", false, O_EXCL | O_NOFOLLOW | O_CLOEXEC);
      } catch (const Fundix::FileIOAlreadyExistsException&) {
         if (attempt == 100) {
            throw;
         }
         continue;
      }
      // The entry was made new (O_EXCL) a moment ago: this is that file.
      struct stat st;
      if (::lstat(candidate.c_str(), &st) == 0) {
         scratch.Register(st.st_dev, st.st_ino);
      }
      _temporaryPath = candidate;
      break;
   }
   _writer = writer;
}

PageFile::~PageFile() {
   if (_writer) {
      _writer->Close();
   }
   if (!_committed && !_temporaryPath.empty()) {
      RemoveEntry(_temporaryPath);
      ForgetScratchFile(_temporaryPath);
   }
}

void PageFile::Commit() {
   _writer->Close();
   CheckReplaceable(_path);
   // rename replaces the entry itself: a link planted at the name after the
   // check is replaced, never followed.
   if (::rename(_temporaryPath.c_str(), _path.c_str()) != 0) {
      Fundix::System::ThrowFileIOExceptionForErrno(_path, errno);
   }
   _committed = true;
   // The page stays: the temporary name is gone with the rename.
   ForgetScratchFile(_temporaryPath);
}

bool OpenFetchedFile(const std::string& path, Fundix::System::ScopedHandle& handle) {
   Fundix::System::ScopedHandle opened =
       OpenOwnSingleFile(path, O_RDONLY, 0, kNotOwnSingleFile, true);
   if (opened.GetHandle() == -1) {
      return false;
   }
   handle = std::move(opened);
   return true;
}

OwnNewFile CreateOwnNewFile(const std::string& path, int mode) {
   // O_NONBLOCK: a pipe never blocks the open (it is refused anyway, as
   // O_EXCL refuses every entry at the name).
   int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                   static_cast<mode_t>(mode));
   if (fd == -1) {
      int error = errno;
      if (error == EEXIST) {
         throw RefusedEntryException(path, kEntryAlreadyThere);
      }
      Fundix::System::ThrowFileIOExceptionForErrno(path, error);
   }
   Fundix::System::ScopedHandle handle(fd, [](int32_t descriptor) { ::close(descriptor); });
   struct stat st;
   if (::fstat(fd, &st) != 0) {
      int error = errno;
      ::unlink(path.c_str());
      Fundix::System::ThrowFileIOExceptionForErrno(path, error);
   }
   return OwnNewFile{std::move(handle), st.st_dev, st.st_ino};
}

void RemoveOwnNewFile(const std::string& path, const OwnNewFile& file) {
   struct stat st;
   if (::lstat(path.c_str(), &st) == 0 && st.st_dev == file.device && st.st_ino == file.inode) {
      ::unlink(path.c_str());
   }
}

bool RemoveEntry(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

}  // namespace Trevalo
