// Text files of a Kopi transfer (file type 1): one line per block, sent
// with a single LF and written with LF or, with the windows flag, CR LF.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/err/err.h"
#include "lib/file/file.h"
#include "lib/kopilib/kopiInternal.h"
#include "lib/log/panic.h"
#include "lib/misc/stdIO.h"
#include "lib/misc/util.h"
#include "lib/public/posix.h"

namespace {

// Carries text line by line between a stdio stream and transfer blocks, through the function table
// txtFileOps. TxtRead turns the next line into a block ending in LF, and TxtWrite swaps a block's
// last byte for the line end chosen at open. TxtOpen creates the TextFile that the calls on an
// open file share, and TxtClose releases it with its stream. Transfers are sequential, since both
// work at the stream's current position.
struct TextFile {
   FILE* stream;
   int32_t lastStatus;  // StdIOStatus of the last read
   bool windows;
   uint64_t done;
   uint64_t total;
};

TextFile* Text(void* file) { return static_cast<TextFile*>(file); }

// The stream's size, its position kept; false after a debug line.
bool StreamSize(FILE* stream, uint64_t* size) {
   long position = ftell(stream);
   if (position < 0) {
      KopiLogDebug("Failed to get current position: %s", Err_ErrString());
      return false;
   }
   // On a stream being written, the seek also pushes buffered output to the file, so the size
   // includes lines TxtWrite has just written.
   if (fseek(stream, 0, SEEK_END) != 0) {
      KopiLogDebug("Failed to seek to end: %s", Err_ErrString());
      return false;
   }
   long end = ftell(stream);
   if (end < 0) {
      KopiLogDebug("Failed to get filesize: %s", Err_ErrString());
      return false;
   }
   // Without this step the next read would start at the end of the file and find nothing.
   if (fseek(stream, position, SEEK_SET) != 0) {
      KopiLogDebug("Failed to restore file position: %s", Err_ErrString());
      return false;
   }
   KopiLogDebug("Filesize = %ld\n", end);
   *size = static_cast<uint64_t>(end);
   return true;
}

int32_t TxtOpen(const char* path, const char*, void** outFile, KopiFileOptions* options,
                char** outCreatedPath) {
   const char* self = "KopiFileTxtOpen";
   TextFile* file = static_cast<TextFile*>(calloc(1, sizeof(TextFile)));
   if (file == nullptr) {
      return KOPI_NO_MEMORY;
   }
   // Here the override is an fopen mode string, unlike the packed number that plain files take. In
   // the default modes, b asks stdio to leave line ends alone, as TxtWrite picks them itself.
   const char* mode = options->openOverride != nullptr
                          ? static_cast<const char*>(options->openOverride)
                          : (options->isSource ? "rb" : "wb");
   file->windows = (options->flags & KOPI_FLAG_TEXT_WINDOWS) != 0;
   KopiLogDebug("%s: Converting to %s\n", self, file->windows ? "windows" : "unix");
   file->stream = Posix_Fopen(path, mode);
   if (file->stream == nullptr) {
      KopiLogDebug("%s: failed to open: %s\n", self, Err_ErrString());
      free(file);
      return KOPI_FILE_ERROR;
   }
   if (options->isSource) {
      // A source whose size cannot be found, such as a pipe that cannot seek, is refused, and both
      // stream and struct are released first.
      if (!StreamSize(file->stream, &file->total)) {
         fclose(file->stream);
         free(file);
         return KOPI_FILE_ERROR;
      }
   } else {
      file->total = options->size;
      *outCreatedPath = UTIL_SAFE_STRDUP(path);
   }
   // Until the first read, TxtErrorText then answers "Success".
   file->lastStatus = STDIO_READ_LINE;
   *outFile = file;
   return KOPI_SUCCESS;
}

int32_t TxtClose(void* opaque) {
   TextFile* file = Text(opaque);
   if (file == nullptr) {
      return KOPI_SUCCESS;
   }
   int32_t result = KOPI_SUCCESS;
   // fclose writes out what is still buffered, so a full disk may show up only here. The stream is
   // gone even when it fails, hence the struct is freed either way.
   if (fclose(file->stream) != 0) {
      KopiLogError("%s: failed to close: %s\n", "KopiFileTxtClose", Err_ErrString());
      result = KOPI_FILE_ERROR;
   }
   free(file);
   return result;
}

ssize_t TxtRead(void* opaque, void* buffer, size_t size) {
   const char* self = "KopiFileTxtRead";
   TextFile* file = Text(opaque);
   char* line = nullptr;
   size_t length = 0;
   StdIOStatus status = StdIO_ReadNextLine(file->stream, &line, size, &length);
   file->lastStatus = status;
   if (status == STDIO_READ_EOF) {
      KopiLogDebug("%s: got eof!\n", self);
      // 0 is kept for the end of the file: an empty line returns 1, for its LF.
      return 0;
   }
   // The line, its LF and one byte more must fit.
   if ((status == STDIO_READ_ERROR && errno == E2BIG) ||
       (status == STDIO_READ_LINE && length + 2 > size)) {
      // With a buffer of 10, a line of 8 bytes passes (8 + 2 = 10) and one of 9 is refused. The
      // copy below relies on this bound.
      KopiLogDebug("%s: line too long (not a text file?)!\n", self);
      free(line);
      return -1;
   }
   if (status == STDIO_READ_ERROR) {
      KopiLogDebug("%s: read failed!\n", self);
      return -1;
   }
   // For the line "abc" the buffer receives "abc" and LF, 4 is returned and done grows by 3, as
   // line ends are not counted. The line was allocated by the read and must be freed here.
   memcpy(buffer, line, length);
   static_cast<char*>(buffer)[length] = '\n';
   free(line);
   file->done += length;
   return static_cast<ssize_t>(length + 1);
}

ssize_t TxtWrite(void* opaque, const void* data, size_t length, KopiProgressFunc, void*) {
   const char* self = "KopiFileTxtWrite";
   TextFile* file = Text(opaque);
   // Without this exit, length - 1 would wrap around to a huge size.
   if (length == 0) {
      return 0;
   }
   // The block is one line whose last byte is its line end.
   size_t body = length - 1;
   // The block's last byte is dropped without being looked at, so a caller must pass whole lines,
   // ends included.
   size_t written = fwrite(data, 1, body, file->stream);
   if (written != body) {
      KopiLogDebug("%s: only wrote %zd of %zd\n", self, static_cast<ssize_t>(written),
                   static_cast<ssize_t>(body));
      return -1;
   }
   const char* end = file->windows ? "\r\n" : "\n";
   if (fputs(end, file->stream) == EOF) {
      KopiLogDebug("%s: error writing eol: %s\n", self, Err_ErrString());
      return -1;
   }
   file->done += body;
   // Returns the block's length, not the bytes that reached the file: "abc" with LF returns 4 even
   // when CR LF makes it 5 on disk.
   return static_cast<ssize_t>(length);
}

// Must not be called, and neither must TxtPwrite: line ends may change length in the transfer, so
// an offset on one side need not match the other.
int32_t TxtPread(void*, void*, size_t, uint64_t, KopiCompletionFunc, void*) {
   BASE_NOT_REACHED();
}

int32_t TxtPwrite(void*, const void*, size_t, uint64_t, KopiCompletionFunc, void*) {
   BASE_NOT_REACHED();
}

int32_t TxtStat(void* opaque, uint64_t* outSize, uint64_t* outSpaceUsed) {
   uint64_t size = 0;
   // Measures the stream as it is now, whereas TxtInfo gives the total set at open. The outputs
   // stay unset on failure.
   if (!StreamSize(Text(opaque)->stream, &size)) {
      return KOPI_FILE_ERROR;
   }
   *outSize = size;
   *outSpaceUsed = size;
   return KOPI_SUCCESS;
}

int TxtProgress(void* opaque) {
   TextFile* file = Text(opaque);
   // An empty file counts as complete, and so does one that passed its total, which keeps the
   // result within 100. Otherwise 50 of 200 gives 25.
   if (file->total == 0 || file->total < file->done) {
      return 100;
   }
   return static_cast<int>(file->done * 100 / file->total);
}

// Also serves in the table as the text for a bare status code, so it needs no open file.
// STDIO_READ_LINE falls to the default.
const char* StatusText(int32_t status) {
   switch (status) {
      case STDIO_READ_ERROR:
         return "Generic file IO error";
      case STDIO_READ_EOF:
         return "End of file";
      default:
         return "Success";
   }
}

const char* TxtErrorText(void* opaque, int32_t* outCode) {
   if (opaque == nullptr) {
      return "File not open";
   }
   if (outCode != nullptr) {
      *outCode = Text(opaque)->lastStatus;
   }
   return StatusText(Text(opaque)->lastStatus);
}

int32_t TxtDelete(const char* path) {
   if (File_Unlink(path) != 0) {
      KopiLogError("Failed to delete text file '%s'\n", path);
      return KOPI_FILE_ERROR;
   }
   return KOPI_SUCCESS;
}

int32_t TxtInfo(void* opaque, KopiFileInfo* info) {
   info->size = Text(opaque)->total;
   return KOPI_SUCCESS;
}

int32_t TxtClone(void* source, const char* destinationPath, KopiFileOptions* options,
                 KopiProgressFunc progress, void* progressData) {
   return KopiFileCopyLocal(&txtFileOps, source, destinationPath, options, progress, progressData,
                            "KopiFileTxtClone", "%s: file open failed");
}

// The stream remains owned by the TextFile; a caller that closed it would make TxtClose close it
// twice.
void* TxtUnderlying(void* opaque) { return Text(opaque)->stream; }

// Looks at no state, so the answer means something only after a call has failed.
int32_t TxtToKopi(void*) { return KOPI_FILE_ERROR; }

}  // namespace

// The order must match that of rawFileOps, as both fill the same struct by position.
const KopiFileOps txtFileOps = {
    TxtOpen,   TxtClose,  TxtRead,     TxtWrite,     TxtPread,
    TxtPwrite, TxtStat,   TxtProgress, TxtErrorText, TxtDelete,
    TxtInfo,   TxtClone,  TxtUnderlying, StatusText, TxtToKopi,
};
