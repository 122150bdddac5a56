// The localized texts of the report and the style sheets of its pages, both
// read from the working directory: the catalogue from
// "locale/en_us/Tamsic-sondrel-error-descriptions-en_us.txt" (one "key=value"
// a line, split at the first "=", nothing trimmed, the last of a key
// winning), the style sheets from beside it. Others may write into that
// folder, so each file is read as workingFiles.h says, within the bounds
// of reportWriter.h.
#include <cstdlib>
#include <functional>
#include <initializer_list>

#include "fundix/main/exception.h"
#include "fundix/main/printFormatter.h"
#include "fundix/system/file.h"
#include "fundix/system/systemFactory.h"
#include "trevalo/reportWriter.h"

namespace Trevalo {

namespace {

constexpr const char kLocale[] = "en_us";

// The full path of a file of the working directory as a File object for
// "./" forms it, the way the messages of a missing file show it: the
// working directory, "/", "./", then "/" and each name in turn.
std::string WorkingFileFullPath(std::initializer_list<std::string> names) {
   Fundix::Ref<Fundix::System::File> file;
   Fundix::System::GetSystemFactory()->CreateFile("./", file);
   for (const std::string& name : names) {
      Fundix::Ref<Fundix::System::File> child;
      file->GetChild(name, child);
      file = child;
   }
   return file->GetFullPath();
}

void ReadCatalogue(const std::function<void(const std::string&)>& take) {
   const std::string name = Fundix::Format1("Tamsic-sondrel-error-descriptions-%1.txt", kLocale);
   if (!ReadWorkingFile(std::string("./locale/") + kLocale + "/" + name, "message catalogue",
                        ReportWriter::kCatalogueLimits, take)) {
      throw Fundix::Exception(Fundix::Format1("Cannot load messages from %1.",
                                              WorkingFileFullPath({"locale", kLocale, name})));
   }
}

void ReadStyleSheet(const std::string& fileName,
                    const std::function<void(const std::string&)>& take) {
   if (!ReadWorkingFile("./" + fileName, "style sheet", ReportWriter::kStyleSheetLimits, take)) {
      throw Fundix::Exception(
          Fundix::Format1("Cannot load CSS from %1.", WorkingFileFullPath({fileName})));
   }
}

// The error-total text as strtol reads it; no number gives 0.
long ParseCount(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

}  // namespace

void CheckReportFiles() {
   auto ignore = [](const std::string&) {};
   ReadCatalogue(ignore);
   ReadStyleSheet(kSummaryStyleSheet, ignore);
   ReadStyleSheet(kHostStyleSheet, ignore);
}

void ReportWriter::LoadMessages() {
   ReadCatalogue([this](const std::string& line) {
      size_t equals = line.find('=');
      if (equals == std::string::npos) {
         _messages[line] = line;
      } else {
         _messages[line.substr(0, equals)] = line.substr(equals + 1);
      }
   });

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
   // Line by line, each with its line feed: the sheet's "%" signs and line
   // breaks reach the page as they stand.
   ReadStyleSheet(fileName, [page](const std::string& line) {
      page->Write(line.data(), static_cast<int32_t>(line.size()));
      page->Write("\n", 1);
   });
}

}  // namespace Trevalo
