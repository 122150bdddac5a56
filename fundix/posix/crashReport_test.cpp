/*
 * Tries the crash handlers in forked children. A child installs them and, in all but the last
 * test, dies by a signal, by terminate or by a fault in the handler; the parent then looks at how
 * it ended, at its error output and at the files in a temporary directory. Children are needed
 * because a report ends in abort and because the handlers and limits belong to the whole process.
 * The expected texts repeat the formats of the report, so both have to change together.
 */
#include "fundix/system/crashReport.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <exception>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "lib/productState/productState.h"
#include "testing/forkedChild.h"
#include "testing/tempDir.h"

// Frames with names the report must show readable.
namespace CrashTestFrames {
__attribute__((noinline)) void RaiseSegv(int depth) {
   // Depth 2 leads to calls with 2, 1 and 0, and the innermost raises the signal, so three frames
   // of this function are on the stack.
   if (depth > 0) {
      RaiseSegv(depth - 1);
   }
   std::raise(SIGSEGV);
   asm volatile("");  // not a tail call: the frame stays
}
}  // namespace CrashTestFrames

namespace Fundix::System {
namespace {

using TrevaloTesting::ChildResult;
using TrevaloTesting::RunInChild;
using TrevaloTesting::TempDir;

std::string ReadFile(const std::string& path) {
   std::ifstream in(path);
   std::stringstream text;
   text << in.rdbuf();
   return text.str();
}

std::string ReportPath(const TempDir& dir, const std::string& name, pid_t pid) {
   // The same pattern as in OpenReport; pid has to be that of the process that crashes.
   return dir / (name + "-" + std::to_string(pid) + "-" +
                 std::to_string(ProductState_GetBuildNumber()) + ".txt");
}

int CountOf(const std::string& text, const std::string& part) {
   int count = 0;
   for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++count;
   }
   return count;
}

// The handlers of the process, with the core files that lifting the core
// limit would allow switched off again.
void InstallForTest(const char* name, const std::string& directory) {
   SetCrashReportLocation(name, directory.c_str());
   InstallCrashHandlers();
   TrevaloTesting::DisableCoreFiles();
}

TEST(CrashReportTest, FatalSignalWritesAReportWithADemangledBacktrace) {
   TempDir dir;
   ChildResult child = RunInChild([&] {
      InstallForTest("crashtest", dir.Path());
      CrashTestFrames::RaiseSegv(2);
   });
   // The child dies by SIGABRT, not by the signal raised, because the handler ends in abort.
   EXPECT_TRUE(child.KilledBy(SIGABRT)) << child.status << child.err;
   auto entries = std::distance(std::filesystem::directory_iterator(dir.Path()),
                                std::filesystem::directory_iterator());
   ASSERT_EQ(1, entries);
   std::filesystem::path report = std::filesystem::directory_iterator(dir.Path())->path();
   std::smatch pid;
   std::string name = report.filename().string();
   // Group 1 is the child's pid, group 2 the build number; both are used below.
   ASSERT_TRUE(std::regex_match(name, pid, std::regex("crashtest-([0-9]+)-([0-9]+)\\.txt")))
      << name;
   EXPECT_EQ(std::to_string(ProductState_GetBuildNumber()), pid[2].str());
   EXPECT_EQ(std::filesystem::perms(0600),
             std::filesystem::status(report).permissions() & std::filesystem::perms::all);

   std::string text = ReadFile(report.string());
   // Position 0 means that the report starts with this text. raise sends the signal from the
   // process itself, hence the code -6 (SI_TKILL) and the child's own pid as sender.
   EXPECT_EQ(0u, text.find("Crash Report build=" + pid[2].str() + "\n"
                           "Signal 11 received, si_code -6, si_errno 0\n"
                           "   From pid " + pid[1].str() + ", uid " +
                           std::to_string(getuid()) + "\n"
                           "eip 0x"))
      << text;
   EXPECT_EQ(8, CountOf(text, "\nstack 0x")) << text;
   EXPECT_NE(std::string::npos, text.find("\nBacktrace:\n[00] ")) << text;
   EXPECT_NE(std::string::npos,
             text.find("Fundix::System::CrashSignalHandler(int, siginfo_t*, void*)+0x"))
      << text;
   EXPECT_EQ(3, CountOf(text, "CrashTestFrames::RaiseSegv(int)+0x")) << text;
   // Mangled names of nested scopes begin with _ZN, so none may be left. This holds only where the
   // demangler can be run.
   EXPECT_EQ(0, CountOf(text, "_ZN")) << text;
   EXPECT_TRUE(text.ends_with("\nCrash Report complete\n")) << text;
}

TEST(CrashReportTest, TerminateWritesANonSignalReportWithoutRegisters) {
   TempDir dir;
   ChildResult child = RunInChild([&] {
      InstallForTest("terminate", dir.Path());
      std::terminate();
   });
   EXPECT_TRUE(child.KilledBy(SIGABRT)) << child.status;
   std::filesystem::path report = std::filesystem::directory_iterator(dir.Path())->path();
   std::string text = ReadFile(report.string());
   // The two lines stand next to each other, which shows that no register lines came between them.
   EXPECT_NE(std::string::npos, text.find("\nNon-signal termination\nBacktrace:\n")) << text;
   EXPECT_EQ(std::string::npos, text.find("eip ")) << text;
   EXPECT_EQ(std::string::npos, text.find("Signal ")) << text;
}

TEST(CrashReportTest, FaultWhileWritingAppendsASecondReportWithoutBacktrace) {
   TempDir dir;
   ChildResult child = RunInChild([&] {
      InstallForTest("twice", dir.Path());
      // Signal information that cannot be read: the handler faults inside
      // the first report and enters again.
      CrashSignalHandler(SIGSEGV, reinterpret_cast<siginfo_t*>(16), nullptr);
   });
   EXPECT_TRUE(child.KilledBy(SIGABRT)) << child.status;
   std::filesystem::path report = std::filesystem::directory_iterator(dir.Path())->path();
   std::string text = ReadFile(report.string());
   // The direct call is entry 1 and writes its header; reading the record at address 16 then
   // faults, which is entry 2 and gives the second header. The first report never reaches its
   // backtrace and the nested one leaves it out; only the nested one gets to its closing line.
   EXPECT_EQ(2, CountOf(text, "Crash Report build=")) << text;
   // Code 1 comes from the kernel for an unmapped address, so this time an address is printed, not
   // a sender.
   EXPECT_NE(std::string::npos,
             text.find("\nDied with following fault while generating stack trace:\n"
                       "Signal 11 received, si_code 1, si_errno 0\n"
                       "   Bad access at 0x"))
      << text;
   EXPECT_EQ(0, CountOf(text, "Backtrace:")) << text;
   EXPECT_EQ(1, CountOf(text, "Crash Report complete")) << text;
}

TEST(CrashReportTest, LocationRules) {
   struct Case {
      const char* what;
      std::string name;
      bool emptyDirectory;
      mode_t mode;
      const char* expectedPrefix;  // null: no report
   };
   const Case cases[] = {
      {"long name cut to 31", std::string(40, 'n'), false, 0700,
       "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn-"},
      {"empty name", "", false, 0700, nullptr},
      {"empty directory", "app", true, 0700, nullptr},
      {"folder others may write", "app", false, 0777, nullptr},
      {"folder the group may write", "app", false, 0770, nullptr},
   };
   for (const Case& c : cases) {
      TempDir dir;
      // chmod is not filtered by the umask, so the folder gets exactly these bits.
      chmod(dir.Path().c_str(), c.mode);
      ChildResult child = RunInChild([&] {
         InstallForTest(c.name.c_str(), c.emptyDirectory ? "" : dir.Path());
         std::raise(SIGBUS);
      });
      EXPECT_TRUE(child.KilledBy(SIGABRT)) << c.what;
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
         names.push_back(entry.path().filename().string());
      }
      if (c.expectedPrefix == nullptr) {
         EXPECT_TRUE(names.empty()) << c.what;
      } else {
         ASSERT_EQ(1u, names.size()) << c.what;
         // Of 40 letters 31 remain: the prefix has 31 and a hyphen, and no run of 32 may occur.
         EXPECT_EQ(0u, names[0].find(c.expectedPrefix)) << c.what << ": " << names[0];
         EXPECT_EQ(std::string::npos, names[0].find(std::string(32, 'n'))) << names[0];
      }
      // Mode 0777 has the bit S_IWOTH (0002) and is checked for the note; 0770 has not, so for it
      // only the missing file counts.
      if (c.mode & S_IWOTH) {
         EXPECT_NE(std::string::npos, child.err.find("is not a private folder")) << c.what;
      }
   }
}

