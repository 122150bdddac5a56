// The agent's result file: one record a line, a finding being "E" and the
// error code in decimal ("E3"). Anything else is logged and skipped.
//
// The file comes from a managed host, and its name from the database: both
// are outside input. A record is read up to a length cap whatever the line
// holds, at most a few records that are no findings reach the log (each an
// escaped excerpt, then one line with the count of the rest), and a link or
// anything but a plain file at the path is never read (outputFiles.h).
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "fundix/system/fileIOException.h"
#include "lib/unicode/unicode.h"
#include "trevalo/lineBreaks.h"
#include "trevalo/outputFiles.h"
#include "trevalo/reportWriter.h"

namespace Trevalo {

namespace {

// Bytes of a record that are kept; the rest of a longer line is read and
// dropped. A finding ("E" and a decimal code) is far shorter.
constexpr size_t kMaxRecordBytes = 4096;
// Records that are no findings logged per file, and the bytes of each shown.
constexpr int64_t kMaxLoggedRecords = 10;
constexpr size_t kMaxExcerptBytes = 120;

// The code after the "E", read as strtol reads base 10 (blanks and a sign
// first, digits up to the first other byte, none giving 0) and cut to its
// low 32 bits.
int32_t ParseErrorCode(const std::string& record) {
   long value = std::strtol(record.c_str() + 1, nullptr, 10);
   return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(value)));
}

// Outside text on its way into the log: control bytes, the backslash and
// every byte above 0x7F as "\x" and two hex digits, so nothing in it can
// drive a terminal or pass for a line of its own.
std::string EscapeForLog(const std::string& text) {
   char* escaped =
       Unicode_EscapeBuffer(text.data(), static_cast<ssize_t>(text.size()), STRING_ENCODING_UTF8);
   if (escaped == nullptr) {
      return "(unprintable)";
   }
   std::string out(escaped);
   free(escaped);
   return out;
}

// Splits a file's bytes into records at its line ends (lineBreaks.h), the
// last one needing no terminator. Memory stays bounded by kMaxRecordBytes
// whatever the file holds.
class RecordReader {
public:
   RecordReader(int fd, const std::string& path) : _fd(fd), _path(path) {}

   // The next record, and whether it was longer than kMaxRecordBytes (then
   // only its start is kept); false at the end of the file.
   bool Next(std::string& record, bool& cut) {
      record.clear();
      cut = false;
      bool started = false;
      for (;;) {
         if (_next == _end && !Fill()) {
            return started;
         }
         char c = _buffer[_next++];
         LineBreaks::Byte kind = _breaks.Take(c);
         if (kind == LineBreaks::Byte::Skipped) {
            continue;
         }
         if (kind == LineBreaks::Byte::LineEnd) {
            return true;
         }
         started = true;
         if (record.size() < kMaxRecordBytes) {
            record += c;
         } else {
            cut = true;
         }
      }
   }

private:
   bool Fill() {
      for (;;) {
         ssize_t n = ::read(_fd, _buffer, sizeof _buffer);
         if (n > 0) {
            _next = 0;
            _end = static_cast<size_t>(n);
            return true;
         }
         if (n == 0) {
            return false;
         }
         if (errno != EINTR) {
            Fundix::System::ThrowFileIOExceptionForErrno(_path, errno);
         }
      }
   }

   int _fd;
   const std::string& _path;
   char _buffer[8192];
   size_t _next = 0;
   size_t _end = 0;
   LineBreaks _breaks;
};

}  // namespace

bool ReportWriter::ReadResultFile(const std::string& path, std::set<int32_t>& codes) {
   if (path.empty()) {
      return false;
   }
   const bool warn = _logger && _logger->IsEnabled(Fundix::Service::Level::Warning);
   Fundix::System::ScopedHandle file;
   try {
      if (!OpenFetchedFile(path, file)) {
         return false;
      }
   } catch (const Fundix::FileIOException& e) {
      // Whatever stands at the path was not fetched by the tool: the host
      // counts as not checked.
      if (warn) {
         Fundix::Service::Log1(_logger.Get(), Fundix::Service::Level::Warning,
                               "ParseFile skipped: %1", EscapeForLog(e.what()));
      }
      return false;
   }

   RecordReader reader(file.GetHandle(), path);
   std::string record;
   bool cut = false;
   int64_t skipped = 0;
   while (reader.Next(record, cut)) {
      if (record.size() >= 2 && record[0] == 'E') {
         codes.insert(ParseErrorCode(record));
         continue;
      }
      if (warn && ++skipped <= kMaxLoggedRecords) {
         bool shortened = cut || record.size() > kMaxExcerptBytes;
         Fundix::Service::Log2(
             _logger.Get(), Fundix::Service::Level::Warning,
             "ParseFile choked on file %1, record '%2'", EscapeForLog(path),
             EscapeForLog(record.substr(0, kMaxExcerptBytes)) + (shortened ? "..." : ""));
      }
   }
   if (skipped > kMaxLoggedRecords) {
      Fundix::Service::Log2(_logger.Get(), Fundix::Service::Level::Warning,
                            "ParseFile choked on file %1: %2 more records not shown",
                            EscapeForLog(path), skipped - kMaxLoggedRecords);
   }
   return true;
}

std::set<int32_t> ReportWriter::ParseFile(const std::string& path) {
   std::set<int32_t> codes;
   if (!ReadResultFile(path, codes)) {
      // Nothing was fetched: the host could not be checked.
      codes.insert(1);
   }
   return codes;
}

void ReportWriter::BuildHostResults() {
   for (const Fundix::Ref<RawHostResult>& raw : _rawResults) {
      Fundix::Ref<HostResult> result(new HostResult);
      result->host = raw->host;
      result->scanTime = raw->scanTime;
      if (!ReadResultFile(raw->resultPath, result->errorCodes)) {
         result->errorCodes.insert(1);
      }
      if (!result->errorCodes.empty()) {
         _hostsWithErrors++;
      }
      _hostResults.push_back(result);
   }
}

}  // namespace Trevalo
