#include "fundix/main/configBackend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/main/gzippedFile.h"
#include "lib/file/file.h"
#include "fundix/system/descriptorWrite.h"
#include "fundix/system/file.h"
#include "fundix/system/fileIOException.h"
#include "fundix/system/systemException.h"
#include "fundix/system/systemFactory.h"

namespace Fundix::Service {

ConfigBackendCloser::~ConfigBackendCloser() {
   try {
      backend->Close();
   } catch (...) {
   }
}

std::string TrimConfigSpace(const std::string& text) {
   static const char kSpace[] = " \r\n\t";
   size_t first = text.find_first_not_of(kSpace);
   if (first == std::string::npos) {
      return std::string();
   }
   size_t last = text.find_last_not_of(kSpace);
   return text.substr(first, last - first + 1);
}

namespace {

// The temporary file of a save: a descriptor it owns, synced to the disk
// before it is closed, so the rename never puts an incomplete file in
// place after a crash.
class SyncedFileWriter : public Writer, public ObjectImpl {
public:
   SyncedFileWriter(int fd, const std::string& path) : _fd(fd), _path(path) {}
   ~SyncedFileWriter() override {
      if (_fd >= 0) {
         ::close(_fd);
      }
   }

   void Write(const char* data, int32_t length) override {
      FUNDIX_ASSERT(_fd >= 0);
      System::WriteAllToDescriptor(_fd, data, length, _path);
   }

   void Close() override {
      if (_fd < 0) {
         return;
      }
      int fd = _fd;
      _fd = -1;
      int result;
      while ((result = ::fsync(fd)) != 0 && errno == EINTR) {
      }
      int error = errno;
      if (::close(fd) != 0 && result == 0) {
         result = -1;
         error = errno;
      }
      if (result != 0) {
         System::ThrowFileIOExceptionForErrno(_path, error);
      }
   }

private:
   int _fd;
   std::string _path;
};

// A new file that nobody else can have prepared: a stale temporary file of
// an earlier failed save is removed first (the entry itself, never what a
// link points to), then the name is created exclusively.
int CreateTemporaryFile(const std::string& path) {
   if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      System::ThrowFileIOExceptionForErrno(path, errno);
   }
   int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
   if (fd < 0) {
      System::ThrowFileIOExceptionForErrno(path, errno);
   }
   return fd;
}

}  // namespace

StringConfigBackend::StringConfigBackend(std::string* content) : _content(content) {}

void StringConfigBackend::OpenReader(Ref<Reader>& out) {
   if (_reader || _writer) {
      throw InProgressException();
   }
   Ref<StringReader> reader;
   CreateStringReader(*_content, reader);
   _reader = reader;
   out = _reader;
}

void StringConfigBackend::OpenWriter(Ref<Writer>& out) {
   if (_reader || _writer) {
      throw InProgressException();
   }
   Ref<StringWriter> writer;
   CreateStringWriter(writer);
   _writer = writer;
   out = _writer;
}

void StringConfigBackend::CommitWriter() {
   FUNDIX_ASSERT(_writer != __null);
   *_content = _writer->ToString();
}

void StringConfigBackend::Close() {
   if (_reader) {
      _reader = nullptr;
   } else {
      _writer = nullptr;
   }
}

FileConfigBackend::FileConfigBackend(const std::string& fileName, int32_t bufferSize,
                                     int32_t flags)
   : _flags(flags), _bufferSize(bufferSize < 0 ? kDefaultBufferSize : bufferSize) {
   Ref<System::File> file;
   System::GetSystemFactory()->CreateFile(fileName, file);
   _fullPath = file->GetFullPath();
   if ((_flags & kGzip) != 0) {
      if (fileName.find(".gz") != std::string::npos) {
         throw InvalidArgumentException("fileName (" + fileName + ") contains .gz extension");
      }
      _target = _fullPath + ".gz";
   } else {
      _target = _fullPath;
   }
}

FileConfigBackend::~FileConfigBackend() = default;

void FileConfigBackend::OpenReader(Ref<Reader>& out) {
   if (_reader || _writer) {
      throw InProgressException();
   }
   if ((_flags & kGzip) != 0) {
      std::string gzPath = _fullPath + ".gz";
      if (File_Exists(gzPath.c_str())) {
         _reader = new GzippedFileReader(gzPath);
         _readPlain = false;
      } else if (File_Exists(_fullPath.c_str())) {
         _reader = new GzippedFileReader(_fullPath);
         _readPlain = true;
      } else {
         throw SystemException(errno, "Failed to open read file " + _fullPath);
      }
   } else {
      System::GetSystemFactory()->CreateFileReader(_fullPath, _reader);
   }
   out = _reader;
}

void FileConfigBackend::OpenWriter(Ref<Writer>& out) {
   if (_reader || _writer) {
      throw InProgressException();
   }
   _temporary = _target + ".tmp";
   int fd = CreateTemporaryFile(_temporary);
   Ref<Writer> file;
   if ((_flags & kGzip) != 0) {
      file = new GzippedFileWriter(fd, _temporary);
   } else {
      file = new SyncedFileWriter(fd, _temporary);
   }
   Ref<BufferedWriter> buffered;
   CreateBufferedWriter(_bufferSize, file.Get(), buffered);
   _writer = buffered;
   out = _writer;
}

void FileConfigBackend::CommitWriter() {
   FUNDIX_ASSERT(_writer != __null);
   Ref<Writer> writer = std::move(_writer);
   writer->Close();
   writer = nullptr;
   if (!File_Replace(_target.c_str(), _temporary.c_str())) {
      throw SystemException(errno, "Failed to replace " + _target + " with " + _temporary);
   }
   if ((_flags & kGzip) != 0 && _readPlain) {
      File_Unlink(_fullPath.c_str());
      _readPlain = false;
   }
}

void FileConfigBackend::Close() {
   if (_reader) {
      _reader = nullptr;
   } else {
      _writer = nullptr;
   }
}

}  // namespace Fundix::Service
