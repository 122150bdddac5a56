#include "trevalo/reportWriter.h"

#include "fundix/main/assert.h"
#include "fundix/system/file.h"
#include "fundix/system/systemFactory.h"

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

   Fundix::System::SystemFactory* factory = Fundix::System::GetSystemFactory();
   Fundix::Ref<Fundix::System::File> directory;
   factory->CreateFile(_outputDir, directory);
   Fundix::Ref<Fundix::System::File> summaryFile;
   directory->GetChild("Tamsic-Sondrel-Results.html", summaryFile);
   Fundix::Ref<Fundix::Writer> summary;
   factory->CreateFileWriter(summaryFile->GetFullPath(), false, summary);

   BuildHostResults();
   WriteSummaryHead(summary.Get());
   WriteSummaryBody(summary.Get());
   summary.Reset();

   DeleteFetchedFiles();
}

void ReportWriter::DeleteFetchedFiles() {
   Fundix::System::SystemFactory* factory = Fundix::System::GetSystemFactory();
   for (const std::string& path : _fetchedFiles) {
      Fundix::Ref<Fundix::System::File> file;
      factory->CreateFile(path, file);
      // A file that cannot be deleted only stays behind; the report is done.
      file->Delete();
   }
   _fetchedFiles.clear();
}

}  // namespace Trevalo
