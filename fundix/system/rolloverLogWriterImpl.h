// The byte sink behind every file log output: writes into a numbered log
// file and moves on to a fresh one, through a file roller, whenever the
// current file would grow past the size limit. Each file starts with the
// log section header; each file left because it is full ends with
// "Writer rotated...".
//
// No lock of its own: the log writer above it serialises Write, Close and
// the release of the last reference.
#pragma once

#include <cstdint>

#include "fundix/main/object.h"
#include "fundix/main/writer.h"
#include "fundix/system/fileRoller.h"

namespace Fundix::System {

class RolloverLogWriterImpl : public Writer, public ObjectImpl {
public:
   // Opens the first file through the roller and writes the header into it;
   // the roller's exceptions pass to the caller.
   RolloverLogWriterImpl(int64_t maxFileSize, FileRoller* roller);

   // A record that does not fit what is left of the current file starts a
   // new file; only a record longer than a whole file is split. When a new
   // file cannot be had, the reason is noted in the current file, logging
   // goes on there (the next attempt comes after another maxFileSize bytes)
   // and the roller's exception is rethrown once the record is written.
   void Write(const char* data, int32_t length) override;
   // Closes the current file; later writes are dropped.
   void Close() override;

private:
   void Rotate();

   int64_t _remaining;
   int64_t _maxFileSize;
   Ref<Writer> _current;
   Ref<FileRoller> _roller;
};

}  // namespace Fundix::System
