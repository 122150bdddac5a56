#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "fundix/main/exception.h"
#include "testing/logCapture.h"
#include "testing/report/reportFixture.h"
#include "testing/tempDir.h"
#include "trevalo/reportWriter.h"

namespace Trevalo {
namespace {

using TrevaloTesting::ReadWholeFile;
using TrevaloTesting::TempDir;
using TrevaloTesting::WriteWholeFile;

Fundix::Ref<Fundix::Service::Logger> ToolLogger() {
   return Fundix::Ref<Fundix::Service::Logger>(Fundix::Service::GetDefaultLogger());
}

Fundix::Ref<RawHostResult> MakeRaw(const std::string& id, const std::string& resultPath) {
   Fundix::Ref<RawHostResult> raw(new RawHostResult);
   raw->host = new HostInfo;
   raw->host->id = id;
   raw->host->name = "host" + id;
   raw->resultPath = resultPath;
   raw->scanTime = Fundix::System::DateTime(2024, 5, 17, 10, 30, 15.25, 0);
   return raw;
}

TEST(ParseFile, ReadsFindingsAsASetOfCodes) {
   struct Case {
      const char* what;
      std::string content;
      std::set<int32_t> codes;
   };
   const Case cases[] = {
       {"repeats count once; CR LF, LF and no final terminator", "E3\r\nE1\nE3", {1, 3}},
       {"digits up to the first other byte; none give 0",
        "E007\nE12abc\nEx\nE-2\n",
        {7, 12, 0, -2}},
       {"leading blanks and a plus sign as strtol takes them", "E  4\nE+5\n", {4, 5}},
       {"cut to the low 32 bits", "E4294967297\nE99999999999999999999\n", {1, -1}},
       {"a lone CR ends a line", "E8\rE9", {8, 9}},
       {"an empty file has no findings", "", {}},
   };
   TempDir dir;
   ReportWriter writer(ToolLogger(), 0, RawHostResultList(), dir.Path().c_str());
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      WriteWholeFile(dir / "result", c.content);
      EXPECT_EQ(c.codes, writer.ParseFile(dir / "result"));
      // Parsing alone deletes nothing: that waits for the finished report.
      EXPECT_TRUE(std::filesystem::exists(dir / "result"));
   }
}

TEST(ParseFile, RecordsThatAreNoFindingsAreLoggedAndSkipped) {
   TempDir dir;
   const std::string path = dir / "host-sondrel-results";
   WriteWholeFile(path, "E\n\ne3\n E3\nE2\nwarning: disk\n");
   ReportWriter writer(ToolLogger(), 0, RawHostResultList(), dir.Path().c_str());
   TrevaloTesting::LogCapture capture;
   EXPECT_EQ(std::set<int32_t>({2}), writer.ParseFile(path));
   const std::string prefix = "[warning] ParseFile choked on file " + path + ", record '";
   EXPECT_EQ(prefix + "E'\n" + prefix + "'\n" + prefix + "e3'\n" + prefix + " E3'\n" + prefix +
                 "warning: disk'\n",
             capture.Records());
}

TEST(ParseFile, NoPathOrNoFileMeansTheHostWasNotChecked) {
   TempDir dir;
   ReportWriter writer(ToolLogger(), 0, RawHostResultList(), dir.Path().c_str());
   TrevaloTesting::LogCapture capture;
   EXPECT_EQ(std::set<int32_t>({1}), writer.ParseFile(""));
   EXPECT_EQ(std::set<int32_t>({1}), writer.ParseFile(dir / "missing"));
   EXPECT_EQ("", capture.Records());
}

TEST(BuildHostResults, KeepsTheRunnersOrderAndCountsHostsWithCodes) {
   TempDir dir;
   WriteWholeFile(dir / "a", "E2\n");
   WriteWholeFile(dir / "b", "");
   RawHostResultList raws = {MakeRaw("1", dir / "a"), MakeRaw("2", dir / "b"), MakeRaw("3", ""),
                             MakeRaw("4", dir / "gone")};
   ReportWriter writer(ToolLogger(), 5, raws, dir.Path().c_str());
   writer.BuildHostResults();
   const HostResultList& results = writer.GetHostResults();
   ASSERT_EQ(4u, results.size());
   auto result = results.begin();
   EXPECT_EQ(raws.front()->host.Get(), (*result)->host.Get());
   EXPECT_EQ(std::set<int32_t>({2}), (*result)->errorCodes);
   EXPECT_EQ("2024-05-17 10:30:15.250", (*result)->scanTime.ToDisplayString());
   EXPECT_EQ(std::set<int32_t>(), (*++result)->errorCodes);
   EXPECT_EQ(std::set<int32_t>({1}), (*++result)->errorCodes);
   EXPECT_EQ(std::set<int32_t>({1}), (*++result)->errorCodes);
   // The empty file: checked, nothing found, not a host with errors.
   EXPECT_EQ(3, writer.GetHostsWithErrors());
}

// A working directory with the fixture's catalogue and style sheets and an
// output directory with two fetched result files.
class ResultFilesInReport : public ::testing::Test {
protected:
   void SetUp() override {
      TrevaloTesting::CopyReportWorkFiles(_work.Path());
      std::filesystem::create_directory(_work / "out");
      WriteWholeFile(_work / "out/host1-sondrel-results", "E1\n");
      WriteWholeFile(_work / "out/host2-sondrel-results", "");
      _raws = {MakeRaw("1", _work / "out/host1-sondrel-results"),
               MakeRaw("2", _work / "out/host2-sondrel-results")};
   }

