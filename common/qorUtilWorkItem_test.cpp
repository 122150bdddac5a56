/*
 * Checks the random ids, the wrapper's exception filter and context handling, the pool functions
 * and the barrier. Values seen on pool threads come back through promises or atomics, and
 * LogCapture holds the log lines to compare. The random generator is shared by the whole process,
 * so exact draws are checked in a child process and the other tests look at the shape or
 * distinctness of the text. Tests that put work on the pool call TestAppRoot first.
 */
#include "common/qorUtilWorkItem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <latch>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/main/logger.h"
#include "fundix/system/clock.h"
#include "idlex/core/types.h"
#include "morvik/client.h"
#include "public/morvik/Primitive.h"
#include "testing/logCapture.h"
#include "testing/morvik/testTypes.h"
#include "testing/testApp.h"

namespace {

using Fundix::Functor;
using Fundix::Ref;
using Qor::Util::SynchronizationBarrier;
using TrevaloTesting::LogCapture;

// A process that has drawn no random number yet: its first operation id
// is made of the generator's first two steps, 1 and 16807.
TEST(QorUtilRandom, TheFirstDrawsOfAProcessAreTheGeneratorsFirstSteps) {
   // The child reports through its exit code. In the fast death-test style it is a fork that
   // inherits the generator's state, so a draw made earlier in the parent would shift the expected
   // values. The first id is 1 << 32 | 16807, and 16807 is 0x41a7, hence "1000041a7". std::_Exit
   // skips static destructors and exit handlers while the pool may still be running.
   EXPECT_EXIT(
      {
         TrevaloTesting::TestAppRoot();
         std::promise<std::string> seen;
         QorUtil_QueueWorkItem(Functor<void>([&seen] { seen.set_value(Fundix::Service::GetLogContext("opID")); }),
                               false);
         std::string firstId = seen.get_future().get();
         std::string next8 = QorUtil_RandomHexString(8);  // the low byte of 282475249
         std::string next64 = QorUtil_RandomHexString(64);
         bool ok = firstId == "SWI-1000041a7" && next8 == "f1" && next64.size() >= 9 && next64.size() <= 16;
         if (!ok) fprintf(stderr, "%s %s %s\n", firstId.c_str(), next8.c_str(), next64.c_str());
         std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(QorUtilRandom, OnlyEightAndSixtyFourBitsGiveText) {
   // Holds the neighbours of 8 and 64 as well as other common widths, so a range check in place of
   // the two exact comparisons would fail.
   for (uint32_t bits : {0u, 1u, 7u, 9u, 16u, 32u, 63u, 65u, 128u}) {
      EXPECT_EQ("", QorUtil_RandomHexString(bits)) << bits;
   }
   for (int i = 0; i < 50; ++i) {
      std::string eight = QorUtil_RandomHexString(8);
      // A low byte under 0x10 prints as a single digit, since the text is not padded.
      EXPECT_TRUE(eight.size() == 1 || eight.size() == 2) << eight;
      std::string sixtyFour = QorUtil_RandomHexString(64);
      // The high draw is at least 1, which adds one digit or more before the eight of the low
      // half. It stays below 2^31, so it has at most eight digits itself.
      EXPECT_GE(sixtyFour.size(), 9u) << sixtyFour;
      EXPECT_LE(sixtyFour.size(), 16u) << sixtyFour;
      EXPECT_EQ(std::string::npos, sixtyFour.find_first_not_of("0123456789abcdef")) << sixtyFour;
      // Checked for 64 bits alone: with 8 bits a low byte of 0 gives the text "0".
      EXPECT_NE('0', sixtyFour[0]);
   }
}

// Another thread may draw between the two halves of an id, so the halves need not be neighbouring
// steps. The ids still differ, because no step of the generator comes up twice in the 2 * 16 * 64
// = 2048 draws made here.
TEST(QorUtilRandom, ConcurrentDrawsNeverRepeatAnId) {
   const int threads = 16;
   const int perThread = 64;
   // Sized before the threads start, and each thread appends to its own list, so no lock is
   // needed.
   std::vector<std::vector<std::string>> ids(threads);
   std::latch start(threads);
   std::vector<std::thread> drawers;
   for (int t = 0; t < threads; ++t) {
      drawers.emplace_back([&, t] {
         // Lines the threads up so that their draws overlap; started one by one, the early ones
         // could be done before the last began.
         start.arrive_and_wait();
         for (int i = 0; i < perThread; ++i) ids[t].push_back(QorUtil_RandomHexString(64));
      });
   }
   for (std::thread& drawer : drawers) drawer.join();
   std::set<std::string> distinct;
   for (const auto& list : ids) distinct.insert(list.begin(), list.end());
   EXPECT_EQ(static_cast<size_t>(threads * perThread), distinct.size());
}

// The thread's request-context value "operationID", "-" when it has none.
std::string OperationId() {
   Ref<Morvik::RequestContext> context = Morvik::GetThreadRequestContext();
   // A thread without a request context and a context without the value give the same answer,
   // which differs from the empty string of a value that is set but empty.
   if (!context) return "-";
   Ref<Morvik::Any> value;
   context->GetValue("operationID", value);
   return value ? Morvik::Narrow<Morvik::Primitive<std::string>>(value.Get())->GetValue() : "-";
}

class InvokeWrapperTest : public testing::Test {
protected:
   void SetUp() override { TrevaloTesting::RegisterTestTypes(); }
};

TEST_F(InvokeWrapperTest, WhatIsDroppedDependsOnTheFlag) {
   Ref<Morvik::MoRef> missing(new Morvik::MoRef(TrevaloTesting::TestCheckerType(), "vm-42"));
   // The three throwers stand for the three ways through InvokeWrapper: a Fundix::Exception that
   // depends on the flag, the fault that is dropped under both flags, and a standard exception
   // that no handler matches.
   const auto throwInvalid = [] { throw Fundix::InvalidArgumentException("bad thing"); };
   const auto throwNotFound = [&missing] { throw Morvik::Fault::ManagedObjectNotFound::Exception(missing.Get()); };
   const auto throwStandard = [] { throw std::runtime_error("not ours"); };
   enum Outcome { Passes, Logged };
   const struct {
      const char* what;
      Functor<void> callable;
      bool onlyNotFound;
      Outcome outcome;
      const char* line;
   } cases[] = {
      {"runtime exception, flag true", throwInvalid, true, Passes, nullptr},
      {"runtime exception, flag false", throwInvalid, false, Logged,
       "[error] [InvokeWrapper] Ignoring Exception : "},
      {"not found, flag true", throwNotFound, true, Logged,
       "[error] [InvokeWrapper] Ignoring ManagedObjectNotFound::Exception : "},
      {"not found, flag false", throwNotFound, false, Logged,
       "[error] [InvokeWrapper] Ignoring ManagedObjectNotFound::Exception : "},
      {"standard exception, flag true", throwStandard, true, Passes, nullptr},
      {"standard exception, flag false", throwStandard, false, Passes, nullptr},
   };
   for (const auto& c : cases) {
      // A capture per case, so a line logged by an earlier case cannot satisfy this one.
      LogCapture capture;
      if (c.outcome == Passes) {
         EXPECT_ANY_THROW(InvokeWrapper("op-1", c.callable, c.onlyNotFound)) << c.what;
         // An exception that passes must not be logged by the wrapper as well.
         EXPECT_EQ(std::string::npos, capture.Records().find("[InvokeWrapper]")) << c.what;
      } else {
         EXPECT_NO_THROW(InvokeWrapper("op-1", c.callable, c.onlyNotFound)) << c.what;
         EXPECT_NE(std::string::npos, capture.Records().find(c.line)) << c.what << "\n" << capture.Records();
      }
   }
   LogCapture capture;
   InvokeWrapper("", throwNotFound, true);
   std::string records = capture.Records();
   EXPECT_NE(std::string::npos, records.find("vm-42")) << records;
   // Pins the blank that follows %1 in the wrapper's format.
   EXPECT_NE(std::string::npos, records.find(" \n")) << "the line ends in a blank: " << records;
   InvokeWrapper("", throwInvalid, false);
   records = capture.Records();
   EXPECT_NE(std::string::npos, records.find("bad thing")) << records;
   EXPECT_NE(std::string::npos, records.find("with backtrace:\n")) << records;
}

TEST_F(InvokeWrapperTest, TheOperationIdHoldsForTheCallAndIsPutBack) {
   // Both contexts get a value beforehand, so that putting the old value back can be told from
   // merely clearing it.
   Fundix::Service::SetLogContext("opID", "outer");
   Morvik::ScopedRequestContextValue outer(nullptr, "operationID", "outer-op");
   std::string insideLog;
   std::string insideRequest;
   const auto look = [&] {
      insideLog = Fundix::Service::GetLogContext("opID");
      insideRequest = OperationId();
   };
   LogCapture capture;
   InvokeWithOpId("op-77", Functor<void>([&] {
                     look();
                     Fundix::Service::LogText(Fundix::Service::GetDefaultLogger(), Fundix::Service::Level::Info,
                                              "line of the item");
                  }));
   EXPECT_EQ("op-77", insideLog);
   EXPECT_EQ("op-77", insideRequest);
   EXPECT_EQ("outer", Fundix::Service::GetLogContext("opID"));
   EXPECT_EQ("outer-op", OperationId());
   // The operation id is looked for in the header in front of the message, which is why the full
   // text is searched here and not the records.
   std::string text = capture.Text();
   size_t line = text.find("line of the item");
   ASSERT_NE(std::string::npos, line) << text;
   size_t lineStart = text.rfind('\n', line);
   // With no line break before the message, the record is the first line and the header starts at
   // 0.
   std::string header = text.substr(lineStart == std::string::npos ? 0 : lineStart, line - lineStart);
   EXPECT_NE(std::string::npos, header.find("op-77")) << header;

   // Put back also when the call throws.
   EXPECT_THROW(InvokeWithOpId("op-78", Functor<void>([] { throw Fundix::InvalidArgumentException("x"); })),
                Fundix::InvalidArgumentException);
   // The callable's exception leaves InvokeWithOpId by unwinding, so this depends on both values
   // being restored by destructors.
   EXPECT_EQ("outer", Fundix::Service::GetLogContext("opID"));
   EXPECT_EQ("outer-op", OperationId());

   // An empty id touches nothing.
   InvokeWithOpId("", Functor<void>(look));
   // The callable itself saw the outer values, so nothing was set even for the length of the call.
   EXPECT_EQ("outer", insideLog);
   EXPECT_EQ("outer-op", insideRequest);
   EXPECT_EQ("outer", Fundix::Service::GetLogContext("opID"));
   EXPECT_EQ("outer-op", OperationId());
   // The log context stays with this thread after the test, so it is emptied by hand; the
   // request-context value ends with the scope of outer.
   Fundix::Service::SetLogContext("opID", "");
}

// Uses a new thread because the test's own thread may carry values from elsewhere.
TEST_F(InvokeWrapperTest, AThreadWithoutAnOperationIdHasNoneAfterTheCall) {
   std::thread fresh([] {
      InvokeWithOpId("op-9", Functor<void>([] { EXPECT_EQ("op-9", OperationId()); }));
      // The "-" shows that the value was taken away again and not left behind as an empty string.
      EXPECT_EQ("-", OperationId());
      EXPECT_EQ("", Fundix::Service::GetLogContext("opID"));
   });
   fresh.join();
}

TEST(QorUtilWorkItems, QueuedAndScheduledItemsRunOnThePool) {
   TrevaloTesting::TestAppRoot();
   // The pool thread fills the promise and get() blocks until it has, so the test needs no sleep.
   std::promise<std::string> queued;
   QorUtil_QueueWorkItem(Functor<void>([&queued] {
                            queued.set_value(Fundix::Service::GetLogContext("opID") + " " + OperationId());
                         }),
                         true);
   std::string seen = queued.get_future().get();
   // The item joined its two ids with a blank, and the part before the blank is the one from the
   // log context.
   std::string opId = seen.substr(0, seen.find(' '));
   EXPECT_EQ(0u, opId.rfind("SWI-", 0)) << seen;
   // Four characters for "SWI-" and at least nine hexadecimal digits.
   EXPECT_GE(opId.size(), 4u + 9u);
   EXPECT_EQ(opId + " " + opId, seen) << "the request context carries the same id";

   std::promise<std::string> scheduled;
   // Taken before the item is scheduled, so the time measured below includes the full delay of
   // 20000 microseconds.
   const int64_t start = Fundix::System::GetMonotonicTimeMicros();
   Ref<Fundix::System::ScheduledItem> item;
   QorUtil_ScheduleWorkItem(
      Functor<void>([&scheduled] { scheduled.set_value(Fundix::Service::GetLogContext("opID")); }), 20000, item,
      true);
   EXPECT_FALSE(item.IsNull());
   EXPECT_EQ("", scheduled.get_future().get());  // no operation id
   EXPECT_GE(Fundix::System::GetMonotonicTimeMicros() - start, 20000);
}

TEST(QorUtilWorkItems, AnEmptyListReturnsAtOnce) {
   // Nothing is queued, so no application is needed either.
   QorUtil_SchedWorkItemsAndWait({});
}

TEST(QorUtilWorkItems, EveryCallerReturnsOnceAllItsItemsHaveEnded) {
   TrevaloTesting::RegisterTestTypes();
   TrevaloTesting::TestAppRoot();
   const int callers = 8;
   const int itemsEach = 100;
   std::atomic<int> ran{0};
   std::atomic<int> returned{0};
   std::vector<std::thread> threads;
   for (int c = 0; c < callers; ++c) {
      threads.emplace_back([&] {
         std::vector<Functor<void>> items;
         for (int i = 0; i < itemsEach; ++i) {
            // Of the 100 items of a caller, 20 throw a Fundix exception, 20 a standard one and 20
            // the not-found fault; remainders 0 and 4, 40 items in all, return normally.
            switch (i % 5) {
               case 1:
                  items.emplace_back([&ran] {
                     // Counted before the throw, so that ran includes the items that fail.
                     ++ran;
                     throw Fundix::InvalidArgumentException("item");
                  });
                  break;
               case 2:
                  items.emplace_back([&ran] {
                     ++ran;
                     throw std::runtime_error("item");
                  });
                  break;
               case 3:
                  items.emplace_back([&ran] {
                     ++ran;
                     // Takes the other way out: QorUtil_RunWorkItemAndCount passes it on and
                     // InvokeWrapper drops it, where the two kinds above end in the inner handler.
                     throw Morvik::Fault::ManagedObjectNotFound::Exception();
                  });
                  break;
               default:
                  items.emplace_back([&ran] { ++ran; });
            }
         }
         QorUtil_SchedWorkItemsAndWait(items);
         ++returned;
      });
   }
   // A caller whose count did not reach 0 would hang the test here. After the joins both counters
   // are final, with 8 * 100 = 800 items run.
   for (std::thread& thread : threads) thread.join();
   EXPECT_EQ(callers, returned.load());
   EXPECT_EQ(callers * itemsEach, ran.load());
}

TEST(QorUtilWorkItems, AFailedItemIsLogged) {
   TrevaloTesting::TestAppRoot();
   LogCapture capture;
   // The log can be read as soon as the call returns, because the item's failure is logged before
   // the item is counted.
   QorUtil_SchedWorkItemsAndWait({Functor<void>([] { throw std::runtime_error("disk on fire"); })});
   EXPECT_NE(std::string::npos,
             capture.Records().find("[error] [QorUtil_SchedWorkItemsAndWait] Work item failed: disk on fire"))
      << capture.Records();
}

TEST(SynchronizationBarrierTest, ACountAlreadyReachedReturnsAtOnce) {
   const struct {
      uint32_t completedBefore;
      uint32_t count;
      const char* line;
   } cases[] = {
      {0, 0, "[verbose] [SynchronizationBarrier::Wait] Waking up after 0 invocation completions."},
      {2, 2, "[verbose] [SynchronizationBarrier::Wait] Waking up after 2 invocation completions."},
      {3, 1, "[verbose] [SynchronizationBarrier::Wait] Waking up after 3 invocation completions."},
   };
   for (const auto& c : cases) {
      // Completions are not reset by a wait, so each case needs a new barrier.
      Ref<SynchronizationBarrier> barrier(new SynchronizationBarrier("TestBarrier"));
      // Before any wait has returned, a completion is told that its waiter is still to be served.
      for (uint32_t i = 0; i < c.completedBefore; ++i) EXPECT_TRUE(barrier->InvocationCompleted());
      LogCapture capture;
      // Without a time-out, a wait that went to sleep here would not come back, as nobody reports
      // another completion. In the last case 3 are reported and 1 is asked for, so a total above
      // the count has to do as well.
      EXPECT_TRUE(barrier->Wait(c.count, 0));
      EXPECT_NE(std::string::npos, capture.Records().find(c.line)) << capture.Records();
      EXPECT_FALSE(barrier->InvocationCompleted());
   }
}

TEST(SynchronizationBarrierTest, AWaiterWakesWhenTheLastCompletionArrives) {
   // The two values take the two branches of the wait loop. Ten minutes is long enough that the
   // second wait ends by its count and not by its time-out.
   for (uint64_t timeoutMs : {uint64_t{0}, uint64_t{600000}}) {
      Ref<SynchronizationBarrier> barrier(new SynchronizationBarrier("TestBarrier"));
      std::atomic<int> reported{0};
      std::thread completer([&] {
         // Completions before and after the wait began, one at a time.
         for (int i = 0; i < 5; ++i) {
            // Gives the waiter time to fall asleep with two completions reported and three to
            // come.
            if (i == 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            barrier->InvocationCompleted();
            ++reported;
         }
      });
      EXPECT_TRUE(barrier->Wait(5, timeoutMs));
      // The completer adds to reported after InvocationCompleted has returned, so the waiter may
      // wake before the fifth is added; 4 is the least it can see.
      EXPECT_GE(reported.load(), 4) << "woken before the count";
      completer.join();
      EXPECT_FALSE(barrier->InvocationCompleted());
   }
}

TEST(SynchronizationBarrierTest, ATimedOutWaitReturnsFalseAndLaterCompletionsStillCount) {
   Ref<SynchronizationBarrier> barrier(new SynchronizationBarrier("TestBarrier"));
   EXPECT_TRUE(barrier->InvocationCompleted());
   LogCapture capture;
   const int64_t start = Fundix::System::GetMonotonicTimeMicros();
   EXPECT_FALSE(barrier->Wait(3, 50));
   // The wait ends in a time-out once its deadline has passed on this same clock, so it cannot
   // last less than 50 milliseconds.
   EXPECT_GE(Fundix::System::GetMonotonicTimeMicros() - start, 50000);
   EXPECT_NE(std::string::npos,
             capture.Records().find(
                "[warning] [SynchronizationBarrier::Wait] Wait timed out. Only 1 invocations completed."))
      << capture.Records();
   // These bring the total to 2 and then to 3, the count once waited for. The last one broadcasts
   // to nobody, and both answer false because the waiter has given up.
   EXPECT_FALSE(barrier->InvocationCompleted());
   EXPECT_FALSE(barrier->InvocationCompleted());
}

}  // namespace
