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

// A working directory whose catalogue describes the codes 1 to 20, and a
// writer that has loaded it.
class ParseWithCatalogue : public ::testing::Test {
protected:
   void SetUp() override {
      std::filesystem::create_directories(_work / "locale/en_us");
      WriteWholeFile(_work / "locale/en_us/Tamsic-sondrel-error-descriptions-en_us.txt",
                     "Error.total=20\n");
      ASSERT_TRUE(_cwd.Ok());
      _writer.LoadMessages();
   }

   TempDir _work;
   TrevaloTesting::WorkingDirectoryGuard _cwd{_work.Path()};
   ReportWriter _writer{ToolLogger(), 0, RawHostResultList(), "."};
};

// The codes as the report keeps them: the described ones, then how many
// others, "+" when counting stopped.
std::string Kept(const ErrorCodes& codes) {
   std::string text = "{";
   for (int32_t code : codes.described) {
      text += (text.size() > 1 ? " " : "") + std::to_string(code);
   }
   return text + "} " + std::to_string(codes.undescribed) + (codes.moreUndescribed ? "+" : "");
}

TEST_F(ParseWithCatalogue, ReadsFindingsAsASetOfCodes) {
   struct Case {
      const char* what;
      std::string content;
      const char* kept;
   };
   const Case cases[] = {
       {"repeats count once; CR LF, LF and no final terminator", "E3\r\nE1\nE3", "{1 3} 0"},
       {"digits up to the first other byte; none give 0", "E007\nE12abc\nEx\nE-2\n", "{7 12} 2"},
       {"leading blanks and a plus sign as strtol takes them", "E  4\nE+5\n", "{4 5} 0"},
       {"cut to the low 32 bits", "E4294967297\nE99999999999999999999\n", "{1} 1"},
       {"a lone CR ends a line", "E8\rE9", "{8 9} 0"},
       {"codes the catalogue does not describe count once each", "E21\nE0\nE21\nE20\n", "{20} 2"},
       {"an empty file has no findings", "", "{} 0"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      WriteWholeFile(_work / "result", c.content);
      EXPECT_EQ(c.kept, Kept(_writer.ParseFile(_work / "result")));
      // Parsing alone deletes nothing: that waits for the finished report.
      EXPECT_TRUE(std::filesystem::exists(_work / "result"));
   }
}

// A host that names more distinct codes than are counted: its described
// codes all stay, the others are counted up to the bound, and the log says
// once that counting stopped.
TEST_F(ParseWithCatalogue, CountingTheUndescribedCodesStopsAtItsBound) {
   const size_t bound = ErrorCodes::kMaxCountedUndescribed;
   std::string content;
   for (size_t i = 0; i < bound; i++) content += "E" + std::to_string(100 + i) + "\n";
   WriteWholeFile(_work / "result", content + "E100\nE3\n");
   EXPECT_EQ("{3} " + std::to_string(bound), Kept(_writer.ParseFile(_work / "result")));

   WriteWholeFile(_work / "result", content + "E99\nE3\nE99\n");
   TrevaloTesting::LogCapture capture;
   EXPECT_EQ("{3} " + std::to_string(bound) + "+", Kept(_writer.ParseFile(_work / "result")));
   EXPECT_EQ("[warning] ParseFile stopped counting on file " + (_work / "result") + ": more than " +
                 std::to_string(bound) + " codes that the catalogue does not describe\n",
             capture.Records());
}

TEST_F(ParseWithCatalogue, RecordsThatAreNoFindingsAreLoggedAndSkipped) {
   const std::string path = _work / "host-sondrel-results";
   WriteWholeFile(path, "E\n\ne3\n E3\nE2\nwarning: disk\n");
   TrevaloTesting::LogCapture capture;
   EXPECT_EQ("{2} 0", Kept(_writer.ParseFile(path)));
   const std::string prefix = "[warning] ParseFile choked on file " + path + ", record '";
   EXPECT_EQ(prefix + "E'\n" + prefix + "'\n" + prefix + "e3'\n" + prefix + " E3'\n" + prefix +
                 "warning: disk'\n",
             capture.Records());
}

// Junk in a result file reaches the log only as a few short, escaped
// excerpts, however much of it there is: 2M lines give ten records and a
// count of the others, a line with terminal escapes stays harmless text on
// one line of the log.
TEST_F(ParseWithCatalogue, JunkReachesTheLogOnlyAsAFewEscapedExcerpts) {
   const std::string path = _work / "host-sondrel-results";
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
   TrevaloTesting::LogCapture capture;
   EXPECT_EQ("{7} 0", Kept(_writer.ParseFile(path)));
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
   EXPECT_EQ("{2} 0", Kept(_writer.ParseFile(path)));
   // 18 bytes before the first "y"; 120 bytes of the record are shown.
   EXPECT_EQ(prefix + "\\x1B]0;owned\\x07\\x9B2J\\x5Cx41 " + std::string(120 - 18, 'y') + "...'\n",
             second.Records());
}

// One line of 64 MB: the record is read up to a cap and the rest dropped,
// so the peak memory of the parse stays far below the line's size.
TEST_F(ParseWithCatalogue, ALongLineIsReadWithinBoundedMemory) {
   const std::string path = _work / "host-sondrel-results";
   {
      std::ofstream out(path, std::ios::binary);
      const std::string block(1 << 20, 'E');
      for (int i = 0; i < 64; i++) out << block;
      out << "\nE4\n";
   }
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
   const ErrorCodes codes = _writer.ParseFile(path);
   const int64_t peak = StatusKilobytes("VmHWM:");
   EXPECT_EQ("{4} 1", Kept(codes));
   EXPECT_LT(peak - before, 16 * 1024) << "kB above the resident size before the parse";
}

TEST_F(ParseWithCatalogue, NoPathOrNoFileMeansTheHostWasNotChecked) {
   TrevaloTesting::LogCapture capture;
   EXPECT_EQ("{1} 0", Kept(_writer.ParseFile("")));
   EXPECT_EQ("{1} 0", Kept(_writer.ParseFile(_work / "missing")));
   EXPECT_EQ("", capture.Records());
}

TEST_F(ParseWithCatalogue, BuildHostResultsKeepsTheRunnersOrderAndCountsHostsWithCodes) {
   WriteWholeFile(_work / "a", "E2\n");
   WriteWholeFile(_work / "b", "");
   WriteWholeFile(_work / "c", "E40\n");
   RawHostResultList raws = {MakeRaw("1", _work / "a"), MakeRaw("2", _work / "b"), MakeRaw("3", ""),
                             MakeRaw("4", _work / "gone"), MakeRaw("5", _work / "c")};
   ReportWriter writer(ToolLogger(), 5, raws, ".");
   writer.LoadMessages();
   writer.BuildHostResults();
   const HostResultList& results = writer.GetHostResults();
   ASSERT_EQ(5u, results.size());
   auto result = results.begin();
   EXPECT_EQ(raws.front()->host.Get(), (*result)->host.Get());
   EXPECT_EQ("{2} 0", Kept((*result)->errorCodes));
   EXPECT_EQ("2024-05-17 10:30:15.250", (*result)->scanTime.ToDisplayString());
   EXPECT_EQ("{} 0", Kept((*++result)->errorCodes));
   EXPECT_EQ("{1} 0", Kept((*++result)->errorCodes));
   EXPECT_EQ("{1} 0", Kept((*++result)->errorCodes));
   EXPECT_EQ("{} 1", Kept((*++result)->errorCodes));
   // The empty file: checked, nothing found, not a host with errors; a
   // code without description still makes one.
   EXPECT_EQ(4, writer.GetHostsWithErrors());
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
   EXPECT_EQ(std::set<int32_t>({1}), writer.GetHostResults().front()->errorCodes.described);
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