   bool Fetched(const std::string& name) {
      return std::filesystem::exists(_work / ("out/" + name + "-sondrel-results"));
   }

   TempDir _work;
   RawHostResultList _raws;
};

TEST_F(ResultFilesInReport, AreDeletedOnceTheReportIsWritten) {
   TrevaloTesting::WorkingDirectoryGuard cwd(_work.Path());
   ASSERT_TRUE(cwd.Ok());
   ReportWriter writer(ToolLogger(), 2, _raws, (_work / "out").c_str());
   writer.Write();
   EXPECT_FALSE(Fetched("host1"));
   EXPECT_FALSE(Fetched("host2"));
   EXPECT_TRUE(std::filesystem::exists(_work / "out/Tamsic-Sondrel-Results.html"));
   EXPECT_TRUE(std::filesystem::exists(_work / "out/host1-sondrel-results.html"));
}

TEST_F(ResultFilesInReport, SurviveAMissingStyleSheet) {
   std::filesystem::remove(_work / "Tamsic-sondrel-host-report-template.css");
   TrevaloTesting::WorkingDirectoryGuard cwd(_work.Path());
   ASSERT_TRUE(cwd.Ok());
   ReportWriter writer(ToolLogger(), 2, _raws, (_work / "out").c_str());
   try {
      writer.Write();
      ADD_FAILURE() << "no exception";
   } catch (const Fundix::Exception& e) {
      EXPECT_EQ("Cannot load CSS from " + std::filesystem::canonical(_work.Path()).string() +
                    "/.//Tamsic-sondrel-host-report-template.css.",
                e.what());
   }
   EXPECT_TRUE(Fetched("host1"));
   EXPECT_TRUE(Fetched("host2"));
   // The page stops where the style sheet should have been.
   EXPECT_EQ(std::string::npos,
             ReadWholeFile(_work / "out/host1-sondrel-results.html").find("</style>"));
}

TEST_F(ResultFilesInReport, AMissingCatalogueStopsBeforeAnyFile) {
   std::filesystem::remove_all(_work / "locale");
   TrevaloTesting::WorkingDirectoryGuard cwd(_work.Path());
   ASSERT_TRUE(cwd.Ok());
   ReportWriter writer(ToolLogger(), 2, _raws, (_work / "out").c_str());
   try {
      writer.Write();
      ADD_FAILURE() << "no exception";
   } catch (const Fundix::Exception& e) {
      EXPECT_EQ("Cannot load messages from " + std::filesystem::canonical(_work.Path()).string() +
                    "/.//locale/en_us/Tamsic-sondrel-error-descriptions-en_us.txt.",
                e.what());
   }
   EXPECT_TRUE(Fetched("host1"));
   EXPECT_EQ("E1\n", ReadWholeFile(_work / "out/host1-sondrel-results"));
   EXPECT_FALSE(std::filesystem::exists(_work / "out/Tamsic-Sondrel-Results.html"));
}

}  // namespace
}  // namespace Trevalo
