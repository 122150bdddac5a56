#include "lib/sync/syncWaitQ.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "lib/log/log.h"
#include "lib/sync/syncWaitQInternal.h"
#include "lib/sync/utilEventfd.h"
#include "testing/tempDir.h"

namespace {

enum class Form { Eventfd, Pipe, Named };

std::string FormName(const testing::TestParamInfo<Form>& info) {
   switch (info.param) {
   case Form::Eventfd:
      return "Eventfd";
   case Form::Pipe:
      return "Pipe";
   default:
      return "Named";
   }
}

// A kernel without eventfd, so anonymous queues fall back to pipes.
int NoEventfd2(unsigned int, int) {
   errno = ENOSYS;
   return -1;
}

int NoEventfd(unsigned int) {
   errno = ENOSYS;
   return -1;
}

bool NotKelvo(void) {
   return false;
}

int Version6(unsigned int index) {
   return index == 0 ? 6 : 0;
}

const UtilEventfdSystem withoutEventfd = {NoEventfd2, NoEventfd, NotKelvo, Version6};

std::vector<std::string> logged;

void Collect(int level, const char* line) {
   logged.push_back(std::to_string(level) + " " + line);
}

bool Readable(int fd) {
   struct pollfd entry = {fd, POLLIN, 0};
   return poll(&entry, 1, 0) == 1 && (entry.revents & (POLLIN | POLLHUP)) != 0;
}

// Waits for the descriptor to become readable; false only when a whole
// minute passes without it, which means the wake-up was lost.
bool WaitReadable(int fd) {
   struct pollfd entry = {fd, POLLIN, 0};
   int n;
   do {
      n = poll(&entry, 1, 60000);
   } while (n < 0 && errno == EINTR);
   return n == 1;
}

bool IsOpen(int fd) {
   return fcntl(fd, F_GETFD) != -1;
}

std::vector<std::string> Entries(const std::string& dir) {
   std::vector<std::string> names;
   for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
   }
   std::sort(names.begin(), names.end());
   return names;
}

class SyncWaitQTest : public testing::TestWithParam<Form> {
protected:
   void SetUp() override {
      UtilEventfd_SetSystem(GetParam() == Form::Pipe ? &withoutEventfd : nullptr);
      if (GetParam() == Form::Named) {
         path = dir / "queue";
      }
      ASSERT_TRUE(SyncWaitQ_Init(&queue, Path()));
      EXPECT_EQ(GetParam() == Form::Eventfd, queue.usesEventfd);
   }

   void TearDown() override {
      SyncWaitQ_Destroy(&queue);
      Log_SetOutputFunction(nullptr);
      UtilEventfd_SetSystem(nullptr);
   }

   const char* Path() const { return path.empty() ? nullptr : path.c_str(); }
   bool Named() const { return GetParam() == Form::Named; }
   std::string Fifo(uint64_t sequence) const {
      char name[32];
      snprintf(name, sizeof name, ".%lx", (unsigned long)sequence);
      return path + name;
   }

   TrevaloTesting::TempDir dir;
   std::string path;
   SyncWaitQ queue;
};

TEST_P(SyncWaitQTest, WakesWhoWaitedBeforeIt) {
   int a = SyncWaitQ_Add(&queue);
   int b = SyncWaitQ_Add(&queue);
   ASSERT_GE(a, 0);
   ASSERT_GE(b, 0);
   EXPECT_FALSE(Readable(a));
   EXPECT_FALSE(Readable(b));
   EXPECT_TRUE(SyncWaitQ_WakeUp(&queue));
   EXPECT_TRUE(Readable(a));
   EXPECT_TRUE(Readable(b));
   // A waiter that comes after the wake-up waits for the next one.
   int c = SyncWaitQ_Add(&queue);
   ASSERT_GE(c, 0);
   EXPECT_FALSE(Readable(c));
   EXPECT_TRUE(SyncWaitQ_Remove(&queue, a));
   EXPECT_TRUE(SyncWaitQ_Remove(&queue, b));
   EXPECT_TRUE(SyncWaitQ_WakeUp(&queue));
   EXPECT_TRUE(Readable(c));
   EXPECT_TRUE(SyncWaitQ_Remove(&queue, c));
   EXPECT_FALSE(SyncWaitQ_Remove(&queue, c));  // closed already
   if (Named()) {
      EXPECT_EQ(std::vector<std::string>{}, Entries(dir.Path()));
   }
}