TEST(CrashReportTest, AReportIsNeverWrittenThroughALink) {
   TempDir dir;
   std::string target = dir / "target";
   std::ofstream(target) << "untouched";
   ChildResult child = RunInChild([&] {
      // The child plants the link, since the report's name holds the child's pid. O_NOFOLLOW then
      // makes the open fail, and no report is written.
      symlink(target.c_str(), ReportPath(dir, "linked", getpid()).c_str());
      InstallForTest("linked", dir.Path());
      std::raise(SIGSEGV);
   });
   EXPECT_TRUE(child.KilledBy(SIGABRT));
   EXPECT_EQ("untouched", ReadFile(target));
}

TEST(CrashHandlersTest, RestoreUndoesPipeCoreLimitAndTerminateButKeepsSignalHandlers) {
   ChildResult child = RunInChild([] {
      struct rlimit before;
      getrlimit(RLIMIT_CORE, &before);
      std::terminate_handler previous = std::get_terminate();
      InstallCrashHandlers();
      struct sigaction action;
      sigaction(SIGPIPE, nullptr, &action);
      bool pipeIgnored = action.sa_handler == SIG_IGN;
      struct rlimit lifted;
      // Lifting succeeds only if the hard limit is already unlimited or the process may raise it.
      getrlimit(RLIMIT_CORE, &lifted);
      bool terminateSet = std::get_terminate() == CrashTerminateHandler;
      RestoreCrashHandlers();
      sigaction(SIGPIPE, nullptr, &action);
      bool pipeDefault = action.sa_handler == SIG_DFL;
      struct rlimit after;
      getrlimit(RLIMIT_CORE, &after);
      sigaction(SIGSEGV, nullptr, &action);
      bool segvKept = (action.sa_flags & SA_SIGINFO) != 0 &&
                      action.sa_sigaction == CrashSignalHandler &&
                      (action.sa_flags & SA_NODEFER) != 0;
      // One digit per condition, 1 for true, in the order of the arguments: a 0 in the third place
      // means that the terminate handler was not set.
      std::printf("%d%d%d%d%d%d%d", pipeIgnored, lifted.rlim_cur == RLIM_INFINITY,
                  terminateSet, pipeDefault, after.rlim_cur == before.rlim_cur,
                  std::get_terminate() == previous, segvKept);
      std::fflush(stdout);
   });
   EXPECT_TRUE(child.Exited(0));
   EXPECT_EQ("1111111", child.out);
}

}  // namespace
}  // namespace Fundix::System
