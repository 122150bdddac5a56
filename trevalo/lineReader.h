// Lines of a file the tool reads whose content it does not control: the
// agent's result file from a host, the catalogue and style sheets from its
// working folder. Whatever the file holds, the reader keeps at most one
// line's bound and its buffer, and reads at most the file's bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "trevalo/lineBreaks.h"

namespace Trevalo {

class LineReader {
public:
   static constexpr uint64_t kNoFileLimit = std::numeric_limits<uint64_t>::max();

   // fd stays the caller's; path names the file in read errors. A line is
   // kept up to maxLineBytes; at most maxFileBytes of the file are read.
   LineReader(int fd, const std::string& path, size_t maxLineBytes,
              uint64_t maxFileBytes = kNoFileLimit);
   LineReader(const LineReader&) = delete;
   LineReader& operator=(const LineReader&) = delete;

   // The next line without its terminator (lines end as lineBreaks.h says,
   // the last one needing none), and whether it was longer than
   // maxLineBytes (then only its start is kept); false at the end of the
   // file, or where the file went past maxFileBytes. A read error throws
   // the file exception of its errno.
   bool Next(std::string& line, bool& cut);
   // True once the file turned out longer than maxFileBytes: Next then
   // ended early, and the line it was reading is lost.
   bool PassedFileLimit() const { return _passedFileLimit; }

private:
   bool Fill();

   int _fd;
   const std::string& _path;
   size_t _maxLineBytes;
   uint64_t _maxFileBytes;
   uint64_t _read = 0;
   bool _passedFileLimit = false;
   char _buffer[8192];
   size_t _next = 0;
   size_t _end = 0;
   LineBreaks _breaks;
};

}  // namespace Trevalo
