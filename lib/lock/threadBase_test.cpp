/*
 * Checks the numbering of threads: where it starts, how numbers come back after a thread ends,
 * that a second record is refused, and that live threads never share a number. Log lines are
 * caught by an output function that stores them with their level in front. Threads that must be
 * alive together wait for each other on a counter before they exit.
 */
#include "lib/lock/threadBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "lib/log/log.h"
#include "testing/deathTest.h"

namespace {

std::vector<std::string> lines;

void Collect(int level, const char* line) {
   lines.push_back(std::to_string(level) + " " + line);
}

uint32_t IdOfNewThread() {
   uint32_t id = 0;
   std::thread([&id] { id = ThreadBase_CurrentId(); }).join();
   return id;
}

// Numbers are handed out once per process, from its first thread on.
TEST(ThreadBase, IdsStartAtThreeAndAreReused) {
   TrevaloTesting::InFreshProcess([] {
      Log_SetOutputFunction(Collect);
      EXPECT_EQ(3u, ThreadBase_CurrentId());
      EXPECT_STREQ("vthread-3", ThreadBase_CurrentName());
      EXPECT_TRUE(lines.empty());

      std::string name;
      uint32_t second = 0;
      // With this thread the live count reaches 2, which triggers the one warning expected below.
      std::thread([&] {
         second = ThreadBase_CurrentId();
         name = ThreadBase_CurrentName();
      }).join();
      EXPECT_EQ(4u, second);
      EXPECT_EQ("vthread-4", name);
      ASSERT_EQ(1u, lines.size());
      EXPECT_EQ("120 ThreadBase detected multiple threads.\n", lines[0]);

      // Thread 4 has ended: the next new thread gets its number again.
      EXPECT_EQ(4u, IdOfNewThread());
      EXPECT_EQ(4u, IdOfNewThread());
      EXPECT_EQ(1u, lines.size());  // logged once per process

      // Two live threads at once take 4 and 5.
      std::vector<uint32_t> ids(2);
      // Each thread spins until both have a number. If one ended early, the other could reuse its
      // 4 and the sum would be 8.
      std::atomic<int> ready{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < 2; t++) {
         threads.emplace_back([&, t] {
            ids[t] = ThreadBase_CurrentId();
            ready++;
            while (ready.load() < 2) {
            }
         });
      }
      for (auto& thread : threads) {
         thread.join();
      }
      // Either thread may get the 4, so only the sum 4 + 5 is certain.
      EXPECT_EQ(9u, ids[0] + ids[1]);
      EXPECT_FALSE(ThreadBase_InSignalHandler());
      Log_SetOutputFunction(nullptr);
   });
}

TEST(ThreadBase, SecondRecordIsRefused) {
   Log_SetOutputFunction(Collect);
   // Makes sure this thread already has a record, so the call below must refuse the new one.
   uint32_t id = ThreadBase_CurrentId();
   ThreadBaseData other = {};
   other.id = 77;
   snprintf(other.name, sizeof other.name, "vthread-77");
   // Drops early lines flushed from the ring and any warning caused by creating the record.
   lines.clear();
   EXPECT_FALSE(ThreadBase_SetCurrent(&other));
   EXPECT_EQ(id, ThreadBase_CurrentId());
   ASSERT_EQ(1u, lines.size());
   EXPECT_EQ("120 ThreadBase reinitialization, old: " + std::to_string(id) + " vthread-" +
                std::to_string(id) + ", new: 77 vthread-77.\n",
             lines[0]);
}

TEST(ThreadBase, ManyThreadsGetDistinctLiveNumbers) {
   std::vector<uint32_t> ids(12);
   std::atomic<int> ready{0};
   std::vector<std::thread> threads;
   for (int t = 0; t < 12; t++) {
      threads.emplace_back([&, t] {
         ids[t] = ThreadBase_CurrentId();
         ready++;
         while (ready.load() < 12) {
            std::this_thread::yield();
         }
      });
   }
   for (auto& thread : threads) {
      thread.join();
   }
   // Sorting puts equal numbers side by side, so adjacent_find reaches the end only when all 12
   // differ.
   std::sort(ids.begin(), ids.end());
   EXPECT_EQ(ids.end(), std::adjacent_find(ids.begin(), ids.end()));
   EXPECT_GE(ids.front(), 3u);
}

}  // namespace
