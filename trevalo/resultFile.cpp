// The agent's result file: one record a line, a finding being "E" and the
// error code in decimal ("E3"). Anything else is logged and skipped.
//
// The file comes from a managed host, and its name from the database: both
// are outside input. A record is read up to a length cap whatever the line
// holds, the codes are kept as far as the report shows them (hostResult.h),
// at most a few records that are no findings reach the log (each an
// escaped excerpt, then one line with the count of the rest), and a link or
// anything but a plain file at the path is never read (outputFiles.h).
#include <cstdlib>
#include <set>

#include "fundix/system/fileIOException.h"
#include "lib/unicode/unicode.h"
#include "trevalo/lineReader.h"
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

// Collects the codes of one file into an ErrorCodes: the described ones
// each, the others counted while at most kMaxCountedUndescribed distinct
// ones are remembered, so a file of millions of codes costs no more.
class CodeCollector {
public:
   CodeCollector(uint32_t errorTotal, ErrorCodes& codes) : _errorTotal(errorTotal), _codes(codes) {}

   void Add(int32_t code) {
      if (code >= 1 && static_cast<uint32_t>(code) <= _errorTotal) {
         _codes.described.insert(code);
         return;
      }
      if (_undescribed.size() < ErrorCodes::kMaxCountedUndescribed) {
         _undescribed.insert(code);
         _codes.undescribed = static_cast<uint32_t>(_undescribed.size());
      } else if (_undescribed.count(code) == 0) {
         _codes.moreUndescribed = true;
      }
   }

private:
   uint32_t _errorTotal;
   ErrorCodes& _codes;
   std::set<int32_t> _undescribed;
};

}  // namespace

bool ReportWriter::ReadResultFile(const std::string& path, ErrorCodes& codes) {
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

   LineReader reader(file.GetHandle(), path, kMaxRecordBytes);
   CodeCollector collector(GetErrorTotal(), codes);
   std::string record;
   bool cut = false;
   int64_t skipped = 0;
   while (reader.Next(record, cut)) {
      if (record.size() >= 2 && record[0] == 'E') {
         collector.Add(ParseErrorCode(record));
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
   if (codes.moreUndescribed && warn) {
      Fundix::Service::Log2(_logger.Get(), Fundix::Service::Level::Warning,
                            "ParseFile stopped counting on file %1: more than %2 codes that the "
                            "catalogue does not describe",
                            EscapeForLog(path),
                            static_cast<uint64_t>(ErrorCodes::kMaxCountedUndescribed));
   }
   return true;
}

ErrorCodes ReportWriter::ParseFile(const std::string& path) {
   ErrorCodes codes;
   if (!ReadResultFile(path, codes)) {
      // Nothing was fetched: the host could not be checked.
      CodeCollector(GetErrorTotal(), codes).Add(1);
   }
   return codes;
}

void ReportWriter::BuildHostResults() {
   for (const Fundix::Ref<RawHostResult>& raw : _rawResults) {
      Fundix::Ref<HostResult> result(new HostResult);
      result->host = raw->host;
      result->scanTime = raw->scanTime;
      result->errorCodes = ParseFile(raw->resultPath);
      if (!result->errorCodes.Empty()) {
         _hostsWithErrors++;
      }
      _hostResults.push_back(result);
   }
}

}  // namespace Trevalo