TEST_P(SyncWaitQTest, WakeUpWithoutWaitersChangesNothing) {
   for (int round = 0; round < 2; round++) {
      uint64_t sequence = queue.sequence.load();
      uint64_t descriptors = queue.descriptors.load();
      EXPECT_TRUE(SyncWaitQ_WakeUp(&queue));
      EXPECT_EQ(sequence, queue.sequence.load());
      EXPECT_EQ(descriptors, queue.descriptors.load());
      if (Named()) {
         EXPECT_EQ(std::vector<std::string>{}, Entries(dir.Path()));
      }
      // One waiter and its wake-up: the next wake-up finds nobody again.
      int fd = SyncWaitQ_Add(&queue);
      ASSERT_GE(fd, 0);
      EXPECT_TRUE(SyncWaitQ_WakeUp(&queue));
      EXPECT_TRUE(Readable(fd));
      SyncWaitQ_Remove(&queue, fd);
      EXPECT_EQ(sequence + 1, queue.sequence.load());
   }
}

TEST_P(SyncWaitQTest, DestroyLetsGoOfEverything) {
   int fd = SyncWaitQ_Add(&queue);
   ASSERT_GE(fd, 0);
   uint64_t descriptors = queue.descriptors.load();
   SyncWaitQ_Destroy(&queue);
   EXPECT_FALSE(queue.initialised);
   if (Named()) {
      EXPECT_EQ(nullptr, queue.path);
      EXPECT_EQ(std::vector<std::string>{}, Entries(dir.Path()));
   } else {
      EXPECT_FALSE(IsOpen((int)(uint32_t)descriptors));
      if (GetParam() == Form::Pipe) {
         EXPECT_FALSE(IsOpen((int)(descriptors >> 32)));
      }
   }
   // A destroyed queue hands nothing out and takes nothing back.
   EXPECT_FALSE(SyncWaitQ_Remove(&queue, fd));
   EXPECT_EQ(-1, SyncWaitQ_Add(&queue));
   SyncWaitQ_Destroy(&queue);
   close(fd);
}

// Out of descriptors while adding or waking up, the process ends.
TEST_P(SyncWaitQTest, EndsWhenDescriptorsRunOut) {
   auto exhaust = [] {
      struct rlimit limit = {64, 64};
      setrlimit(RLIMIT_NOFILE, &limit);
      while (open("/dev/null", O_RDONLY) >= 0) {
      }
   };
   const char* message = "SyncWaitQPanicOnFdLimit: Too many file descriptors are in use by the "
                         "process\\.";
   EXPECT_DEATH(
      {
         exhaust();
         SyncWaitQ_Add(&queue);
      },
      message);
   EXPECT_DEATH(
      {
         SyncWaitQ_Add(&queue);
         exhaust();
         SyncWaitQ_WakeUp(&queue);
      },
      message);
}

// What the waiters and wakers of a stress run share (in shared memory when
// they are processes).
struct StressState {
   std::atomic<uint64_t> produced{0};  // pieces of news so far
   std::atomic<uint64_t> adds{0};
   std::atomic<uint64_t> waits{0};  // waits that a wake-up ended
   std::atomic<uint64_t> polls{0};  // waits begun
   std::atomic<int> waitersLeft{0};
   std::atomic<int> lost{0};
};

