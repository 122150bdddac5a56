// gzip compression of a rolled log file, streamed through two fixed buffers.
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "fundix/system/clock.h"
#include "fundix/system/fileRoller.h"
#include "lib/file/file.h"
#include "lib/file/fileIO.h"

namespace Fundix::System {

namespace {

// 49152 bytes for each of the two buffers, whatever the size of the file; the value also fits the
// uInt in which zlib counts.
constexpr size_t kBufferSize = 0xC000;
const char kGiveUp[] = ", giving up on compression.";

// Ends the deflate stream on every return path.
class DeflateStreamGuard {
public:
   explicit DeflateStreamGuard(z_stream* stream) : _stream(stream) {}
   ~DeflateStreamGuard() { deflateEnd(_stream); }
   // A copy would call deflateEnd on the same stream a second time.
   DeflateStreamGuard(const DeflateStreamGuard&) = delete;
   DeflateStreamGuard& operator=(const DeflateStreamGuard&) = delete;

private:
   z_stream* _stream;
};

// The empty text on success, else what failed.
std::string DeflateStream(FileIODescriptor* source, FileIODescriptor* destination,
                          int32_t level) {
   // -1 passes as well: it is zlib's own request for its default level.
   if (level < -1 || level > 9) {
      return "Invalid compression level " + std::to_string(level) +
             ", must be between 0 and 9\n";
   }
   std::unique_ptr<unsigned char[]> input(new unsigned char[kBufferSize]);
   std::unique_ptr<unsigned char[]> output(new unsigned char[kBufferSize]);
   z_stream stream;
   // Null zalloc, zfree and opaque make zlib use its built-in allocator; deflateInit2 reads them,
   // so they must be set before it.
   std::memset(&stream, 0, sizeof stream);
   // 31 is the largest window, 15, plus 16, which asks zlib for a gzip header and trailer instead
   // of its own format.
   int initResult = deflateInit2(&stream, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
   if (initResult != Z_OK) {
      return "Deflate init failed with error: " + std::to_string(initResult) + kGiveUp;
   }
   // Made only once the init has worked, so that deflateEnd gets a stream that was set up.
   DeflateStreamGuard guard(&stream);
   for (;;) {
      size_t got = 0;
      FileIOResult read = FileIO_Read(source, input.get(), kBufferSize, &got);
      if (read != FIO_SUCCESS && read != FIO_EOF) {
         return "Failed to read data from file: " + std::to_string(read) + kGiveUp;
      }
      // The end is taken from an empty read, not from FIO_EOF: bytes that arrive together with
      // FIO_EOF are still compressed, and the next round, with none, finishes the stream.
      int flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
      stream.next_in = input.get();
      stream.avail_in = static_cast<uInt>(got);
      // A completely filled output buffer may mean that deflate holds more, so it is called again
      // before the input buffer is reused. With 9152 bytes left free, 40000 were produced, all
      // input is consumed and the loop ends.
      do {
         stream.next_out = output.get();
         stream.avail_out = static_cast<uInt>(kBufferSize);
         deflate(&stream, flush);
         size_t produced = kBufferSize - stream.avail_out;
         size_t written = 0;
         FileIOResult write = FileIO_Write(destination, output.get(), produced, &written);
         if (write != FIO_SUCCESS) {
            return "Failed to write to compressed file: " + std::to_string(write) + kGiveUp;
         }
         if (written != produced) {
            return std::string("Failed to write every byte to compressed file") + kGiveUp;
         }
      } while (stream.avail_out == 0);
      if (flush == Z_FINISH) {
         return std::string();
      }
   }
}

}  // namespace

// Returns a text for the log in every case, on success too, so an empty result can't be used to
// tell the outcomes apart. The source is removed only after the destination was written and closed
// without error; if either fails, the source stays and the partial destination is deleted.
std::string CompressFile(const std::string& source, const std::string& destination,
                         int32_t level) {
   int64_t start = 0;
   try {
      // Read before any file is opened, so a failing clock leaves both paths untouched.
      start = GetTimeOfDayMicros();
   } catch (...) {
      return "Couldnt get time of day. Not going to compress " + source + "\n";
   }
   FileIODescriptor in;
   FileIO_Invalidate(&in);
   FileIOResult opened =
      FileIO_Open(&in, source.c_str(), FIO_READ | FIO_NOFOLLOW, FIO_OPEN_EXISTING);
   if (opened != FIO_SUCCESS) {
      return "Couldn't open source file " + source +
             " for compression: " + std::to_string(opened) + ", giving up compression.\n";
   }
   FileIODescriptor out;
   FileIO_Invalidate(&out);
   opened = FileIO_Open(&out, destination.c_str(), FIO_WRITE | FIO_NOFOLLOW,
                        FIO_CREATE_OR_TRUNCATE);
   if (opened != FIO_SUCCESS) {
      FileIO_Close(&in);
      return "Couldn't open destination file " + destination +
             "for compression: " + std::to_string(opened) + ", giving up compression.\n";
   }
   std::string report = DeflateStream(&in, &out, level);
   FileIO_Close(&in);
   std::string closeMessage;
   // The close counts as part of the writing, since a delayed write error can first show up here.
   // errno is saved at once because building the message could change it.
   if (FileIO_Close(&out) != 0) {
      int error = errno;
      closeMessage = "Failed to cleanly close the destination file: " + std::to_string(error) +
                     " - " + std::strerror(error) + "\n";
   }
   if (report.empty() && closeMessage.empty()) {
      // The file names are our own numbered files, never links: unlink
      // removes the entry itself.
      if (::unlink(source.c_str()) != 0) {
         return "Failed to delete original file during compression.\n";
      }
      try {
         int64_t elapsedMs = (GetTimeOfDayMicros() - start) / 1000;
         return "Compression of " + source + " to " + destination + " took " +
                std::to_string(elapsedMs) + " ms\n";
      } catch (...) {
         return "Couldnt get time of day at end of compress " + source + "\n";
      }
   }
   report += closeMessage;
   if (::unlink(destination.c_str()) != 0) {
      report += " Failed to delete destination file during compression.\n";
   }
   return report;
}

}  // namespace Fundix::System
