// Reader and writer of gzip files over zlib. The reader passes plain files
// through unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "fundix/main/object.h"
#include "fundix/main/reader.h"
#include "fundix/main/writer.h"

struct gzFile_s;  // zlib's gzFile

namespace Fundix::Service {

class GzippedFileReader : public Reader, public ObjectImpl {
public:
   explicit GzippedFileReader(const std::string& fileName);
   ~GzippedFileReader() override;

   // 0 when interrupted (read again), -1 at the end.
   int32_t Read(void* buffer, int32_t length) override;
   void Close() override;

private:
   gzFile_s* _file = nullptr;
   std::string _fileName;
};

// Compression level 1. Compressed data reaches the file at Close.
class GzippedFileWriter : public Writer, public ObjectImpl {
public:
   // Creates or replaces the file.
   explicit GzippedFileWriter(const std::string& fileName);
   // Writes into an open descriptor, which the writer owns: Close also
   // syncs it to the disk before closing it.
   GzippedFileWriter(int fd, const std::string& fileName);
   ~GzippedFileWriter() override;

   void Write(const char* data, int32_t length) override;
   void Close() override;

private:
   gzFile_s* _file = nullptr;
   std::string _fileName;
   int _syncFd = -1;
};

}  // namespace Fundix::Service
