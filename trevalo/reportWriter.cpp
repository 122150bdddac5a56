#include "trevalo/reportWriter.h"

#include "fundix/main/assert.h"
#include "fundix/main/printFormatter.h"
#include "public/fundix/scopeGuard.h"
#include "trevalo/pageText.h"
#include "trevalo/scratchFiles.h"

namespace Trevalo {

ReportWriter::ReportWriter(const Fundix::Ref<Fundix::Service::Logger>& logger, uint32_t totalHosts,
                           const RawHostResultList& rawResults, const char* outputDir)
    : _logger(logger), _totalHosts(totalHosts), _rawResults(rawResults) {
   FUNDIX_ASSERT(outputDir != nullptr);
   _outputDir = outputDir;
   std::vector<const HostInfo*> hosts;
   hosts.reserve(_rawResults.size());
   for (const Fundix::Ref<RawHostResult>& raw : _rawResults) {
      FUNDIX_ASSERT(!raw.IsNull() && !raw->host.IsNull());
      hosts.push_back(raw->host.Get());
   }
   _pageNames = MakeHostFileNames(hosts);
}

void ReportWriter::Write() {
   // A missing catalogue stops the report before any file is made or read.
   LoadMessages();
   // From here on the fetched result files go on every way out: a file
   // left would stand at its name in the next run, which makes every
   // result file new.
   Fundix::ScopeGuard removeFetchedFiles([this] { DeleteFetchedFiles(); });

   // Made first, so an output folder that cannot take the page stops the
   // report before any result file is read.
   std::unique_ptr<PageFile> summary = CreatePage("Tamsic-Sondrel-Results.html");

   BuildHostResults();
   WriteSummaryHead(summary->GetWriter());
   WriteSummaryBody(summary->GetWriter());
   summary->Commit();
}

std::unique_ptr<PageFile> ReportWriter::CreatePage(const std::string& fileName) {
   return std::make_unique<PageFile>(_outputDir, fileName);
}

void ReportWriter::WritePageHead(Fundix::Writer* page, const std::string& title,
                                 const char* styleSheet) {
   PutText(page, kHtmlDocType);
   Fundix::Print1(page, "<html lang=\"%1\"><head>\n", "en");
   PutText(page, "<meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\">\n");
   Fundix::Print1(page, "<title>%1</title>\n", title);
   PutText(page, "<style type=\"text/css\">\n");
   CopyStyleSheet(page, styleSheet);
   PutText(page, "</style>\n");
   PutText(page, "<meta name=\"description\" content=\"\">\n");
   PutText(page, "</head>\n");
}

void ReportWriter::DeleteFetchedFiles() {
   for (const Fundix::Ref<RawHostResult>& raw : _rawResults) {
      // The entry itself, never a link's target; one that cannot be removed
      // only stays behind.
      if (!raw->resultPath.empty()) {
         RemoveEntry(raw->resultPath);
         ForgetScratchFile(raw->resultPath);
      }
   }
}

}  // namespace Trevalo
