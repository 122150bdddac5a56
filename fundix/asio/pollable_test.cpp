// Descriptor callbacks of the asynchronous pool.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "fundix/asio/poolTesting.h"
#include "fundix/asio/threadPoolAsio.h"

namespace Fundix::System {
namespace {

using TrevaloTesting::PoolScope;
using TrevaloTesting::WaitFor;

struct Pipe {
   Pipe() { EXPECT_EQ(0, pipe2(fds, O_CLOEXEC)); }
   ~Pipe() {
      CloseRead();
      CloseWrite();
   }
   void CloseRead() {
      if (fds[0] != -1) close(fds[0]);
      fds[0] = -1;
   }
   void CloseWrite() {
      if (fds[1] != -1) close(fds[1]);
      fds[1] = -1;
   }
   void Write() { EXPECT_EQ(1, write(fds[1], "x", 1)); }
   int fds[2] = {-1, -1};
};

// Threads of this process with the given name.
int ThreadsNamed(const std::string& name) {
   int count = 0;
   DIR* tasks = opendir("/proc/self/task");
   while (dirent* entry = readdir(tasks)) {
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string text;
      if (std::getline(comm, text) && text == name) {
         count++;
      }
   }
   closedir(tasks);
   return count;
}

// Returns once every callback that the pool's poll thread could still owe
// to earlier registrations has run. A marker registered now on a descriptor
// that is ready at once is served in the poll thread's next round; any
// earlier registration still ready in that round is queued before it, and
// the wait for idle workers lets such a callback finish.
void Settle(PoolScope& pool) {
   Pipe marker;
   marker.Write();
   std::atomic<bool> ran{false};
   Ref<ScheduledItem> item;
   pool->AddReadPollable([&] { ran = true; }, marker.fds[0], item);
   ASSERT_TRUE(WaitFor([&] { return ran.load(); }));
   ASSERT_TRUE(WaitFor([&] { return pool.Stat("IdleThreads") == pool.Stat("RunningThreads"); }));
}

TEST(PollableTest, AReadyDescriptorGivesExactlyOneCallbackOnAWorker) {
   PoolScope pool(TrevaloTesting::Settings{{"threadNamePrefix", "tp"}});
   Pipe pipe;
   pipe.Write();  // readable before it is registered
   std::atomic<int> calls{0};
   std::atomic<int> onPoolThread{0};
   Ref<ScheduledItem> item;
   pool->AddReadPollable(
       [&] {
          onPoolThread += GetThreadPool() == pool.Get();
          calls++;
       },
       pipe.fds[0], item);
   ASSERT_TRUE(WaitFor([&] { return calls.load() == 1; }));
   Settle(pool);
   EXPECT_EQ(1, calls.load());  // one-shot, though still readable
   EXPECT_EQ(1, onPoolThread.load());
   EXPECT_FALSE(item->Cancel());
   EXPECT_EQ(1, ThreadsNamed("tp-poll"));

   // Writable at once; the second kind of read registration waits the same.
   std::atomic<int> writable{0};
   std::atomic<int> readable{0};
   Ref<ScheduledItem> writeItem;
   Ref<ScheduledItem> readItem;
   pool->AddWritePollable([&] { writable++; }, pipe.fds[1], writeItem);
   pool->AddReadPollable2([&] { readable++; }, pipe.fds[0], readItem);
   ASSERT_TRUE(WaitFor([&] { return writable.load() == 1 && readable.load() == 1; }));
}

TEST(PollableTest, CancelBeforeReadinessWinsOnce) {
   PoolScope pool;
   Pipe pipe;
   std::atomic<int> calls{0};
   Ref<ScheduledItem> item;
   pool->AddReadPollable([&] { calls++; }, pipe.fds[0], item);
   EXPECT_TRUE(item->Cancel());
   EXPECT_FALSE(item->Cancel());
   pipe.Write();
   Settle(pool);
   EXPECT_EQ(0, calls.load());
}

// A true Cancel returns only after the poll thread has left every poll that
// could still hold the descriptor, so closing it at once is safe: a new
// descriptor of the same number that becomes ready never triggers the
// cancelled callback.
TEST(PollableTest, CloseRightAfterATrueCancelNeverSeesTheCallback) {
   PoolScope pool;
   std::atomic<int> calls{0};
   Pipe keep;  // a second registration keeps the poll thread busy
   Ref<ScheduledItem> other;
   pool->AddReadPollable([] {}, keep.fds[0], other);
   for (int i = 0; i < 1000; i++) {
      Pipe pipe;
      Ref<ScheduledItem> item;
      pool->AddReadPollable([&] { calls++; }, pipe.fds[0], item);
      ASSERT_TRUE(item->Cancel());
      pipe.CloseRead();
      pipe.CloseWrite();
      Pipe reused;  // likely the same numbers
      reused.Write();
   }
   Settle(pool);
   EXPECT_EQ(0, calls.load());
   EXPECT_TRUE(other->Cancel());
}

TEST(PollableTest, CancelRacingReadinessHasOneWinner) {
   PoolScope pool;
   int won = 0;
   std::atomic<int> calls{0};
   for (int i = 0; i < 500; i++) {
      Pipe pipe;
      Ref<ScheduledItem> item;
      pool->AddReadPollable([&] { calls++; }, pipe.fds[0], item);
      pipe.Write();
      won += item->Cancel();
   }
   ASSERT_TRUE(WaitFor([&] { return won + calls.load() == 500; }));
   Settle(pool);
   EXPECT_EQ(500, won + calls.load());
}

TEST(PollableTest, RegistrationAfterShutdownNeverRuns) {
   PoolScope pool;
   Pipe pipe;
   pipe.Write();
   pool->Shutdown();
   std::atomic<int> calls{0};
   Ref<ScheduledItem> item;
   pool->AddReadPollable([&] { calls++; }, pipe.fds[0], item);
   EXPECT_TRUE(item->Cancel());
   // Once every thread of the pool has ended, nothing can run it any more.
   EXPECT_TRUE(pool->WaitForShutdown(-1));
   EXPECT_EQ(0, calls.load());
}

// One poll thread serves up to 8191 registrations (the wake-up pipe takes
// the last place); the next one gets a container and a poll thread of its
// own.
TEST(PollableTest, TheRegistrationBeyondAContainersRoomGetsANewPollThread) {
   PoolScope pool(TrevaloTesting::Settings{{"threadNamePrefix", "big"}});
   Pipe pipe;  // never readable
   std::vector<Ref<ScheduledItem>> items(8192);
   for (int i = 0; i < 8191; i++) {
      pool->AddReadPollable([] {}, pipe.fds[0], items[i]);
   }
   EXPECT_TRUE(WaitFor([&] { return ThreadsNamed("big-poll") == 1; }));
   pool->AddReadPollable([] {}, pipe.fds[0], items[8191]);
   EXPECT_TRUE(WaitFor([&] { return ThreadsNamed("big-poll") == 2; }));
   EXPECT_TRUE(items[8191]->Cancel());
   EXPECT_TRUE(items[0]->Cancel());
}

}  // namespace
}  // namespace Fundix::System
