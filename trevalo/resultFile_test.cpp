#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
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

// A "<key> <n> kB" figure of /proc/self/status.
int64_t StatusKilobytes(const std::string& key) {
   std::ifstream status("/proc/self/status");
   std::string line;
   while (std::getline(status, line)) {
      if (line.rfind(key, 0) == 0) return std::stoll(line.substr(key.size()));
   }
   return -1;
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

// Junk in a result file reaches the log only as a few short, escaped
// excerpts, however much of it there is: 2M lines give ten records and a
// count of the others, a line with terminal escapes stays harmless text on
// one line of the log.
TEST(ParseFile, JunkReachesTheLogOnlyAsAFewEscapedExcerpts) {
   TempDir dir;
   const std::string path = dir / "host-sondrel-results";
   {
      std::string junk;
      junk.reserve(2000000 * 5);
      for (int i = 0; i < 2000000; i++) junk += i == 5 ? "E7\n" : "junk\n";
      junk += std::string(
                  "\x1b]0;owned\x07\x9b"
                  "2J\\x41 ") +
              std::string(500, 'y') + "\n";
      WriteWholeFile(path, junk);
   }
   ReportWriter writer(ToolLogger(), 0, RawHostResultList(), dir.Path().c_str());
   TrevaloTesting::LogCapture capture;
   EXPECT_EQ(std::set<int32_t>({7}), writer.ParseFile(path));
   const std::string records = capture.Records();
   const std::string prefix = "[warning] ParseFile choked on file " + path + ", record '";
   std::string expected;
   for (int i = 0; i < 10; i++) expected += prefix + "junk'\n";
   expected += "[warning] ParseFile choked on file " + path + ": 1999990 more records not shown\n";
   EXPECT_EQ(expected, records);

   // The escapes themselves, when they come early enough to be shown.
   WriteWholeFile(path, std::string("\x1b]0;owned\x07\x9b"
                                    "2J\\x41 ") +
                            std::string(500, 'y') + "\r\nE2\n");
   TrevaloTesting::LogCapture second;
   EXPECT_EQ(std::set<int32_t>({2}), writer.ParseFile(path));
   // 18 bytes before the first "y"; 120 bytes of the record are shown.
   EXPECT_EQ(prefix + "\\x1B]0;owned\\x07\\x9B2J\\x5Cx41 " + std::string(120 - 18, 'y') + "...'\n",
             second.Records());
}

// One line of 64 MB: the record is read up to a cap and the rest dropped,
// so the peak memory of the parse stays far below the line's size.
TEST(ParseFile, ALongLineIsReadWithinBoundedMemory) {
   TempDir dir;
   const std::string path = dir / "host-sondrel-results";
   {
      std::ofstream out(path, std::ios::binary);
      const std::string block(1 << 20, 'E');
      for (int i = 0; i < 64; i++) out << block;
      out << "\nE4\n";
   }
   ReportWriter writer(ToolLogger(), 0, RawHostResultList(), dir.Path().c_str());
   // Free heap pages go back to the system, so that whatever the parse
   // allocates must become resident anew, and the peak resident size
   // restarts from the current one.
   malloc_trim(0);
   {
      std::ofstream clear("/proc/self/clear_refs");
      clear << "5";
      clear.flush();
      ASSERT_TRUE(clear.good());
   }
   const int64_t before = StatusKilobytes("VmHWM:");
   const std::set<int32_t> codes = writer.ParseFile(path);
   const int64_t peak = StatusKilobytes("VmHWM:");
   EXPECT_EQ(std::set<int32_t>({0, 4}), codes);
   EXPECT_LT(peak - before, 16 * 1024) << "kB above the resident size before the parse";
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

// A link planted at a host's result path (to a file only root may read) is
// neither read, nor logged, nor deleted with its target; the host counts
// as not checked.
TEST_F(ResultFilesInReport, ALinkAtAResultPathIsNotFollowed) {
   const std::string secret = "root:$6$secret-hash:19000:0:99999:7:::\n";
   WriteWholeFile(_work / "shadow", secret);
   ASSERT_EQ(0, ::chmod((_work / "shadow").c_str(), 0600));
   std::filesystem::remove(_work / "out/host1-sondrel-results");
   std::filesystem::create_symlink(_work / "shadow", _work / "out/host1-sondrel-results");
   TrevaloTesting::WorkingDirectoryGuard cwd(_work.Path());
   ASSERT_TRUE(cwd.Ok());
   ReportWriter writer(ToolLogger(), 2, _raws, (_work / "out").c_str());
   TrevaloTesting::LogCapture capture;
   writer.Write();
   EXPECT_EQ(std::set<int32_t>({1}), writer.GetHostResults().front()->errorCodes);
   const std::string records = capture.Records();
   EXPECT_EQ(std::string::npos, records.find("secret")) << records;
   EXPECT_NE(std::string::npos, records.find("[warning] ParseFile skipped: Refusing to read"))
       << records;
   EXPECT_EQ(secret, ReadWholeFile(_work / "shadow"));
   EXPECT_FALSE(Fetched("host2"));
}

// A report that fails once it has begun still deletes the fetched files:
// the next run makes each result file new and would find them in its way.
TEST_F(ResultFilesInReport, AreDeletedAlsoWhenAStyleSheetIsMissing) {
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
   // No page is left half-written either: neither the host's page that
   // failed nor the summary around it, nor their temporary files.
   EXPECT_TRUE(std::filesystem::is_empty(_work / "out"));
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
