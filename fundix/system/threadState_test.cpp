/*
 * Exercises the message stacks through the push, pop and dump functions and compares whole
 * listings. Most cases run on a fresh thread that dumps itself, so slot numbers start at 0 and
 * earlier cases leave nothing behind. Where two threads are needed, atomics keep the second one
 * alive or writing while the main thread dumps. Misuse of Pop is checked by the assertion text it
 * dies with.
 */
#include "fundix/system/threadState.h"

#include <gtest/gtest.h>


#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fundix/system/threadId.h"
#include "testing/deathTest.h"

namespace Fundix::System {
namespace {

using TrevaloTesting::Literal;
using Dump = std::map<pthread_t, std::vector<std::string>>;

// An absent thread and a thread with no messages both give an empty list here, so the ended-thread
// case counts keys in the map instead.
std::vector<std::string> DumpOf(pthread_t thread, unsigned attempts = 10) {
   Dump out;
   DumpThreadStates(out, attempts);
   auto it = out.find(thread);
   return it == out.end() ? std::vector<std::string>() : it->second;
}

// Runs body on a fresh thread, so every case starts with an empty state.
template <class F>
void OnFreshThread(F body) {
   std::thread(body).join();
}

TEST(ThreadStateTest, SixteenSlotsThenOverflowListedInPushOrder) {
   OnFreshThread([] {
      std::vector<std::string> pushed;
      for (size_t i = 0; i < THREAD_STATE_MAXIMUM_MESSAGES; ++i) {
         pushed.push_back("step " + std::to_string(i));
         EXPECT_EQ(i, PushThreadStateMessage(pushed.back().c_str()));
      }
      // The seventeenth push gets 16, which stands for no slot; its text is not kept, only
      // counted.
      EXPECT_EQ(THREAD_STATE_MAXIMUM_MESSAGES, PushThreadStateMessage("one too many"));
      std::vector<std::string> expected = pushed;
      expected.push_back(THREAD_STATE_OVERFLOW_TOKEN);
      EXPECT_EQ(expected, DumpOf(GetCurrentThreadId()));

      PopThreadStateMessage(THREAD_STATE_MAXIMUM_MESSAGES);
      EXPECT_EQ(pushed, DumpOf(GetCurrentThreadId()));
      for (size_t i = 0; i < THREAD_STATE_MAXIMUM_MESSAGES; ++i) PopThreadStateMessage(i);
      EXPECT_TRUE(DumpOf(GetCurrentThreadId()).empty());
   });
}

// A freed slot is reused first, but its new message is the newest.
TEST(ThreadStateTest, ReusedSlotIsListedLast) {
   OnFreshThread([] {
      for (int i = 0; i < 6; ++i) PushThreadStateMessage(("m" + std::to_string(i)).c_str());
      PopThreadStateMessage(3);
      // Slot 3 is the lowest free one, but m0 to m5 took orders 1 to 6, so "late" gets 7 and sorts
      // behind m5.
      EXPECT_EQ(3u, PushThreadStateMessage("late"));
      EXPECT_EQ((std::vector<std::string>{"m0", "m1", "m2", "m4", "m5", "late"}),
                DumpOf(GetCurrentThreadId()));
      // With every slot free the numbering starts over; order still follows
      // the pushes.
      for (size_t slot : {0, 1, 2, 3, 4, 5}) PopThreadStateMessage(slot);
      PushThreadStateMessage("a");
      PushThreadStateMessage("b");
      EXPECT_EQ((std::vector<std::string>{"a", "b"}), DumpOf(GetCurrentThreadId()));
   });
}

TEST(ThreadStateTest, LongTextIsCutTo255Characters) {
   OnFreshThread([] {
      std::string text(300, 'x');
      // The y sits at index 254, the last character kept, so a cut one character too early would
      // show.
      text[254] = 'y';
      PushThreadStateMessage(text.c_str());
      std::vector<std::string> dump = DumpOf(GetCurrentThreadId());
      ASSERT_EQ(1u, dump.size());
      EXPECT_EQ(text.substr(0, 255), dump[0]);
      // An empty text still takes a slot: one zero word is stored, and its order makes it a listed
      // message.
      PushThreadStateMessage("");
      EXPECT_EQ("", DumpOf(GetCurrentThreadId()).at(1));
   });
}

TEST(ThreadStateTest, EndedThreadsLeaveTheDumpAndZeroAttemptsFailEveryRead) {
   pthread_t ended = 0;
   OnFreshThread([&] {
      ended = GetCurrentThreadId();
      PushThreadStateMessage("gone soon");
   });
   // The join has ended the thread, so the dump meets a dead weak link and adds no key. This is
   // checked before the next thread starts, which might get the same pthread_t.
   Dump afterEnd;
   DumpThreadStates(afterEnd, 10);
   EXPECT_EQ(0u, afterEnd.count(ended));

   std::atomic<bool> release{false};
   std::atomic<int> ready{0};
   pthread_t live = 0;
   std::thread holder([&] {
      live = GetCurrentThreadId();
      PushThreadStateMessage("still here");
      ++ready;
      while (!release.load()) std::this_thread::yield();
   });
   while (ready.load() == 0) std::this_thread::yield();

   Dump out;
   DumpThreadStates(out, 10);
   EXPECT_EQ((std::vector<std::string>{"still here"}), out[live]);

   Dump failed;
   // With 0 attempts Read never enters its loop, so the failure token appears without the need for
   // a race.
   DumpThreadStates(failed, 0);
   EXPECT_EQ((std::vector<std::string>{THREAD_STATE_READFAILED_TOKEN}), failed[live]);
   release = true;
   holder.join();
}

// A reader copying the state while the owner pushes and pops never sees a
// half-written stack: every listing it gets is one the owner really had.
TEST(ThreadStateTest, DumpWhileTheOwnerWritesSeesOnlyWholeStates) {
   std::atomic<bool> stop{false};
   std::atomic<int> ready{0};
   pthread_t writerId = 0;
   std::thread writer([&] {
      writerId = GetCurrentThreadId();
      // Registers the state before ready is raised, so the first dump can already find this
      // thread; ready also publishes writerId.
      GetThreadState();
      ++ready;
      for (unsigned i = 0; !stop.load(); ++i) {
         // The dots tie the length to the number, so a mix of two messages fails the comparison:
         // 205 is followed by 5 dots, 200 by none.
         std::string outer = "outer " + std::to_string(i) + std::string(i % 200, '.');
         std::string inner = "inner " + std::to_string(i);
         size_t a = PushThreadStateMessage(outer.c_str());
         size_t b = PushThreadStateMessage(inner.c_str());
         PopThreadStateMessage(b);
         PopThreadStateMessage(a);
      }
   });
   while (ready.load() == 0) std::this_thread::yield();

   // Keep reading until enough listings caught the owner mid-work; on a
   // loaded machine the owner may get little time, so count, not rounds.
   int consistent = 0, failed = 0, withMessages = 0;
   auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
   for (int round = 0; (round < 1000 || withMessages < 20) &&
                       std::chrono::steady_clock::now() < deadline;
        ++round) {
      Dump out;
      DumpThreadStates(out, 50);
      const std::vector<std::string>& list = out[writerId];
      if (list.size() == 1 && list[0] == THREAD_STATE_READFAILED_TOKEN) {
         ++failed;
         continue;
      }
      ASSERT_LE(list.size(), 2u);
      if (list.empty()) {
         ++consistent;
         continue;
      }
      // The outer message is pushed first and popped last, so the inner one can never be listed
      // alone.
      ASSERT_EQ(0u, list[0].rfind("outer ", 0)) << list[0];
      // The digits run from index 6 to the first dot or the end: in "outer 7......." the dot is at
      // 7, so 7 - 6 = 1 character is taken.
      std::string number = list[0].substr(6, list[0].find('.') == std::string::npos
                                                 ? std::string::npos
                                                 : list[0].find('.') - 6);
      unsigned i = static_cast<unsigned>(std::stoul(number));
      ASSERT_EQ("outer " + std::to_string(i) + std::string(i % 200, '.'), list[0]);
      if (list.size() == 2) {
         ASSERT_EQ("inner " + std::to_string(i), list[1]);
      }
      ++consistent;
      ++withMessages;
   }
   stop = true;
   writer.join();
   // One listing with messages is enough to pass; failed reads are allowed and only recorded.
   EXPECT_GT(withMessages, 0);
   RecordProperty("failed_reads", failed);
}

TEST(ThreadStateDeathTest, PoppingWhatWasNotPushedIsFatal) {
   EXPECT_DEATH(PopThreadStateMessage(3),
                Literal("Assert Failed: \"index == THREAD_STATE_MAXIMUM_MESSAGES || "));
   EXPECT_DEATH(PopThreadStateMessage(THREAD_STATE_MAXIMUM_MESSAGES),
                Literal("Assert Failed: \"overflow\""));
   // The range check has to come before the slot is indexed, since 17 lies past the array.
   EXPECT_DEATH(PopThreadStateMessage(17),
                Literal("Assert Failed: \"index <= THREAD_STATE_MAXIMUM_MESSAGES\""));
   // The first Pop zeroes the order, so the second one meets a free slot.
   EXPECT_DEATH(
      {
         size_t slot = PushThreadStateMessage("once");
         PopThreadStateMessage(slot);
         PopThreadStateMessage(slot);
      },
      Literal("Assert Failed: \"index == THREAD_STATE_MAXIMUM_MESSAGES || "));
}

}  // namespace
}  // namespace Fundix::System