// Waiter threads and waker threads at once: every waiter that saw no news
// after its add must be woken by the wake-up that follows the next news.
// Each waker makes rounds pieces of news, each once a waiter has begun to
// wait since its last round (while others are adding), so wake-ups keep
// meeting adds under way; waiters stop once total have come.
void Stress(SyncWaitQ* queue, StressState* state, uint64_t total, int wakers, uint64_t rounds,
            int waiters) {
   std::vector<std::thread> threads;
   for (int w = 0; w < wakers; w++) {
      threads.emplace_back([=] {
         uint64_t polls = 0;
         for (uint64_t i = 0; i < rounds; i++) {
            while (state->polls.load() == polls && state->waitersLeft.load() > 0) {
               std::this_thread::yield();
            }
            polls = state->polls.load();
            state->produced.fetch_add(1);
            if (!SyncWaitQ_WakeUp(queue)) {
               state->lost.fetch_add(1000);
            }
         }
      });
   }
   for (int w = 0; w < waiters; w++) {
      threads.emplace_back([=] {
         uint64_t last = 0;
         for (bool done = false; !done;) {
            int fd = SyncWaitQ_Add(queue);
            if (fd < 0) {
               state->lost.fetch_add(1000);
               break;
            }
            state->adds.fetch_add(1);
            uint64_t seen = state->produced.load();
            done = seen == total;
            if (!done && seen == last) {
               state->polls.fetch_add(1);
               if (WaitReadable(fd)) {
                  state->waits.fetch_add(1);
               } else {
                  state->lost.fetch_add(1);
                  done = true;
               }
            }
            last = seen;
            SyncWaitQ_Remove(queue, fd);
         }
         state->waitersLeft.fetch_sub(1);
      });
   }
   for (std::thread& thread : threads) {
      thread.join();
   }
}

TEST_P(SyncWaitQTest, NoWakeUpIsLostAcrossThreads) {
   StressState state;
   state.waitersLeft.store(4);
   Stress(&queue, &state, 2000, 2, 1000, 4);
   EXPECT_EQ(0, state.lost.load());
   RecordProperty("waits", std::to_string(state.waits.load()));
}

INSTANTIATE_TEST_SUITE_P(Forms, SyncWaitQTest,
                         testing::Values(Form::Eventfd, Form::Pipe, Form::Named), FormName);

TEST(SyncWaitQNamed, NoReaderLeavesNoFifo) {
   TrevaloTesting::TempDir dir;
   SyncWaitQ queue;
   ASSERT_TRUE(SyncWaitQ_Init(&queue, (dir / "q").c_str()));
   int fd = SyncWaitQ_Add(&queue);
   ASSERT_GE(fd, 0);
   struct stat record;
   ASSERT_EQ(0, lstat((dir / "q.0").c_str(), &record));
   EXPECT_TRUE(S_ISFIFO(record.st_mode));
   EXPECT_EQ(0600u & ~TrevaloTesting::CurrentUmask(), record.st_mode & 0777);
   SyncWaitQ_Remove(&queue, fd);
   EXPECT_TRUE(SyncWaitQ_WakeUp(&queue));  // no reader: the open gives ENXIO
   EXPECT_EQ(std::vector<std::string>{}, Entries(dir.Path()));
   SyncWaitQ_Destroy(&queue);
}

// A python3 process opens the queue's FIFO by its name and polls it.
TEST(SyncWaitQNamed, WakesAnotherProgram) {
   TrevaloTesting::TempDir dir;
   std::string base = dir / "q";
   SyncWaitQ queue;
   ASSERT_TRUE(SyncWaitQ_Init(&queue, base.c_str()));
   // Ten rounds first, so the sequence in the name has a letter: "q.a".
   for (int i = 0; i < 10; i++) {
      int fd = SyncWaitQ_Add(&queue);
      ASSERT_TRUE(SyncWaitQ_WakeUp(&queue));
      SyncWaitQ_Remove(&queue, fd);
   }
   int mine = SyncWaitQ_Add(&queue);
   ASSERT_GE(mine, 0);
   std::string command =
      "python3 -c '\n"
      "import os, select, sys\n"
      "fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NONBLOCK)\n"
      "print(\"ready\", flush=True)\n"
      "p = select.poll()\n"
      "p.register(fd, select.POLLIN)\n"
      "events = p.poll(120000)\n"
      "print(\"woken\" if events else \"timeout\", os.read(fd, 1).decode(), flush=True)\n"
      "' '" +
      base + ".a'";
   FILE* python = popen(command.c_str(), "r");
   ASSERT_NE(nullptr, python);
   char line[64] = "";
   ASSERT_NE(nullptr, fgets(line, sizeof line, python));
   EXPECT_STREQ("ready\n", line);
   EXPECT_TRUE(SyncWaitQ_WakeUp(&queue));
   ASSERT_NE(nullptr, fgets(line, sizeof line, python));
   EXPECT_STREQ("woken X\n", line);
   EXPECT_EQ(0, pclose(python));
   EXPECT_TRUE(Readable(mine));
   SyncWaitQ_Remove(&queue, mine);
   SyncWaitQ_Destroy(&queue);
}

