// The HTML report of a check run: a summary page "Tamsic-Sondrel-Results.html"
// and one page per host with error codes, in the output directory, built
// from the fetched agent result files, the message catalogue and the style
// sheets of the working directory.
//
// The pages copy catalogue texts and style sheets as they are (they ship with
// the tool), but escape everything that comes from the database: host names
// and versions show their control characters as escapes and are
// HTML-escaped (pageText.h), page names are percent-encoded in links, and
// every page is named as MakeHostFileNames says. The catalogue and the
// style sheets come from the working folder, which others may write into:
// each is read as workingFiles.h says, within its bounds below.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fundix/main/logger.h"
#include "fundix/main/writer.h"
#include "trevalo/hostFileNames.h"
#include "trevalo/hostResult.h"
#include "trevalo/outputFiles.h"
#include "trevalo/rawHostResult.h"
#include "trevalo/workingFiles.h"

namespace Trevalo {

inline constexpr const char kSummaryStyleSheet[] = "Tamsic-sondrel-report-template.css";
inline constexpr const char kHostStyleSheet[] = "Tamsic-sondrel-host-report-template.css";

// Reads the catalogue and both style sheets as the report will, so that a
// file the report would refuse ends the run before any host is contacted.
// Throws as LoadMessages and CopyStyleSheet do.
void CheckReportFiles();

class ReportWriter {
public:
   // "Error.total" above this is taken as this many codes; a count that large
   // is a broken catalogue, not a reason for a page of millions of columns.
   static constexpr uint32_t kMaxErrorTotal = 10000;
   // The bounds of the working folder's files: a catalogue describes a few
   // hundred codes in a few hundred kilobytes; a style sheet, minified,
   // may be one line.
   static constexpr WorkingFileLimits kCatalogueLimits = {4u << 20, 64u << 10};
   static constexpr WorkingFileLimits kStyleSheetLimits = {1u << 20, 1u << 20};

   // totalHosts counts every host of the database, not only the checked
   // ones; rawResults is copied in its order.
   ReportWriter(const Fundix::Ref<Fundix::Service::Logger>& logger, uint32_t totalHosts,
                const RawHostResultList& rawResults, const char* outputDir);
   ReportWriter(const ReportWriter&) = delete;
   ReportWriter& operator=(const ReportWriter&) = delete;

   // Writes the whole report once. Each page is written under a temporary
   // name and renamed into place when complete (outputFiles.h), so a report
   // that fails (a missing style sheet, a full disk, an entry it may not
   // replace at the summary's name) leaves no half-written page. An entry
   // refused at a host page's name costs only that page: the host's row
   // says so and the refusal is logged. Once the catalogue is loaded, the
   // fetched result files are deleted on every way out; running out of
   // memory, which ends the process without unwinding, removes them and
   // the temporary pages as scratch files (scratchFiles.h). Every failure
   // leaves as an exception.
   void Write();

   // The error codes of one result file (see resultFile.cpp), as far as
   // the loaded catalogue describes them; the code 1 for an empty path, no
   // file there, or an entry that is refused (a link, anything but a
   // regular file). The file is left in place.
   ErrorCodes ParseFile(const std::string& path);
   // Parses every raw result into a HostResult and counts the hosts with
   // codes.
   void BuildHostResults();

   // Message catalogue and style sheets (messageCatalogue.cpp).
   void LoadMessages();
   std::string GetMessage(const std::string& key) const;
   std::string GetErrorLabel(const std::string& errorKey) const;
   std::string GetErrorSummary(const std::string& errorKey) const;
   std::string GetErrorSupportUrl(const std::string& errorKey) const;
   // The number of described codes, 1 to N: "Error.total" read as strtol
   // reads it, clamped to 0..kMaxErrorTotal.
   uint32_t GetErrorTotal() const;
   void CopyStyleSheet(Fundix::Writer* page, const std::string& fileName);

   // Summary page (summaryPage.cpp).
   void WriteSummaryHead(Fundix::Writer* page);
   void WriteSummaryBody(Fundix::Writer* page);

   // Host pages (hostPage.cpp). WriteHostPage returns the page's file name;
   // an entry that may not be replaced at that name throws
   // RefusedEntryException.
   std::string WriteHostPage(const HostResult& result);
   void WriteHostHead(const HostResult& result, Fundix::Writer* page);
   void WriteHostBody(const HostResult& result, Fundix::Writer* page);

   const HostResultList& GetHostResults() const { return _hostResults; }
   int32_t GetHostsWithErrors() const { return _hostsWithErrors; }
   const std::map<std::string, std::string>& GetMessages() const { return _messages; }

private:
   // Reads one result file into codes; false (codes untouched) when there is
   // no file to read or the entry is refused.
   bool ReadResultFile(const std::string& path, ErrorCodes& codes);
   // Starts the page fileName in the output directory.
   std::unique_ptr<PageFile> CreatePage(const std::string& fileName);
   // Everything up to the body: the title, and the style sheet copied in.
   void WritePageHead(Fundix::Writer* page, const std::string& title, const char* styleSheet);
   // Removes the result file of every raw result that has one.
   void DeleteFetchedFiles();

   Fundix::Ref<Fundix::Service::Logger> _logger;
   uint32_t _totalHosts;
   RawHostResultList _rawResults;
   std::string _outputDir;
   HostResultList _hostResults;
   int32_t _hostsWithErrors = 0;
   std::map<std::string, std::string> _messages;
   // The base name of every host's page.
   HostFileNameMap _pageNames;
};

}  // namespace Trevalo
