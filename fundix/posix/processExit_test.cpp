#include "fundix/system/processExit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "fundix/main/exception.h"
#include "testing/deathTest.h"
#include "testing/forkedChild.h"

namespace Fundix::System {
namespace {

using TrevaloTesting::ChildResult;
using TrevaloTesting::RunInChild;

void Say(const char* text) {
   ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
   (void)ignored;
}

struct SaysWhenDestroyed {
   ~SaysWhenDestroyed() { Say("static destructor ran\n"); }
};

// What a quick exit must and must not run: the exit handler yes, and
// buffered standard output is written; atexit functions and static
// destructors no.
ChildResult ExitWith(int status) {
   return RunInChild([status] {
      static SaysWhenDestroyed staticObject;
      (void)staticObject;
      std::atexit([] { Say("atexit ran\n"); });
      SetExitHandler([] { Say("exit handler ran\n"); });
      std::fputs("still buffered", stdout);
      ExitProcess(status);
   });
}

TEST(ProcessExitTest, QuickExitKeepsStatusRunsHandlerAndSkipsDestructors) {
   for (int status : {0, 255}) {
      ChildResult child = ExitWith(status);
      EXPECT_TRUE(child.Exited(status)) << status << " gave " << child.status;
      EXPECT_EQ("still buffered", child.out);
      EXPECT_EQ("exit handler ran\n", child.err);
   }
}

TEST(ProcessExitTest, SecondHandlerIsRefusedAndTheFirstRunsOnce) {
   TrevaloTesting::InFreshProcess([&] {
      ChildResult child = RunInChild([] {
         SetExitHandler(Functor<void>());  // empty: nothing installed
         SetExitHandler([] { Say("first\n"); });
         try {
            SetExitHandler([] { Say("second\n"); });
            Say("no exception\n");
         } catch (const AlreadyExistsException& e) {
            Say(e.what());
            Say("\n");
         }
         ExitProcess(3);
      });
      EXPECT_TRUE(child.Exited(3));
      EXPECT_EQ("Already exists: SetExitHandler called more than once\nfirst\n", child.err);
   });
}

TEST(ProcessExitTest, AThrowingHandlerDoesNotChangeTheExitStatus) {
   TrevaloTesting::InFreshProcess([&] {
      ChildResult child = RunInChild([] {
         SetExitHandler([] { throw std::runtime_error("handler failed"); });
         ExitProcess(255);
      });
      EXPECT_TRUE(child.Exited(255)) << child.status;
   });
}

TEST(ProcessExitTest, AbortProcessRunsTheHandlerAbortDoesNot) {
   TrevaloTesting::InFreshProcess([&] {
      ChildResult withHandler = RunInChild([] {
         SetExitHandler([] { Say("exit handler ran\n"); });
         AbortProcess();
      });
      EXPECT_TRUE(withHandler.KilledBy(SIGABRT));
      EXPECT_EQ("exit handler ran\n", withHandler.err);

      ChildResult plain = RunInChild([] {
         SetExitHandler([] { Say("exit handler ran\n"); });
         Abort();
      });
      EXPECT_TRUE(plain.KilledBy(SIGABRT));
      EXPECT_EQ("", plain.err);
   });
}

TEST(ProcessExitTest, CoreDumpReturnsAndLeavesNoChildBehind) {
   TrevaloTesting::DisableCoreFiles();
   GenerateCoreDump();
   // The child that died by SIGABRT was reaped: nothing is left to wait for.
   errno = 0;
   EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
   EXPECT_EQ(ECHILD, errno);
}

TEST(ProcessExitTest, CoreDumpWaitFailureGoesToTheApplicationsLogger) {
   TrevaloTesting::InFreshProcess([&] {
      ChildResult child = RunInChild([] {
         // Children are reaped by the kernel: the wait for the dumping child fails.
         signal(SIGCHLD, SIG_IGN);
         try {
            GenerateCoreDump();
            Say("returned\n");
         } catch (const NotInitializedException&) {
            Say("no application");
         }
      });
      EXPECT_TRUE(child.Exited(0));
      EXPECT_EQ("no application", child.err);
   });
}

}  // namespace
}  // namespace Fundix::System
