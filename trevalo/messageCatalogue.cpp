// The localized texts of the report and the style sheets of its pages, both
// read from the working directory: the catalogue from
// "locale/en_us/Tamsic-sondrel-error-descriptions-en_us.txt" (one "key=value"
// a line, split at the first "=", nothing trimmed, the last of a key
// winning), the style sheets from beside it.
#include <cstdlib>

#include "fundix/main/exception.h"
#include "fundix/main/printFormatter.h"
#include "fundix/main/reader.h"
#include "fundix/system/file.h"
#include "fundix/system/systemFactory.h"
#include "trevalo/reportWriter.h"

namespace Trevalo {

namespace {

constexpr const char kLocale[] = "en_us";

// Opens a file of the working directory for line reading; the path is "./"
// below the working directory, as the error messages show it.
void OpenWorkingFile(const Fundix::Ref<Fundix::System::File>& file,
                     Fundix::Ref<Fundix::BufferedReader>& reader) {
   Fundix::Ref<Fundix::Reader> source;
   Fundix::System::GetSystemFactory()->CreateFileReader(file->GetFullPath(), source);
   Fundix::CreateBufferedReader(source.Get(), 1024, reader);
}

// The error-total text as strtol reads it; no number gives 0.
long ParseCount(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

}  // namespace

void ReportWriter::LoadMessages() {
   Fundix::Ref<Fundix::System::SystemFactory> factory = Fundix::System::GetSystemFactory();
   Fundix::Ref<Fundix::System::File> workingDirectory;
   factory->CreateFile("./", workingDirectory);
   Fundix::Ref<Fundix::System::File> localeDirectory;
   workingDirectory->GetChild("locale", localeDirectory);
   Fundix::Ref<Fundix::System::File> languageDirectory;
   localeDirectory->GetChild(kLocale, languageDirectory);
   Fundix::Ref<Fundix::System::File> catalogue;
   languageDirectory->GetChild(Fundix::Format1("Tamsic-sondrel-error-descriptions-%1.txt", kLocale),
                               catalogue);
   if (!catalogue->Exists()) {
      throw Fundix::Exception(
          Fundix::Format1("Cannot load messages from %1.", catalogue->GetFullPath()));
   }

   Fundix::Ref<Fundix::BufferedReader> reader;
   OpenWorkingFile(catalogue, reader);
   std::string line;
   while (reader->ReadLine(line)) {
      size_t equals = line.find('=');
      if (equals == std::string::npos) {
         _messages[line] = line;
      } else {
         _messages[line.substr(0, equals)] = line.substr(equals + 1);
      }
   }

   auto total = _messages.find("Error.total");
   if (total != _messages.end() && _logger && _logger->IsEnabled(Fundix::Service::Level::Warning)) {
      long count = ParseCount(total->second);
      if (count < 0 || count > static_cast<long>(kMaxErrorTotal)) {
         Fundix::Service::Log2(_logger.Get(), Fundix::Service::Level::Warning,
                               "Error.total '%1' is out of range; the report describes %2 codes",
                               total->second, GetErrorTotal());
      }
   }
}

std::string ReportWriter::GetMessage(const std::string& key) const {
   auto found = _messages.find(key);
   if (found != _messages.end()) {
      return found->second;
   }
   return "XXX - " + key + " - XXX";
}

std::string ReportWriter::GetErrorLabel(const std::string& errorKey) const {
   return GetMessage(errorKey + ".label");
}

std::string ReportWriter::GetErrorSummary(const std::string& errorKey) const {
   return GetMessage(errorKey + ".summary");
}

std::string ReportWriter::GetErrorSupportUrl(const std::string& errorKey) const {
   return GetMessage(errorKey + ".supportUrl");
}

uint32_t ReportWriter::GetErrorTotal() const {
   long count = ParseCount(GetMessage("Error.total"));
   if (count < 0) {
      return 0;
   }
   if (count > static_cast<long>(kMaxErrorTotal)) {
      return kMaxErrorTotal;
   }
   return static_cast<uint32_t>(count);
}

void ReportWriter::CopyStyleSheet(Fundix::Writer* page, const std::string& fileName) {
   Fundix::Ref<Fundix::System::File> workingDirectory;
   Fundix::System::GetSystemFactory()->CreateFile("./", workingDirectory);
   Fundix::Ref<Fundix::System::File> styleSheet;
   workingDirectory->GetChild(fileName, styleSheet);
   if (!styleSheet->Exists()) {
      throw Fundix::Exception(
          Fundix::Format1("Cannot load CSS from %1.", styleSheet->GetFullPath()));
   }

   // Line by line, each with its line feed: the sheet's "%" signs and line
   // breaks reach the page as they stand.
   Fundix::Ref<Fundix::BufferedReader> reader;
   OpenWorkingFile(styleSheet, reader);
   std::string line;
   while (reader->ReadLine(line)) {
      line += '\n';
      page->Write(line.data(), static_cast<int32_t>(line.size()));
   }
}

}  // namespace Trevalo
