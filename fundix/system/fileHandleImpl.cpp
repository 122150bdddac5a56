/*
 * Forwards each operation to one descriptor record of the base library and translates its
 * failures. Construction only stores the path; Open has to succeed before bytes can be moved.
 * Failed opens, reads and writes throw through ThrowFileIOException with that path, while failed
 * seeks and size queries throw from errno. Close, Sync and Truncate report failure by their return
 * value instead.
 */
#include "fundix/system/fileHandleImpl.h"

#include <climits>

#include "fundix/main/exception.h"
#include "fundix/system/fileIOException.h"
#include "fundix/system/systemException.h"

namespace Fundix::System {

namespace {

// The base library moves at most INT_MAX bytes a call.
void CheckCount(int64_t count) {
   // INT_MAX itself passes; -1 and 2,147,483,648 are refused before the cast to size_t.
   if (count < 0 || count > INT_MAX) {
      throw InvalidArgumentException("byte count " + std::to_string(count));
   }
}

}  // namespace

FileHandleImpl::FileHandleImpl(const std::string& path) : _path(path) {
   // Marks the record as not open, so the destructor of a handle that was never opened closes
   // nothing.
   FileIO_Invalidate(&_descriptor);
}

FileHandleImpl::~FileHandleImpl() {
   if (FileIO_IsValid(&_descriptor)) {
      FileIO_Close(&_descriptor);
   }
}

void FileHandleImpl::Open(int32_t action, int32_t access) {
   int result = FileIO_Open(&_descriptor, _path.c_str(), static_cast<uint32_t>(access),
                            static_cast<FileIOOpenAction>(action));
   if (result != kFileIOSuccess) {
      ThrowFileIOException(result, _path);
   }
}

int32_t FileHandleImpl::Close() { return FileIO_Close(&_descriptor); }

bool FileHandleImpl::IsValid() { return FileIO_IsValid(&_descriptor); }

int64_t FileHandleImpl::Read(void* buffer, int64_t count) {
   CheckCount(count);
   size_t done = 0;
   int result = FileIO_Read(&_descriptor, buffer, static_cast<size_t>(count), &done);
   // End of file is a normal outcome: asking for 16 bytes with 2 left returns 2.
   if (result != kFileIOSuccess && result != kFileIOEndOfFile) {
      ThrowFileIOException(result, _path);
   }
   return static_cast<int64_t>(done);
}

int64_t FileHandleImpl::Write(const void* buffer, int64_t count) {
   CheckCount(count);
   size_t done = 0;
   int result = FileIO_Write(&_descriptor, buffer, static_cast<size_t>(count), &done);
   if (result != kFileIOSuccess) {
      ThrowFileIOException(result, _path);
   }
   return static_cast<int64_t>(done);
}

bool FileHandleImpl::Sync() { return FileIO_Sync(&_descriptor) == 0; }

int64_t FileHandleImpl::Seek(int64_t offset, int32_t origin) {
   int64_t position = FileIO_Seek(&_descriptor, offset, static_cast<FileIOSeekOrigin>(origin));
   if (position == -1) {
      ThrowLastError();
   }
   return position;
}

int64_t FileHandleImpl::GetSize() {
   int64_t size = FileIO_GetSize(&_descriptor);
   if (size == -1) {
      ThrowLastError();
   }
   return size;
}

bool FileHandleImpl::Truncate(int64_t length) {
   // The sign is tested before the cast, which would turn -1 into the largest unsigned length.
   return length >= 0 && FileIO_Truncate(&_descriptor, static_cast<uint64_t>(length));
}

}  // namespace Fundix::System
