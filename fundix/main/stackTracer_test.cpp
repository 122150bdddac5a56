/*
 * Exercises the stack tracer and the debug options in child processes and judges them by what the
 * child wrote. The tracer cases compare standard error, with thread ids and times replaced by
 * fixed marks where lines are expected. The options case prints values and formatted exceptions to
 * standard output and matches them against one expression.
 */
#include "fundix/main/stackTracer.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "fundix/main/config.h"
#include "fundix/main/debugOptions.h"
#include "fundix/main/exception.h"
#include "fundix/main/printFormatter.h"
#include "testing/forkedChild.h"
#include "testing/logCapture.h"
#include "testing/deathTest.h"

namespace Fundix::Service {
namespace {

// The tracer and the debug options are process-wide: each case runs in a
// process of its own.
using TrevaloTesting::ChildResult;
using TrevaloTesting::RunInChild;

// "[<thread>]<indent>Enter|Exit <name>..." with the thread id replaced by T.
std::string Lines(const ChildResult& child) {
   std::string records = TrevaloTesting::LogCapture::StripHeaders(child.err);
   // For example "[info] [42]  Enter b" becomes "[T]  Enter b": the blanks after the id stay,
   // since they are the indent under test. The minus sign is allowed because the id is logged as a
   // signed long.
   records = std::regex_replace(records, std::regex("\\[info\\] \\[-?[0-9]+\\]"), "[T]");
   return std::regex_replace(records, std::regex("\\([0-9]+ ms\\)"), "(N ms)");
}

TEST(StackTracerTest, NothingIsLoggedBeforeTheTracerIsSwitchedOn) {
   TrevaloTesting::InFreshProcess([&] {
      ChildResult child = RunInChild([] {
         TrevaloTesting::LogToStandardError();
         StackTracer tracer("quiet");
      });
      ASSERT_TRUE(child.Exited(0));
      EXPECT_EQ("", child.err);
   });
}

TEST(StackTracerTest, NestedScopesAreIndentedPerThread) {
   TrevaloTesting::InFreshProcess([&] {
      ChildResult child = RunInChild([] {
         TrevaloTesting::LogToStandardError();
         InitStackTracer();
         InitStackTracer();  // once only
         {
            // Locals are destroyed in reverse order, so b's Exit line comes before a's.
            StackTracer a("a");
            StackTracer b("b");
         }
         // Starting after the inner scope has ended and joining at once fixes the place of c's
         // lines at the end of the log.
         std::thread([] {
            // Another thread starts with its own empty indent.
            StackTracer c("c");
         }).join();
      });
      ASSERT_TRUE(child.Exited(0)) << child.err;
      EXPECT_EQ("[T] Enter a\n[T]  Enter b\n[T]  Exit b (N ms)\n[T] Exit a (N ms)\n"
                "[T] Enter c\n[T] Exit c (N ms)\n",
                Lines(child));
   });
}

// The constructor returns before storing the name when there is no manager, yet the destructor
// finds the one made since. The line then has an empty indent and an empty name, hence the two
// blanks after "Exit".
TEST(StackTracerTest, ATracerMadeBeforeTheSwitchEndsWithoutItsName) {
   TrevaloTesting::InFreshProcess([&] {
      ChildResult child = RunInChild([] {
         TrevaloTesting::LogToStandardError();
         StackTracer early("early");
         InitStackTracer();
      });
      ASSERT_TRUE(child.Exited(0)) << child.err;
      EXPECT_EQ("[T]Exit  (N ms)\n", Lines(child));
   });
}

TEST(DebugOptionsTest, ReadFromTheDebugSection) {
   TrevaloTesting::InFreshProcess([&] {
      ChildResult child = RunInChild([] {
         Ref<Config> config;
         CreateScratchConfig(config);
         Ref<Config::View> root;
         config->GetRootView(root);
         root->Set("other", 1);
         ReadDebugOptions(config.Get());  // no section: nothing changes
         DebugOptions& options = GetDebugOptions();
         std::printf("%d %d %d %d %zu\n", options.prefetchSymbols.load(),
                     options.prefetchCoreDumpLibs.load(), options.resolveSymbols.load(),
                     options.exceptionBacktraceLogSize.load(), options.exceptionFrames.size());
         // Formatted while the backtrace size is still 0, so the text is expected without frames;
         // the exception made after the second read must show three.
         std::string plain = Format1("%1", Exception("plain"));
         root->Set("fundix/debug/resolveSymbols", true);
         root->Set("fundix/debug/exceptionBacktraceLogSize", 3);
         ReadDebugOptions(config.Get());
         // The last value is a yes or no here, where the first print gave the count, so the
         // expected text doesn't depend on how many frames are listed.
         std::printf("%d %d %d %d %d\n", options.prefetchSymbols.load(),
                     options.prefetchCoreDumpLibs.load(), options.resolveSymbols.load(),
                     options.exceptionBacktraceLogSize.load(), !options.exceptionFrames.empty());
         std::string traced = Format1("%1", Exception("traced"));
         std::printf("%s\n---\n%s\n", plain.c_str(), traced.c_str());
         // Pushes out what printf has buffered, so the parent's match doesn't depend on how the
         // child ends.
         std::fflush(stdout);
      });
      ASSERT_TRUE(child.Exited(0)) << child.err;
      std::smatch match;
      // The first two lines are the option values before and after the change: only
      // resolveSymbols, the log size of 3 and the frame list differ. The type appears under its
      // mangled name, and group 1 catches the three backtrace lines.
      ASSERT_TRUE(std::regex_match(
         child.out, match,
         std::regex("0 0 0 0 0\n0 0 1 3 1\nN6Fundix9ExceptionE\\(plain\\)\n---\n"
                    "N6Fundix9ExceptionE\\(traced\\)\n((backtrace\\[[0-9]{2}\\][^\n]*\n){3})\n")))
         << child.out;
      // The frames of exception construction are skipped.
      std::string frames = match[1];
      // Position 0 means that the captured text begins with frame 00.
      EXPECT_NE(0u, frames.find("backtrace[00]")) << frames;
      EXPECT_EQ(std::string::npos, frames.find("Throwable")) << frames;
      EXPECT_EQ(std::string::npos, frames.find("Backtrace")) << frames;
   });
}

}  // namespace
}  // namespace Fundix::Service
