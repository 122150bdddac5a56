// A line reader for C streams.
#pragma once

#include <cstddef>
#include <cstdio>

enum StdIOStatus {
   STDIO_READ_ERROR = 0,
   STDIO_READ_EOF = 1,
   STDIO_READ_LINE = 2,
};

// Reads the next line (LF, CR or CRLF ends it; the ends are not stored).
// maximumLength 0 means no limit. On STDIO_READ_LINE *line is a new
// 0-terminated text the caller frees.
StdIOStatus StdIO_ReadNextLine(FILE* stream, char** line, size_t maximumLength,
                               size_t* length);
