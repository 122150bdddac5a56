// The report as a whole, against golden pages, xmllint and a link checker.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fundix/main/exception.h"
#include "testing/logCapture.h"
#include "testing/report/reportFixture.h"
#include "testing/tempDir.h"
#include "trevalo/outputFiles.h"
#include "trevalo/reportWriter.h"
#include "trevalo/scratchFiles.h"
#include "trevalo/scratchFilesTesting.h"

namespace Trevalo {
namespace {

namespace fs = std::filesystem;
using TrevaloTesting::ReadWholeFile;
using TrevaloTesting::ReportFixturePath;
using TrevaloTesting::TempDir;

Fundix::Ref<Fundix::Service::Logger> ToolLogger() {
   return Fundix::Ref<Fundix::Service::Logger>(Fundix::Service::GetDefaultLogger());
}

struct CheckedHost {
   const char* id;
   const char* name;
   const char* product;
   // Fixture under testing/report/results, or null for a host whose check
   // failed (nothing fetched).
   const char* resultFile;
   // The host's page as the report names it, or null when it has none.
   const char* page;
};

// Ten checked hosts in the order their checks ended; three of them failed.
const CheckedHost kTenHosts[] = {
    {"104", "host-d.example.com", "Hypervisor 7.0.3 build-100", "host-d.txt",
     "host-d.example.com-sondrel-results.html"},
    {"101", "host-a.example.com", "Hypervisor 7.0.3 build-100", "host-a.txt",
     "host-a.example.com-sondrel-results.html"},
    {"103", "host-c.example.com", "Hypervisor 6.5.0 build-42", nullptr,
     "host-c.example.com-sondrel-results.html"},
    {"105", "<script>alert(1)</script>", "Hyper<visor> & \"co\"", "script.txt",
     "<script>alert(1)<%2Fscript>-105-sondrel-results.html"},
    {"102", "host-b.example.com", "Hypervisor 7.0.3 build-100", "host-b.txt", nullptr},
    {"107", "host-dup", "Hypervisor 7.0.3 build-100", "host-dup.txt",
     "host-dup-107-sondrel-results.html"},
    {"106", "../x", "Hypervisor 7.0.3 build-100", "dotdot.txt", "..%2Fx-106-sondrel-results.html"},
    {"109", "host-g.example.com", "", nullptr, "host-g.example.com-sondrel-results.html"},
    {"108", "host-dup", "Hypervisor 7.0.3 build-100", nullptr, "host-dup-108-sondrel-results.html"},
    {"110", "host-h.example.com", "Hypervisor 8.0.0 build-7", "host-h.txt",
     "host-h.example.com-sondrel-results.html"},
};

const char kSummary[] = "Tamsic-Sondrel-Results.html";

// The one line of the summary that changes from run to run is its time.
std::string WithoutReportTime(const std::string& summary) {
   static const std::regex time(
       "(<td class=\"tblData\">)[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}"
       "(</td>)");
   return std::regex_replace(summary, time, "$1(report time)$2",
                             std::regex_constants::format_first_only);
}

std::set<std::string> FilesIn(const std::string& dir) {
   std::set<std::string> names;
   for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
      names.insert(entry.path().filename().string());
   }
   return names;
}

// Every page xmllint should find clean and the links between them whole.
void ExpectWellFormedAndLinked(const std::string& out) {
   for (const std::string& name : FilesIn(out)) {
      EXPECT_EQ("", TrevaloTesting::XmllintHtml(out + "/" + name)) << name;
   }
   EXPECT_EQ("", TrevaloTesting::CheckReportLinks(out));
}

class Report : public ::testing::Test {
protected:
   void SetUp() override {
      TrevaloTesting::CopyReportWorkFiles(_work.Path());
      fs::create_directory(_out);
   }

