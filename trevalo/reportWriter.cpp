#include "trevalo/reportWriter.h"

#include "fundix/main/assert.h"
#include "fundix/main/printFormatter.h"
#include "fundix/system/file.h"
#include "fundix/system/systemFactory.h"
#include "trevalo/pageText.h"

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

   Fundix::Ref<Fundix::Writer> summary;
   CreatePage("Tamsic-Sondrel-Results.html", summary);

   BuildHostResults();
   WriteSummaryHead(summary.Get());
   WriteSummaryBody(summary.Get());
   summary.Reset();

   DeleteFetchedFiles();
}

std::string ReportWriter::CreatePage(const std::string& fileName, Fundix::Ref<Fundix::Writer>& page) {
   Fundix::Ref<Fundix::System::SystemFactory> factory = Fundix::System::GetSystemFactory();
   Fundix::Ref<Fundix::System::File> directory;
   factory->CreateFile(_outputDir, directory);
   Fundix::Ref<Fundix::System::File> pageFile;
   directory->GetChild(fileName, pageFile);
   factory->CreateFileWriter(pageFile->GetFullPath(), false, page);
   return pageFile->GetName();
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
   Fundix::Ref<Fundix::System::SystemFactory> factory = Fundix::System::GetSystemFactory();
   for (const std::string& path : _fetchedFiles) {
      Fundix::Ref<Fundix::System::File> file;
      factory->CreateFile(path, file);
      // A file that cannot be deleted only stays behind; the report is done.
      file->Delete();
   }
   _fetchedFiles.clear();
}

}  // namespace Trevalo
