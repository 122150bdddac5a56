#include "fundix/system/reaper.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "fundix/main/object.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/threadPool.h"
#include "testing/deathTest.h"
#include "testing/forkedChild.h"
#include "testing/logCapture.h"

namespace Fundix::System {
namespace {

// The reaper is process-wide and never restarts: each case runs in a
// process of its own, with a thread pool of its own.
using TrevaloTesting::ChildResult;

class Command : public ReapedCommand, public ObjectImpl {
public:
   explicit Command(int64_t pid) : _pid(pid) {}
   int64_t GetPid() override { return _pid; }
   bool OnReap(int32_t status) override {
      this->status = status;
      reaped = true;
      return true;
   }
   void OnReapFailed(int32_t error) override { failure = error; }

   // Waits up to five seconds for a notification.
   bool Wait() {
      for (int i = 0; i < 500 && !reaped && failure == 0; ++i) {
         std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return reaped || failure != 0;
   }

   std::atomic<int32_t> status{-1};
   std::atomic<bool> reaped{false};
   std::atomic<int32_t> failure{0};

private:
   int64_t _pid;
};

// Runs body in a child process whose thread joined a new pool and started
// the reaper; the body prints what the parent checks.
ChildResult WithReaper(const std::function<void()>& body) {
   return TrevaloTesting::RunInChild([&] {
      TrevaloTesting::LogToStandardError();
      Ref<ThreadPool> pool;
      GetSystemFactory()->CreateThreadPool(nullptr, pool);
      pool->EnlistThread();
      if (!StartReaperMgr() || !StartReaperMgr()) {
         std::printf("no reaper\n");
      }
      body();
      std::fflush(stdout);
      _exit(0);  // the pool's threads stay
   });
}

pid_t ForkChild(const std::function<void()>& body) {
   ReaperMgr::CountFork();
   pid_t pid = fork();
   if (pid == 0) {
      setpgid(0, 0);
      body();
      _exit(0);
   }
   setpgid(pid, pid);
   return pid;
}

TEST(ReaperTest, AChildsExitStatusReachesItsCommand) {
   TrevaloTesting::InFreshProcess([&] {
      ChildResult child = WithReaper([] {
         pid_t pid = ForkChild([] { _exit(3); });
         Ref<Command> command = new Command(pid);
         ReaperMgr::Register(command.Get());
         bool done = command->Wait();
         std::printf("%d %d %d %d\n", done, WIFEXITED(command->status.load()),
                     WEXITSTATUS(command->status.load()), ReaperMgr::IsRegistered(pid));
         std::printf("%s\n", ReaperMgr::ToString().c_str());
      });
      ASSERT_TRUE(child.Exited(0)) << child.err;
      EXPECT_EQ(0u, child.out.find("1 1 3 0\nCLASS: ReaperMgr {_stopReaper(false), waits(")) << child.out;
      EXPECT_NE(std::string::npos, child.out.find("reaps(1), sleeps(")) << child.out;
      EXPECT_NE(std::string::npos,
                child.out.find("forks(1), reapFailed(0), writeFailures(0), badValues(0), "
                               "readFailures(0)}\n"))
         << child.out;
   });
}

// The state letter of /proc/<pid>/stat; 0 when there is no such process.
char StateOf(int64_t pid) {
   char path[64];
   std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
   FILE* file = std::fopen(path, "r");
   if (file == nullptr) {
      return 0;
   }
   char text[512] = {};
   size_t length = std::fread(text, 1, sizeof text - 1, file);
   std::fclose(file);
   const char* close = std::strrchr(text, ')');
   return close != nullptr && close + 2 < text + length ? close[2] : 0;
}

// Waits up to five seconds for the reaper to collect the process.
void WaitUntilCollected(int64_t pid) {
   for (int i = 0; i < 500 && StateOf(pid) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
   }
}

// What the command sees of its child while it is told of its end.
class LookingCommand : public Command {
public:
   using Command::Command;
   bool OnReap(int32_t status) override {
      stateDuringReap = StateOf(GetPid());
      return Command::OnReap(status);
   }
   std::atomic<char> stateDuringReap{'?'};
};

TEST(ReaperTest, TheChildIsCollectedOnlyAfterItsCommandWasTold) {
   TrevaloTesting::InFreshProcess([&] {
      ChildResult child = WithReaper([] {
         pid_t pid = ForkChild([] { _exit(4); });
         Ref<LookingCommand> command = new LookingCommand(pid);
         ReaperMgr::Register(command.Get());
         command->Wait();
         // A zombie then still holds the pid (and its group id), so a group
         // kill during the notification cannot reach a reused id.
         std::printf("%c %d\n", command->stateDuringReap.load(), WEXITSTATUS(command->status.load()));
         // Afterwards it is collected.
         WaitUntilCollected(pid);
         std::printf("%d\n", StateOf(pid));
      });
      ASSERT_TRUE(child.Exited(0)) << child.err;
      EXPECT_EQ("Z 4\n0\n", child.out);
   });
}

TEST(ReaperTest, AProcessThatIsNoChildFailsItsCommandInsteadOfSucceeding) {
   TrevaloTesting::InFreshProcess([&] {
      ChildResult child = WithReaper([] {
         // Our parent is not our child: waitpid answers ECHILD.
         Ref<Command> command = new Command(getppid());
         ReaperMgr::Register(command.Get());
         command->Wait();
         std::printf("%d %d\n", command->reaped.load(), command->failure.load());
      });
      ASSERT_TRUE(child.Exited(0)) << child.err;
      EXPECT_EQ("0 10\n", child.out);
      EXPECT_NE(std::string::npos, child.err.find("UpdateCmdObject: waitpid(pid = " +
                                                  std::to_string(getpid()) +
                                                  ") failed 10 No child processes\n"))
         << child.err;
   });
}

TEST(ReaperTest, AStoppedChildHasItsGroupKilled) {
   TrevaloTesting::InFreshProcess([&] {
      ChildResult child = WithReaper([] {
         pid_t pid = ForkChild([] {
            raise(SIGSTOP);
            pause();
         });
         Ref<Command> command = new Command(pid);
         ReaperMgr::Register(command.Get());
         command->Wait();
         int status = command->status.load();
         std::printf("%d %d\n", WIFSIGNALED(status),
                     WTERMSIG(status) == SIGTERM || WTERMSIG(status) == SIGKILL);
         // A group that is gone is no error. The zombie holds the group until
         // the reaper collects it after the notification, so wait for that.
         WaitUntilCollected(pid);
         std::printf("%d\n", ReaperMgr::KillProcessGroup(pid));
      });
      ASSERT_TRUE(child.Exited(0)) << child.err;
      EXPECT_EQ("1 1\n0\n", child.out);
      EXPECT_EQ(std::string::npos, child.err.find("killpg")) << child.err;
   });
}

TEST(ReaperTest, ARegisteredPidThatIsRegisteredAgainKeepsTheNewerCommand) {
   TrevaloTesting::InFreshProcess([&] {
      ChildResult child = WithReaper([] {
         int gate[2];
         if (pipe(gate) != 0) return;
         pid_t pid = ForkChild([&] {
            close(gate[1]);
            char c;
            ssize_t ignored = read(gate[0], &c, 1);
            (void)ignored;
         });
         Ref<Command> older = new Command(pid);
         Ref<Command> newer = new Command(pid);
         ReaperMgr::Register(older.Get());
         ReaperMgr::Register(newer.Get());
         close(gate[0]);
         close(gate[1]);  // the child ends
         newer->Wait();
         std::printf("%d %d %d\n", older->reaped.load(), newer->reaped.load(),
                     WEXITSTATUS(newer->status.load()));
      });
      ASSERT_TRUE(child.Exited(0)) << child.err;
      EXPECT_EQ("0 1 0\n", child.out);
      EXPECT_NE(std::string::npos, TrevaloTesting::LogCapture::StripHeaders(child.err).find(
                                      "[error] Reaper had to discard pid "))
         << child.err;
   });
}

TEST(ReaperTest, AStoppedReaperEmptiesItsTableAndNeverStartsAgain) {
   TrevaloTesting::InFreshProcess([&] {
      ChildResult child = WithReaper([] {
         pid_t pid = ForkChild([] { pause(); });
         Ref<Command> command = new Command(pid);
         ReaperMgr::Register(command.Get());
         StopReaperMgr();
         StopReaperMgr();
         std::printf("%d %d %d %d\n", ReaperMgr::IsRegistered(pid), StartReaperMgr(),
                     ReaperMgr::WaitForReaperStart(), ReaperMgr::IsReaperProcess());
         kill(pid, SIGKILL);
      });
      ASSERT_TRUE(child.Exited(0)) << child.err;
      EXPECT_EQ("0 0 1 0\n", child.out);
   });
}

}  // namespace
}  // namespace Fundix::System