   Fundix::Ref<RawHostResult> AddHost(const CheckedHost& checked, int minute) {
      Fundix::Ref<RawHostResult> raw(new RawHostResult);
      raw->host = new HostInfo;
      raw->host->id = checked.id;
      raw->host->name = checked.name;
      raw->host->productFullName = checked.product;
      if (checked.resultFile != nullptr) {
         raw->resultPath = _out + "/fetched-" + checked.id;
         // Registered as the fetch registers it.
         ScratchFileEntry scratch(raw->resultPath);
         fs::copy_file(ReportFixturePath(std::string("results/") + checked.resultFile),
                       raw->resultPath);
         struct stat st;
         EXPECT_EQ(0, ::lstat(raw->resultPath.c_str(), &st));
         scratch.Register(st.st_dev, st.st_ino);
      }
      raw->scanTime = Fundix::System::DateTime(2024, 5, 17, 10, minute, 15.25, -120);
      _raws.push_back(raw);
      return raw;
   }

   // A report that stops before it removes the fetched files leaves them
   // registered.
   TrevaloTesting::ScratchFilesForgottenAtEnd _scratch;
   TempDir _work;
   const std::string _out = _work / "out";
   RawHostResultList _raws;
};

TEST_F(Report, TenHostsOfWhichThreeFailedMatchTheGoldenPages) {
   int minute = 0;
   for (const CheckedHost& host : kTenHosts) AddHost(host, minute++);
   {
      TrevaloTesting::WorkingDirectoryGuard cwd(_work.Path());
      ASSERT_TRUE(cwd.Ok());
      ReportWriter writer(ToolLogger(), 12, _raws, _out.c_str());
      writer.Write();
      EXPECT_EQ(10u, writer.GetHostResults().size());
      EXPECT_EQ(9, writer.GetHostsWithErrors());
   }

   // One summary, a page per host with codes, no fetched file left, and
   // nothing written beside the output directory.
   std::set<std::string> expectedFiles = {kSummary};
   for (const CheckedHost& host : kTenHosts) {
      if (host.page != nullptr) expectedFiles.insert(host.page);
   }
   EXPECT_EQ(expectedFiles, FilesIn(_out));
   // Nor one that running out of memory later would still remove: another
   // file at a fetched name could have the inode it had.
   const std::vector<std::string> registered = TrevaloTesting::ScratchFilesTestSeam_Names();
   for (const Fundix::Ref<RawHostResult>& raw : _raws) {
      EXPECT_EQ(registered.end(), std::find(registered.begin(), registered.end(), raw->resultPath))
          << raw->resultPath;
   }
   EXPECT_EQ(std::set<std::string>({"Tamsic-sondrel-host-report-template.css",
                                    "Tamsic-sondrel-report-template.css", "locale", "out"}),
             FilesIn(_work.Path()));

   const bool update = std::getenv("TREVALO_UPDATE_GOLDEN") != nullptr;
   std::vector<std::pair<std::string, std::string>> pages = {{kSummary, "summary.html"}};
   for (const CheckedHost& host : kTenHosts) {
      if (host.page != nullptr)
         pages.emplace_back(host.page, std::string("host-") + host.id + ".html");
   }
   for (const auto& [page, golden] : pages) {
      SCOPED_TRACE(page);
      std::string written = ReadWholeFile(_out + "/" + page);
      if (page == kSummary) {
         std::string normalised = WithoutReportTime(written);
         EXPECT_NE(written, normalised) << "no report time in the summary";
         written = normalised;
      }
      const std::string goldenPath = ReportFixturePath("golden/" + golden);
      if (update) TrevaloTesting::WriteWholeFile(goldenPath, written);
      EXPECT_EQ(ReadWholeFile(goldenPath), written);
   }

   const std::string summary = ReadWholeFile(_out + "/" + kSummary);
   EXPECT_EQ(std::string::npos, summary.find("<script>"));
   EXPECT_NE(std::string::npos, summary.find("&lt;script&gt;alert(1)&lt;/script&gt;"));
   ExpectWellFormedAndLinked(_out);
}

TEST_F(Report, WithoutErrorCodesTheSummaryHasNoErrorTableAndNoHostPages) {
   AddHost({"1", "host1", "v1", "host-b.txt", nullptr}, 1);
   AddHost({"2", "host2", "v1", "host-b.txt", nullptr}, 2);
   {
      TrevaloTesting::WorkingDirectoryGuard cwd(_work.Path());
      ASSERT_TRUE(cwd.Ok());
      ReportWriter writer(ToolLogger(), 5, _raws, _out.c_str());
      writer.Write();
   }
   EXPECT_EQ(std::set<std::string>({kSummary}), FilesIn(_out));
   const std::string summary = WithoutReportTime(ReadWholeFile(_out + "/" + kSummary));
   EXPECT_NE(std::string::npos,
             summary.find("\t\t<div id=\"intro\">\nNo problems found.\n\t\t</div>\n"));
   EXPECT_NE(std::string::npos, summary.find("<td class=\"tblLabel\">Managed hosts:</td>\n"
                                             "\t\t\t\t\t\t<td class=\"tblData\">5</td>\n"));
   EXPECT_NE(std::string::npos, summary.find("<td class=\"tblLabel\">Hosts checked:</td>\n"
                                             "\t\t\t\t\t\t<td class=\"tblData\">2</td>\n"));
   // The totals' table is followed straight by the end of the body division.
   EXPECT_NE(std::string::npos, summary.find("\t\t\t\t</tbody></table>\n\t\t</div>\n\t\t</div>\n"
                                             "\t\t<div id=\"footer\">\n"));
   ExpectWellFormedAndLinked(_out);
}

TEST_F(Report, ANameThatWouldLeaveTheDirectoryStaysInside) {
   for (const char* name : {"../x", "..", ".", "/etc/passwd", "a/../../b"}) {
      AddHost({name, name, "v", nullptr, nullptr}, 0);
   }
   {
      TrevaloTesting::WorkingDirectoryGuard cwd(_work.Path());
      ASSERT_TRUE(cwd.Ok());
      ReportWriter writer(ToolLogger(), 5, _raws, _out.c_str());
      writer.Write();
   }
   EXPECT_EQ(6u, FilesIn(_out).size());
   EXPECT_EQ(4u, FilesIn(_work.Path()).size());
   EXPECT_FALSE(fs::exists(_work / "x-sondrel-results.html"));
   ExpectWellFormedAndLinked(_out);
}

// A link or folder planted at one host's page name in a shared output
// folder costs that page only: nothing is written through it, the other
// pages and the summary are written, the host's row says its page is
// missing, and the fetched result files go as after any report.
TEST_F(Report, AnEntryPlantedAtAHostPageCostsOnlyThatPage) {
   const std::string planted = _out + "/host1-sondrel-results.html";
   const struct {
      const char* what;
      std::function<void()> plant;
   } plantings[] = {
       {"link", [&] { fs::create_symlink(_work / "victim", planted); }},
       {"folder", [&] { fs::create_directory(planted); }},
   };
   for (const auto& planting : plantings) {
      SCOPED_TRACE(planting.what);
      fs::remove_all(_out);
      fs::create_directory(_out);
      _raws.clear();
      AddHost({"1", "host1", "v1", "host-a.txt", nullptr}, 1);
      AddHost({"2", "host2", "v2", nullptr, nullptr}, 2);
      AddHost({"3", "host3", "v3", "host-d.txt", nullptr}, 3);
      TrevaloTesting::WriteWholeFile(_work / "victim", "keep\n");
      planting.plant();
      TrevaloTesting::LogCapture capture;
      {
         TrevaloTesting::WorkingDirectoryGuard cwd(_work.Path());
         ASSERT_TRUE(cwd.Ok());
         ReportWriter writer(ToolLogger(), 3, _raws, _out.c_str());
         writer.Write();
      }
      EXPECT_EQ("keep\n", ReadWholeFile(_work / "victim"));
      EXPECT_EQ(std::set<std::string>({kSummary, "host1-sondrel-results.html",
                                       "host2-sondrel-results.html", "host3-sondrel-results.html"}),
                FilesIn(_out));
      EXPECT_EQ(planting.what == std::string("link"), fs::is_symlink(planted));
      const std::string summary = ReadWholeFile(_out + "/" + kSummary);
      EXPECT_NE(std::string::npos,
                summary.find("<td class=\"hostname\">host1 (its page could not be written)</td>"))
          << summary;
      EXPECT_EQ(std::string::npos, summary.find("href=\"host1-sondrel-results.html")) << summary;
      EXPECT_NE(std::string::npos, summary.find("href=\"host2-sondrel-results.html")) << summary;
      EXPECT_NE(std::string::npos,
                capture.Records().find("[warning] The page of host host1 could not be written: " +
                                       std::string(kNotOwnRegularFile) + " : " + planted))
          << capture.Records();
      for (const std::string& name : FilesIn(_out)) {
         if (_out + "/" + name != planted) {
            EXPECT_EQ("", TrevaloTesting::XmllintHtml(_out + "/" + name)) << name;
         }
      }
   }
}

// At the summary's own name a planted entry still ends the report with its
// error, before any page is written; the fetched result files go all the
// same, so that none stands in the way of the next run.
TEST_F(Report, AnEntryPlantedAtTheSummaryEndsTheReport) {
   AddHost({"1", "host1", "v1", "host-a.txt", nullptr}, 1);
   AddHost({"2", "host2", "v2", nullptr, nullptr}, 2);
   TrevaloTesting::WriteWholeFile(_work / "victim", "keep\n");
   fs::create_symlink(_work / "victim", _out + "/" + kSummary);
   {
      TrevaloTesting::WorkingDirectoryGuard cwd(_work.Path());
      ASSERT_TRUE(cwd.Ok());
      ReportWriter writer(ToolLogger(), 2, _raws, _out.c_str());
      try {
         writer.Write();
         ADD_FAILURE() << "no exception";
      } catch (const Fundix::Exception& e) {
         EXPECT_EQ(std::string(kNotOwnRegularFile) + " : " + _out + "/" + kSummary, e.what());
      }
   }
   EXPECT_EQ("keep\n", ReadWholeFile(_work / "victim"));
   EXPECT_EQ(std::set<std::string>({kSummary}), FilesIn(_out));
}

// The catalogue and style sheets shipped with the tool, as the build copies
// them beside the program, make a complete report.
TEST_F(Report, TheShippedCatalogueAndStyleSheetsMakeACompleteReport) {
   AddHost({"1", "host1.example.com", "Hypervisor 7.0.3", "host-a.txt", nullptr}, 1);
   AddHost({"2", "host2.example.com", "Hypervisor 7.0.3", nullptr, nullptr}, 2);
   {
      TrevaloTesting::WorkingDirectoryGuard cwd(TREVALO_BINARY_DIR);
      ASSERT_TRUE(cwd.Ok());
      ReportWriter writer(ToolLogger(), 2, _raws, _out.c_str());
      writer.Write();
   }
   EXPECT_EQ(std::set<std::string>({kSummary, "host1.example.com-sondrel-results.html",
                                    "host2.example.com-sondrel-results.html"}),
             FilesIn(_out));
   for (const std::string& name : FilesIn(_out)) {
      const std::string page = ReadWholeFile(_out + "/" + name);
      EXPECT_EQ(std::string::npos, page.find("XXX - ")) << name;
      EXPECT_NE(std::string::npos, page.find("#main {\n")) << name;
   }
   EXPECT_NE(std::string::npos,
             ReadWholeFile(_out + "/host2.example.com-sondrel-results.html")
                 .find("<a name=\"1\"></a>\n\t\t\t\t\t<h4>Host not checked</h4>"));
   ExpectWellFormedAndLinked(_out);
}

}  // namespace
}  // namespace Trevalo