// Whatever stands at a FIFO name and is not a FIFO of this user is neither
// read nor written: the add gives -1, the wake-up warns and fails.
TEST(SyncWaitQNamed, RefusesPlantedFiles) {
   TrevaloTesting::TempDir dir;
   std::string base = dir / "q";
   std::string target = dir / "target";
   std::ofstream(target) << "keep";
   SyncWaitQ queue;
   ASSERT_TRUE(SyncWaitQ_Init(&queue, base.c_str()));
   Log_SetOutputFunction(Collect);

   // Each plant stands at the name of the next sequence; make may hand back
   // a reader of its own that must get nothing.
   struct Plant {
      const char* what;
      std::function<int(const std::string&)> make;
      const char* warning;
   };
   std::vector<Plant> plants = {
      {"a symbolic link",
       [&](const std::string& name) { return symlink(target.c_str(), name.c_str()) - 1; },
       "open failed, Too many levels of symbolic links (40)"},
      {"a regular file",
       [](const std::string& name) {
          std::ofstream(name) << "data";
          return -1;
       },
       "is not a FIFO of this user"},
      {"a symbolic link to a FIFO",
       [&](const std::string& name) {
          mkfifo((dir / "fifo").c_str(), 0600);
          return symlink((dir / "fifo").c_str(), name.c_str()) - 1;
       },
       "open failed, Too many levels of symbolic links (40)"},
   };
   struct passwd* nobody = getpwnam("nobody");
   if (geteuid() == 0 && nobody != nullptr) {
      uid_t uid = nobody->pw_uid;
      plants.push_back({"a FIFO of another user, with a reader",
                        [uid](const std::string& name) {
                           mkfifo(name.c_str(), 0666);
                           if (chown(name.c_str(), uid, (gid_t)-1) != 0) return -2;
                           return open(name.c_str(), O_RDONLY | O_NONBLOCK);
                        },
                        "is not a FIFO of this user"});
   }
   for (const Plant& plant : plants) {
      SCOPED_TRACE(plant.what);
      char suffix[32];
      snprintf(suffix, sizeof suffix, ".%lx", (unsigned long)queue.sequence.load());
      std::string name = base + suffix;
      int reader = plant.make(name);
      ASSERT_NE(-2, reader);
      logged.clear();
      EXPECT_EQ(-1, SyncWaitQ_Add(&queue));
      EXPECT_FALSE(SyncWaitQ_WakeUp(&queue));
      ASSERT_EQ(1u, logged.size());
      EXPECT_NE(std::string::npos, logged[0].find("SyncWaitQWakeUpNamed: ")) << logged[0];
      EXPECT_NE(std::string::npos, logged[0].find(plant.warning)) << logged[0];
      struct stat record;
      EXPECT_EQ(0, lstat(name.c_str(), &record)) << "left where it was";
      if (reader >= 0) {
         char byte;
         EXPECT_EQ(0, read(reader, &byte, 1)) << "nothing written";
         close(reader);
      }
   }
   std::ifstream planted(base + ".1");
   std::string data((std::istreambuf_iterator<char>(planted)), std::istreambuf_iterator<char>());
   EXPECT_EQ("data", data);
   std::ifstream in(target);
   std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
   EXPECT_EQ("keep", content);
   Log_SetOutputFunction(nullptr);
   SyncWaitQ_Destroy(&queue);
}

