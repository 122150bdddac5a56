// The helpers that start processes for tests: a wait on a helper that has
// ended fails at once with how it ended, and no helper outlives its test.
#include "testing/helperProcess.h"

#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "testing/forkedChild.h"
#include "testing/hostsim/hostsim.h"
#include "testing/kdb/forkedInstance.h"
#include "testing/tls/tlsPeers.h"

namespace {

using TrevaloTesting::ChildWatch;

// The failures that code recorded, in one text.
std::string FailuresOf(const std::function<void()>& code) {
   ::testing::TestPartResultArray results;
   {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      code();
   }
   std::string text;
   for (int i = 0; i < results.size(); ++i) {
      text += results.GetTestPartResult(i).message();
      text += "\n";
   }
   return text;
}

// Whether the process (a child of this one or not) ends within the give-up
// time; one that does not is killed.
bool Ends(pid_t pid) {
   int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
   if (pidfd < 0) {
      return errno == ESRCH;
   }
   struct pollfd ended = {pidfd, POLLIN, 0};
   const int timeout = static_cast<int>(TrevaloTesting::kHelperGiveUp.count() * 1000);
   bool gone = poll(&ended, 1, timeout) == 1;
   close(pidfd);
   if (!gone) {
      kill(pid, SIGKILL);
   }
   return gone;
}

// What starts the helper stays alive after its program was killed, with the
// program's output open: the wait still ends at once, with the status.
TEST(PeerProcess, AWaitFailsAtOnceWithTheStatusOfAProgramThatWasKilled) {
   pid_t started = -1;
   {
      TrevaloTesting::PeerProcess peer({"sh", "-c", "sleep 600 & echo $!; wait"});
      ASSERT_TRUE(peer.WaitFor("\n"));
      started = std::stoi(peer.Output());
      kill(peer.Pid(), SIGKILL);
      const std::string failures = FailuresOf([&] { EXPECT_FALSE(peer.WaitFor("never")); });
      EXPECT_NE(std::string::npos, failures.find("sh killed by signal 9")) << failures;
      EXPECT_NE(std::string::npos, failures.find("\"never\"")) << failures;
      // Not the end of the output: what the program started still holds it.
      EXPECT_EQ(0, kill(started, 0));
      EXPECT_EQ("killed by signal 9 (Killed)", peer.State());
   }
   // The program's process group goes with the object.
   EXPECT_TRUE(Ends(started));
}

TEST(ForkedInstance, AReplyFailsAtOnceWithTheStatusOfAnInstanceThatEnded) {
   TrevaloTesting::ForkedInstance instance(Trevalo::Testing::PgEnv(), [](FILE*, FILE* out) {
      std::fputs("half a li", out);
      return 5;
   });
   std::string reply;
   const std::string failures = FailuresOf([&] { reply = instance.Reply(); });
   EXPECT_NE(std::string::npos, failures.find("exited with status 5")) << failures;
   EXPECT_EQ("half a li", reply);
   EXPECT_EQ(5, instance.Wait());
}

// A simulated hosts' server that is gone fails the test's question at once,
// with the end of its log.
TEST(HostSim, AQuestionToAServerThatIsGoneFailsAtOnce) {
   TrevaloTesting::HostSim sim("{}");
   ASSERT_TRUE(sim.Started()) << sim.StartOutput();
   const pid_t server = std::stoi(sim.Env("HOSTSIM_PID"));
   ASSERT_EQ(0, kill(server, SIGKILL));
   ASSERT_TRUE(Ends(server));
   int count = 0;
   const std::string failures = FailuresOf([&] { count = sim.Count("none", "none"); });
   EXPECT_EQ(-1, count);
   EXPECT_NE(std::string::npos, failures.find("has ended; the end of hostsim.log")) << failures;
}

// A test process (a child here) that is killed while its helper runs. It
// writes the helper's process id to fd and ends killed; this process reaps
// it only after the look at the helper, so it is a zombie meanwhile, as a
// test that its runner has not reaped yet.
struct KilledTest {
   const char* helper;
   std::function<void(int fd)> start;
};

void WritePid(int fd, const std::string& pid) {
   const std::string line = pid + "\n";
   if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      _exit(3);
   }
}

TEST(Helpers, EndWhenTheirTestIsKilled) {
   const KilledTest cases[] = {
       {"PeerProcess",
        [](int fd) {
           TrevaloTesting::PeerProcess peer({"sleep", "600"});
           WritePid(fd, std::to_string(peer.Pid()));
           kill(getpid(), SIGKILL);
        }},
       {"RunInChild",
        [](int fd) {
           const pid_t test = getpid();
           TrevaloTesting::RunInChild([fd, test] {
              WritePid(fd, std::to_string(getpid()));
              close(fd);
              close(STDOUT_FILENO);
              close(STDERR_FILENO);
              kill(test, SIGKILL);
              pause();
           });
        }},
       {"HostSim",
        [](int fd) {
           TrevaloTesting::HostSim sim("{}");
           WritePid(fd, sim.Env("HOSTSIM_PID") + " " + sim.Dir());
           kill(getpid(), SIGKILL);
        }},
   };
   for (const KilledTest& c : cases) {
      SCOPED_TRACE(c.helper);
      int pids[2];
      ASSERT_EQ(0, pipe2(pids, O_CLOEXEC));
      const pid_t test = fork();
      if (test == 0) {
         c.start(pids[1]);
         _exit(4);
      }
      close(pids[1]);
      FILE* in = fdopen(pids[0], "r");
      char line[4096] = "";
      bool read = std::fgets(line, sizeof line, in) != nullptr;
      std::fclose(in);
      ChildWatch watch(test);
      ASSERT_TRUE(read) << "the test process " << (watch.Ended(), watch.Describe());
      char folder[4096] = "";
      const pid_t helper = static_cast<pid_t>(std::strtol(line, nullptr, 10));
      std::sscanf(line, "%*d %4095s", folder);
      EXPECT_TRUE(Ends(helper));
      EXPECT_EQ("killed by signal 9 (Killed)", TrevaloTesting::DescribeEnd(watch.Wait()));
      if (folder[0] != '\0') {
         std::error_code ignored;
         std::filesystem::remove_all(std::filesystem::path(folder).parent_path(), ignored);
      }
   }
}

TEST(ChildWatch, DescribesHowAChildEnded) {
   struct Case {
      std::function<void()> child;
      const char* said;
   } cases[] = {
       {[] { _exit(3); }, "exited with status 3"},
       {[] { raise(SIGTERM); }, "killed by signal 15 (Terminated)"},
   };
   for (const Case& c : cases) {
      const pid_t pid = fork();
      if (pid == 0) {
         c.child();
         _exit(0);
      }
      ChildWatch watch(pid);
      EXPECT_EQ(ChildWatch::Event::kEnded,
                watch.WaitReadable(-1, std::chrono::milliseconds(TrevaloTesting::kHelperGiveUp)));
      EXPECT_EQ(c.said, watch.Describe());
      // Seen ended, but not reaped: its id is still its own.
      EXPECT_EQ(pid, watch.Pid());
      watch.Wait();
      EXPECT_EQ(-1, watch.Pid());
      EXPECT_EQ(c.said, watch.Describe());
   }
}

}  // namespace
