#include "fundix/system/timeoutTicker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "fundix/asio/poolTesting.h"
#include "fundix/main/app.h"
#include "fundix/main/exception.h"
#include "fundix/system/streamTesting.h"
#include "public/fundix/scopeGuard.h"
#include "testing/logCapture.h"
#include "testing/testApp.h"

namespace Fundix::System {
namespace {

using TrevaloTesting::ManualStream;
using TrevaloTesting::WaitFor;

// The ticks come from the test (Tick), or, where the test says so, from the
// ticker's thread at a short period. Every test releases its streams, which
// empties the ticker's set and stops its ticking.
class TimeoutTickerTest : public ::testing::Test {
protected:
   void SetUp() override {
      TrevaloTesting::TestAppRoot();
      TimeoutTicker::SetTickPeriodForTesting(3600LL * 1000000);
   }
   void TearDown() override { TimeoutTicker::SetTickPeriodForTesting(0); }
   static void Tick() { TimeoutTicker::Get()->Tick(); }
};

TEST_F(TimeoutTickerTest, PendingReadIsClosedWhenItsTicksRunOut) {
   TrevaloTesting::LogCapture capture;
   Ref<ManualStream> stream(new ManualStream());
   stream->SetReadTimeout(5000000, Service::Level::Error,
                          "Reading additional bytes from the stream timed out");
   std::string failure;
   int32_t got = -1;
   stream->AsyncRead(nullptr, 1, [&](Stream*, Exception* e, int32_t bytes) {
      failure = e != nullptr ? e->what() : "";
      got = bytes;
   });
   Tick();
   EXPECT_EQ(0, stream->closes.load());
   Tick();
   EXPECT_EQ(1, stream->closes.load());
   EXPECT_NE(std::string::npos,
             capture.Records().find(
                 "[error] Reading additional bytes from the stream timed out : Read timeout after "
                 "approximately 10000ms. Closing stream <manual stream>"))
       << capture.Records();
   // Closing made the read end: it ends as timed out.
   stream->Finish(true, 0, nullptr);
   EXPECT_EQ("Operation timed out", failure);
   EXPECT_EQ(0, got);
   // The stream has left the set: no second close.
   stream->AsyncRead(nullptr, 1, [](Stream*, Exception*, int32_t) {});
   Tick();
   Tick();
   EXPECT_EQ(1, stream->closes.load());
   stream->Finish(true, 0, nullptr);
}

TEST_F(TimeoutTickerTest, ExpiredWriteClosesOnceAndLeavesTheReadCountUntouched) {
   TrevaloTesting::LogCapture capture;
   Ref<ManualStream> stream(new ManualStream());
   stream->SetWriteTimeout(0, Service::Level::Trivia, nullptr);
   stream->SetReadTimeout(0, Service::Level::Trivia, nullptr);
   stream->AsyncWrite(nullptr, 1, [](Stream*, Exception*) {});
   stream->AsyncRead(nullptr, 1, [](Stream*, Exception*, int32_t) {});
   Tick();
   EXPECT_EQ(1, stream->closes.load());
   EXPECT_EQ(1, stream->ReadState().ticksLeft.load());
   EXPECT_NE(std::string::npos, capture.Records().find(
                                    "] Write timeout after approximately 5000ms. Closing stream"))
       << capture.Records();
   Tick();
   EXPECT_EQ(1, stream->closes.load());
   stream->Finish(false, 0, nullptr);
   stream->Finish(true, 0, nullptr);
}

TEST_F(TimeoutTickerTest, IdleOrFinishingOperationsAreNeverClosed) {
   Ref<ManualStream> idle(new ManualStream());
   idle->SetReadTimeout(0, Service::Level::Trivia, nullptr);
   idle->SetWriteTimeout(0, Service::Level::Trivia, nullptr);
   for (int i = 0; i < 5; i++) {
      Tick();
   }
   EXPECT_EQ(0, idle->closes.load());

   // A read that has finished is not counted down.
   Ref<ManualStream> racing(new ManualStream());
   racing->SetReadTimeout(5000000, Service::Level::Trivia, nullptr);
   racing->AsyncRead(nullptr, 1, [](Stream*, Exception*, int32_t) {});
   racing->Finish(true, 1, nullptr);
   Tick();
   Tick();
   Tick();
   EXPECT_EQ(2, racing->ReadState().ticksLeft.load());
   EXPECT_EQ(0, racing->closes.load());
}

TEST_F(TimeoutTickerTest, RegisteringAgainKeepsTheFirstText) {
   TrevaloTesting::LogCapture capture;
   Ref<ManualStream> stream(new ManualStream());
   stream->text = "<first>";
   stream->SetReadTimeout(0, Service::Level::Warning, nullptr);
   stream->text = "<second>";
   TimeoutTicker::Get()->Register(stream.Get());
   stream->AsyncRead(nullptr, 1, [](Stream*, Exception*, int32_t) {});
   Tick();
   EXPECT_NE(std::string::npos, capture.Records().find("Closing stream <first>"))
       << capture.Records();
   stream->Finish(true, 0, nullptr);
}

// The ticker's thread runs the ticks: a stream that goes empties the set
// and stops them, a new one starts them again.
TEST_F(TimeoutTickerTest, TicksStopWithTheLastStreamAndStartAgain) {
   TimeoutTicker::SetTickPeriodForTesting(20000);
   for (int round = 0; round < 2; round++) {
      SCOPED_TRACE(round);
      Ref<ManualStream> stream(new ManualStream());
      stream->SetReadTimeout(0, Service::Level::Trivia, nullptr);
      stream->AsyncRead(nullptr, 1, [](Stream*, Exception*, int32_t) {});
      EXPECT_TRUE(WaitFor([&] { return stream->closes.load() == 1; }));
      stream->Finish(true, 0, nullptr);
      // Released here: the set is empty again.
   }
}

// The ticks need no thread of the pool: with every task thread held, a
// stream whose read ran out of ticks is still closed.
TEST_F(TimeoutTickerTest, TicksComeWhileEveryTaskThreadIsHeld) {
   TimeoutTicker::SetTickPeriodForTesting(20000);
   TrevaloTesting::TaskThreadsHeld held;
   ASSERT_TRUE(held.Holding());

   Ref<ManualStream> stream(new ManualStream());
   stream->SetReadTimeout(0, Service::Level::Trivia, nullptr);
   stream->AsyncRead(nullptr, 1, [](Stream*, Exception*, int32_t) {});
   EXPECT_TRUE(WaitFor([&] { return stream->closes.load() == 1; }));
   EXPECT_EQ(held.Count(), held.Held());
   stream->Finish(true, 0, nullptr);
}

}  // namespace
}  // namespace Fundix::System
