#include "fundix/main/gzippedFile.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>

#include "fundix/system/fileIOException.h"
#include "fundix/system/systemException.h"

namespace Fundix::Service {

namespace {

const char* CodeText(int code) {
   switch (code) {
      case Z_STREAM_END:
         return "Stream end";
      case Z_NEED_DICT:
         return "Need dict";
      case Z_STREAM_ERROR:
         return "Stream error";
      case Z_DATA_ERROR:
         return "Data error";
      case Z_MEM_ERROR:
         return "Memory error";
      case Z_BUF_ERROR:
         return "Buffer error";
      case Z_VERSION_ERROR:
         return "Version error";
      default:
         return "Unknown error";
   }
}

[[noreturn]] void ThrowZlibError(int code, const std::string& fileName, const std::string& text) {
   if (code == Z_ERRNO) {
      throw SystemException(errno, text + " " + fileName);
   }
   throw FileIOException(fileName,
                         text + " " + fileName + " Zlib error " + CodeText(code));
}

[[noreturn]] void ThrowOpenError(const std::string& fileName, const char* text) {
   ThrowZlibError(errno != 0 ? Z_ERRNO : Z_MEM_ERROR, fileName, text);
}

bool IsRetry(int code) { return code == Z_ERRNO && (errno == EINTR || errno == EAGAIN); }

}  // namespace

GzippedFileReader::GzippedFileReader(const std::string& fileName) : _fileName(fileName) {
   errno = 0;
   _file = gzopen(fileName.c_str(), "rb");
   if (_file == nullptr) {
      ThrowOpenError(fileName, "Failed to open read file");
   }
}

GzippedFileReader::~GzippedFileReader() { Close(); }

int32_t GzippedFileReader::Read(void* buffer, int32_t length) {
   if (_file == nullptr || length <= 0) {
      return _file == nullptr ? -1 : 0;
   }
   int n = gzread(_file, buffer, static_cast<unsigned>(length));
   if (n > 0) {
      return n;
   }
   int code = Z_OK;
   gzerror(_file, &code);
   if (n == 0) {
      // zlib ends a cut-off stream like a whole one and only notes "unexpected
      // end of file": that is a damaged file, not the end of the content.
      if (code != Z_BUF_ERROR) {
         return -1;
      }
      ThrowZlibError(code, _fileName, "Failed to read file");
   }
   if (IsRetry(code)) {
      return 0;
   }
   ThrowZlibError(code, _fileName, "Failed to read file");
}

void GzippedFileReader::Close() {
   if (_file != nullptr) {
      gzclose(_file);
      _file = nullptr;
   }
}

GzippedFileWriter::GzippedFileWriter(const std::string& fileName) : _fileName(fileName) {
   errno = 0;
   _file = gzopen(fileName.c_str(), "wb1");
   if (_file == nullptr) {
      ThrowOpenError(fileName, "Failed to open write file");
   }
}

GzippedFileWriter::GzippedFileWriter(int fd, const std::string& fileName)
   : _fileName(fileName), _syncFd(fd) {
   // zlib closes the descriptor it is given; the writer keeps its own to
   // sync the file after zlib's last write.
   errno = 0;
   int zlibFd = ::dup(fd);
   if (zlibFd >= 0) {
      _file = gzdopen(zlibFd, "wb1");
      if (_file == nullptr) {
         ::close(zlibFd);
      }
   }
   if (_file == nullptr) {
      int error = errno;
      ::close(_syncFd);
      _syncFd = -1;
      errno = error;
      ThrowOpenError(fileName, "Failed to open write file");
   }
}

GzippedFileWriter::~GzippedFileWriter() {
   if (_file != nullptr) {
      gzclose(_file);
   }
   if (_syncFd >= 0) {
      ::close(_syncFd);
   }
}

void GzippedFileWriter::Write(const char* data, int32_t length) {
   int32_t written = 0;
   while (written < length) {
      int n = gzwrite(_file, data + written, static_cast<unsigned>(length - written));
      if (n > 0) {
         written += n;
         continue;
      }
      int code = Z_OK;
      gzerror(_file, &code);
      if (!IsRetry(code)) {
         ThrowZlibError(code, _fileName, "Failed to write file");
      }
   }
}

void GzippedFileWriter::Close() {
   if (_file != nullptr) {
      gzFile file = _file;
      _file = nullptr;
      errno = 0;
      int code = gzclose(file);
      if (code != Z_OK) {
         if (_syncFd >= 0) {
            int error = errno;
            ::close(_syncFd);
            _syncFd = -1;
            errno = error;
         }
         ThrowZlibError(code, _fileName, "Failed to close file");
      }
   }
   if (_syncFd >= 0) {
      int fd = _syncFd;
      _syncFd = -1;
      int result;
      while ((result = ::fsync(fd)) != 0 && errno == EINTR) {
      }
      int error = errno;
      ::close(fd);
      if (result != 0) {
         throw SystemException(error, "Failed to sync file " + _fileName);
      }
   }
}

}  // namespace Fundix::Service