// A named queue in shared memory serves processes: a forked waiter and a
// forked waker race with waiter and waker threads of this process.
TEST(SyncWaitQNamed, NoWakeUpIsLostAcrossProcesses) {
   TrevaloTesting::TempDir dir;
   struct Shared {
      SyncWaitQ queue;
      StressState state;
   };
   void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                       -1, 0);
   ASSERT_NE(MAP_FAILED, memory);
   Shared* shared = new (memory) Shared;
   shared->state.waitersLeft.store(4);
   ASSERT_TRUE(SyncWaitQ_Init(&shared->queue, (dir / "q").c_str()));

   // The children are forked while this process has no other threads: one
   // wakes, one waits; this process does both with threads.
   const uint64_t total = 2000;
   std::vector<pid_t> children;
   for (int role = 0; role < 2; role++) {
      pid_t pid = fork();
      if (pid == 0) {
         bool waker = role == 0;
         Stress(&shared->queue, &shared->state, total, waker ? 1 : 0, total / 2, waker ? 0 : 1);
         _exit(0);
      }
      ASSERT_GT(pid, 0);
      children.push_back(pid);
   }
   Stress(&shared->queue, &shared->state, total, 1, total / 2, 3);
   for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(child, waitpid(child, &status, 0));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
   }
   EXPECT_EQ(0, shared->state.lost.load());
   RecordProperty("waits", std::to_string(shared->state.waits.load()));
   SyncWaitQ_Destroy(&shared->queue);
   EXPECT_EQ(std::vector<std::string>{}, Entries(dir.Path()));
   shared->~Shared();
   munmap(memory, sizeof(Shared));
}

TEST(SyncWaitQ, DescriptorLimits) {
   EXPECT_DEATH(SyncWaitQPanicOnFdLimit(ENFILE),
                "SyncWaitQPanicOnFdLimit: The system limit on the total number of open files has "
                "been reached\\.");
   EXPECT_DEATH(SyncWaitQPanicOnFdLimit(EMFILE),
                "SyncWaitQPanicOnFdLimit: Too many file descriptors are in use by the process\\.");
   SyncWaitQPanicOnFdLimit(EBADF);
   SyncWaitQPanicOnFdLimit(0);
}

// A wake-up whose FIFO lost its last reader after the open gets EPIPE, and
// the process lives on with SIGPIPE at its default action.
TEST(SyncWaitQ, WriteWithoutReaderDoesNotKill) {
   signal(SIGPIPE, SIG_DFL);
   for (bool pendingBefore : {false, true}) {
      sigset_t pipeSignal;
      sigemptyset(&pipeSignal);
      sigaddset(&pipeSignal, SIGPIPE);
      if (pendingBefore) {
         pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
         raise(SIGPIPE);
      }
      int fds[2];
      ASSERT_EQ(0, pipe(fds));
      close(fds[0]);
      EXPECT_EQ(-1, SyncWaitQWriteWithoutSigpipe(fds[1], "X", 1));
      EXPECT_EQ(EPIPE, errno);
      close(fds[1]);
      // The caller's mask is back, and only a signal that was pending
      // before is pending now.
      sigset_t mask;
      pthread_sigmask(SIG_SETMASK, nullptr, &mask);
      EXPECT_EQ(pendingBefore ? 1 : 0, sigismember(&mask, SIGPIPE));
      sigset_t pending;
      sigpending(&pending);
      EXPECT_EQ(pendingBefore ? 1 : 0, sigismember(&pending, SIGPIPE));
      if (pendingBefore) {
         struct timespec none = {0, 0};
         EXPECT_EQ(SIGPIPE, sigtimedwait(&pipeSignal, nullptr, &none));
         pthread_sigmask(SIG_UNBLOCK, &pipeSignal, nullptr);
      }
   }
}

TEST(SyncWaitQ, NonBlockingPipe) {
   int fds[2];
   ASSERT_EQ(0, SyncWaitQCreateNonBlockingPipe(fds));
   EXPECT_NE(0, fcntl(fds[0], F_GETFL) & O_NONBLOCK);
   EXPECT_NE(0, fcntl(fds[1], F_GETFL) & O_NONBLOCK);
   char byte;
   EXPECT_EQ(-1, read(fds[0], &byte, 1));
   EXPECT_EQ(EAGAIN, errno);
   close(fds[0]);
   close(fds[1]);
}

}  // namespace
