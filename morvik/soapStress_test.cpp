// Many threads on one SOAP stub adapter while pings, resets and a close run:
// every call, synchronous or scheduled, ends exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/soapApi/soapHostTest.h"

namespace {

using Fundix::Ref;
using Morvik::SoapStubAdapter;
using TrevaloTesting::WaitFor;
using TrevaloTesting::SoapApi::Outcome;
using TrevaloTesting::SoapApi::PoolThread;
using TrevaloTesting::SoapApi::WidgetStub;

using SoapStressTest = TrevaloTesting::SoapApi::SoapHostTest;

TEST_F(SoapStressTest, ThirtyTwoThreadsWhilePingsResetsAndACloseRun) {
   ASSERT_TRUE(Start());
   // Pings every millisecond, a ping time-out of 2 s.
   Ref<SoapStubAdapter> adapter = NewAdapter(-1, 1'000, 2'000'000);
   Ref<WidgetStub> widget = new WidgetStub("w-1", adapter.Get());

   constexpr int kThreads = 32;
   std::atomic<int> started{0};
   std::atomic<int> syncEnded{0};
   std::atomic<int> scheduledEnded{0};
   std::atomic<int> extraEnds{0};
   std::atomic<int> answered{0};
   std::atomic<bool> closed{false};
   // Each scheduled call's item, once it ended.
   std::mutex endedLock;
   std::set<Fundix::System::ScheduledItem*> ended;
   std::vector<Ref<Fundix::System::ScheduledItem>> items;

   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; t++) {
      threads.push_back(PoolThread([&, t] {
         for (int i = 0; !closed; i++) {
            // The thread number shifts the parity: at i = 0 the even threads call synchronously
            // while the odd ones schedule, so both kinds overlap from the first round.
            if ((i + t) % 2 == 0) {
               started++;
               std::string outcome = Outcome([&] { return widget->Rename("x"); });
               // Reached whether the call succeeded or threw, because Outcome turns either into
               // text.
               syncEnded++;
               if (outcome == "ok renamed") answered++;
               // CloseNow runs before closed is set, so a thread can meet the closed adapter while
               // the loop condition still holds.
               if (outcome == "InvalidState Invalid state") break;
               continue;
            }
            // A scheduled call, waited for (its completion counts its end).
            auto done = std::make_shared<std::atomic<int>>(0);
            auto completion = Morvik::ScheduledCallCompletion(
               [&, done](Fundix::System::ScheduledItem* item, Fundix::Exception* error,
                         Morvik::Any*) {
                  {
                     std::lock_guard<std::mutex> hold(endedLock);
                     // insert reports false for an item already in the set, so a second completion
                     // of one call shows up here.
                     if (!ended.insert(item).second) extraEnds++;
                  }
                  if (error == nullptr) answered++;
                  scheduledEnded++;
                  (*done)++;
               });
            Ref<Fundix::System::ScheduledItem> item;
            std::string outcome = Outcome([&] {
               widget->RenameScheduled("x", completion, item);
               return std::string();
            });
            if (outcome != "ok ") break;
            // Counted only once scheduling has succeeded. The completion may run before this line,
            // so the totals are compared after the threads are joined.
            started++;
            {
               std::lock_guard<std::mutex> hold(endedLock);
               // The reference held here keeps the item's address from being reused by a later
               // call, which ended would take for a duplicate.
               items.push_back(item);
            }
            // Combined with the parity above, even threads cancel at i = 3, 17, 31 and odd threads
            // at i = 10, 24, 38.
            if (i % 7 == 3) {
               // Cancelled while it may run, may have ended or may be ending.
               item->Cancel();
            }
            WaitFor([&] { return *done > 0; });
         }
      }));
   }
   // Resets: refused pings now and then, each fault once.
   for (int round = 0; round < 6; round++) {
      const int before = answered.load();
      // Six rounds of 40 further answers give at least 240, well over the 100 expected at the end,
      // and put each fault amid running calls.
      ASSERT_TRUE(WaitFor([&] { return answered >= before + 40; }));
      sim->SetFaults("h1", R"({"soap:service": {"status": 503, "times": 1}})");
   }
   // The threads are still calling at this point, so the close meets calls in flight.
   adapter->CloseNow();
   closed = true;
   for (std::thread& thread : threads) thread.join();

   ASSERT_TRUE(WaitFor([&] { return syncEnded + scheduledEnded >= started; }));
   EXPECT_EQ(started.load(), syncEnded + scheduledEnded);
   EXPECT_EQ(0, extraEnds.load());
   EXPECT_GT(answered.load(), 100);
   EXPECT_GE(Count("fault:soap:service"), 1);
   {
      std::lock_guard<std::mutex> hold(endedLock);
      // One entry per scheduled call against one per distinct ended item: a lost completion would
      // leave ended smaller.
      EXPECT_EQ(items.size(), ended.size());
   }
   auto state = State(adapter.Get());
   EXPECT_EQ(0u, state.requests);
   EXPECT_FALSE(state.pingRequest || state.pingIntervalTimer || state.pingTimeoutTimer);
}

}  // namespace
