// The agent's result file: one record a line, a finding being "E" and the
// error code in decimal ("E3"). Anything else is logged and skipped.
#include <cstdlib>

#include "fundix/main/reader.h"
#include "fundix/system/file.h"
#include "fundix/system/systemFactory.h"
#include "trevalo/reportWriter.h"

namespace Trevalo {

namespace {

// The code after the "E", read as strtol reads base 10 (blanks and a sign
// first, digits up to the first other byte, none giving 0) and cut to its
// low 32 bits.
int32_t ParseErrorCode(const std::string& record) {
   long value = std::strtol(record.c_str() + 1, nullptr, 10);
   return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(value)));
}

}  // namespace

bool ReportWriter::ReadResultFile(const std::string& path, std::set<int32_t>& codes) {
   if (path.empty()) {
      return false;
   }
   Fundix::Ref<Fundix::System::SystemFactory> factory = Fundix::System::GetSystemFactory();
   Fundix::Ref<Fundix::System::File> file;
   factory->CreateFile(path, file);
   if (!file->Exists()) {
      return false;
   }
   Fundix::Ref<Fundix::Reader> source;
   factory->CreateFileReader(file->GetFullPath(), source);
   Fundix::Ref<Fundix::BufferedReader> reader;
   Fundix::CreateBufferedReader(source.Get(), 1024, reader);

   std::string record;
   while (reader->ReadLine(record)) {
      if (record.size() >= 2 && record[0] == 'E') {
         codes.insert(ParseErrorCode(record));
      } else if (_logger && _logger->IsEnabled(Fundix::Service::Level::Warning)) {
         Fundix::Service::Log2(_logger.Get(), Fundix::Service::Level::Warning,
                               "ParseFile choked on file %1, record '%2'", path, record);
      }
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
      if (ReadResultFile(raw->resultPath, result->errorCodes)) {
         _fetchedFiles.push_back(raw->resultPath);
      } else {
         result->errorCodes.insert(1);
      }
      if (!result->errorCodes.empty()) {
         _hostsWithErrors++;
      }
      _hostResults.push_back(result);
   }
}

}  // namespace Trevalo
