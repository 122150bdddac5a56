#include "fundix/system/streamBase.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fundix/asio/poolTesting.h"
#include "fundix/main/exception.h"
#include "fundix/system/streamTesting.h"
#include "testing/logCapture.h"
#include "testing/testApp.h"

namespace Fundix::System {
namespace {

using TrevaloTesting::ManualStream;
using TrevaloTesting::WaitFor;

class PlainBinding : public virtual BindingInfo, public ObjectImpl {};

class StreamBaseTest : public ::testing::Test {
protected:
   // Time-outs register with the ticker, which logs to the application.
   void SetUp() override { TrevaloTesting::TestAppRoot(); }
   Ref<ManualStream> stream{new ManualStream()};
};

TEST_F(StreamBaseTest, TimeOutsArmWholeTicks) {
   struct Case {
      int64_t micros;
      int32_t ticks;
   };
   for (const Case& c : {Case{0, 1}, Case{4999999, 1}, Case{5000000, 2}, Case{12345678, 3},
                         Case{INT64_MAX, INT32_MAX}}) {
      SCOPED_TRACE(c.micros);
      stream->SetReadTimeout(c.micros, 64, nullptr);
      EXPECT_EQ(c.ticks, stream->ReadState().timeoutTicks);
      EXPECT_EQ(c.ticks, stream->ReadState().ticksLeft.load());
      EXPECT_EQ(0, stream->WriteState().timeoutTicks);
   }
   // Negative: off again.
   stream->SetReadTimeout(-1, 64, nullptr);
   EXPECT_EQ(0, stream->ReadState().timeoutTicks);
   EXPECT_EQ(0, stream->ReadState().ticksLeft.load());
}

// Without a functor the result waits for its collector, and the completing
// thread waits with it until the result is taken.
TEST_F(StreamBaseTest, WaitModeHandsTheResultToTheLaterWaiter) {
   stream->AsyncRead(nullptr, 10, Stream::ReadCompletion());
   std::atomic<bool> returned{false};
   std::thread completer([&] {
      stream->Finish(true, 7, nullptr);
      returned = true;
   });
   ASSERT_TRUE(WaitFor([&] {
      Locker lock(stream.Get());
      return stream->ReadState().state.load() == StreamBase::AsyncState::COMPLETING;
   }));
   EXPECT_FALSE(returned.load());
   EXPECT_EQ(7, stream->WaitForRead(0));  // a time-out of 0 on a finished read
   completer.join();

   // A failure is thrown to the collector by its own class.
   stream->AsyncWrite(nullptr, 1, Stream::WriteCompletion());
   std::thread failing([&] {
      CanceledException canceled;
      stream->Finish(false, 0, &canceled);
   });
   EXPECT_THROW(stream->WaitForWrite(), CanceledException);
   failing.join();
   EXPECT_THROW(stream->WaitForWrite(), NotInProgressException);
}

// A collector that gives up kills the direction; the completion that comes
// afterwards is dropped, and its thread is not held.
TEST_F(StreamBaseTest, WaitModeTimeOutKillsTheDirectionAndReleasesTheCompleter) {
   stream->AsyncRead(nullptr, 10, Stream::ReadCompletion());
   EXPECT_THROW(stream->WaitForRead(0), TimeoutException);
   EXPECT_THROW(stream->AsyncRead(nullptr, 10, Stream::ReadCompletion()), InvalidStateException);
   EXPECT_THROW(stream->WaitForRead(), InvalidStateException);
   stream->Finish(true, 5, nullptr);  // returns at once on this thread
   EXPECT_EQ(StreamBase::AsyncState::TIMEDOUT, stream->ReadState().state.load());
   // The write direction lives on.
   stream->AsyncWrite(nullptr, 1, Stream::WriteCompletion());
   std::thread completer([&] { stream->Finish(false, 1, nullptr); });
   EXPECT_EQ(1, stream->WaitForWrite());
   completer.join();
}

TEST_F(StreamBaseTest, FunctorRunsWithoutTheLockAndMayStartTheNextOperation) {
   int calls = 0;
   int32_t got = -1;
   stream->AsyncRead(nullptr, 10, [&](Stream* s, Exception* failure, int32_t bytes) {
      calls++;
      got = bytes;
      EXPECT_EQ(nullptr, failure);
      EXPECT_EQ(stream.Get(), s);
      EXPECT_FALSE(s->IsReadCompletionConsumed());
      EXPECT_THROW(s->IsWriteCompletionConsumed(), WrongThreadException);
      s->AsyncRead(nullptr, 10, [](Stream*, Exception*, int32_t) {});
   });
   EXPECT_THROW(stream->IsReadCompletionConsumed(), WrongThreadException);
   stream->Finish(true, 3, nullptr);
   EXPECT_EQ(1, calls);
   EXPECT_EQ(3, got);
   EXPECT_EQ(StreamBase::AsyncState::PENDING, stream->ReadState().state.load());
   EXPECT_THROW(stream->AsyncRead(nullptr, 10, Stream::ReadCompletion()), InProgressException);
}

// A waiter beside a functor takes the result while the functor runs; the
// functor learns it; a second waiter is refused.
TEST_F(StreamBaseTest, WaiterBesideAFunctorTakesTheResult) {
   std::atomic<bool> consumedSeen{false};
   stream->AsyncRead(nullptr, 10, [&](Stream* s, Exception*, int32_t) {
      consumedSeen = WaitFor([s] { return s->IsReadCompletionConsumed(); });
   });
   auto waiter = std::async(std::launch::async, [&] { return stream->WaitForRead(); });
   ASSERT_TRUE(WaitFor([&] {
      Locker lock(stream.Get());
      return stream->ReadState().waiterPresent;
   }));
   EXPECT_THROW(stream->WaitForRead(), InProgressException);
   stream->Finish(true, 9, nullptr);
   EXPECT_EQ(9, waiter.get());
   EXPECT_TRUE(consumedSeen.load());
   EXPECT_EQ(StreamBase::AsyncState::NONE, stream->ReadState().state.load());
}

TEST_F(StreamBaseTest, WaitsRefuseWhatTheyCannotWaitFor) {
   EXPECT_THROW(stream->WaitForRead(), NotInProgressException);
   try {
      stream->WaitForWrite(-1);
      ADD_FAILURE();
   } catch (const InvalidArgumentException& e) {
      EXPECT_STREQ("Invalid argument", e.what());
   }
   stream->AsyncWrite(nullptr, 1, Stream::WriteCompletion());
   EXPECT_THROW(stream->AsyncWrite(nullptr, 1, Stream::WriteCompletion()), InProgressException);
   EXPECT_THROW(stream->WaitForWrite(0), TimeoutException);
}

// When the ticker has closed the stream for this operation, whatever the
// I/O reported becomes a time-out with no bytes.
TEST_F(StreamBaseTest, CompletionAfterAnExpiredTimeOutIsATimeOut) {
   stream->SetReadTimeout(0, 64, nullptr);
   Exception* seen = nullptr;
   std::string message;
   int32_t got = -1;
   stream->AsyncRead(nullptr, 10, [&](Stream*, Exception* failure, int32_t bytes) {
      seen = failure;
      message = failure != nullptr ? failure->what() : "";
      got = bytes;
      EXPECT_NE(nullptr, dynamic_cast<TimeoutException*>(failure));
   });
   stream->ReadState().ticksLeft = 0;  // as the ticker leaves it
   CanceledException canceled;
   stream->Finish(true, 4, &canceled);
   EXPECT_NE(nullptr, seen);
   EXPECT_EQ("Operation timed out", message);
   EXPECT_EQ(0, got);
   EXPECT_EQ(1, stream->ReadState().ticksLeft.load());  // a fresh countdown
}

TEST_F(StreamBaseTest, FunctorExceptionIsLoggedAndTheStreamGoesOn) {
   TrevaloTesting::LogCapture capture;
   stream->AsyncWrite(nullptr, 1, [](Stream*, Exception*) { throw InvalidStateException(); });
   stream->Finish(false, 1, nullptr);
   std::string records = capture.Records();
   size_t line = records.find("[panic] Unexpected exception in writeFun.Invoke: ");
   ASSERT_NE(std::string::npos, line) << records;
   EXPECT_NE(std::string::npos, records.find("Invalid state", line)) << records;
   stream->AsyncWrite(nullptr, 1, Stream::WriteCompletion());
}

TEST_F(StreamBaseTest, BindingInfoKnowsOnlyTheAuthdKind) {
   Ref<BindingInfo> local(new PlainBinding());
   Ref<BindingInfo> remote(local);
   stream->GetBindingInfo(typeid(BindingInfo), local, remote);
   EXPECT_TRUE(local.IsNull());
   EXPECT_TRUE(remote.IsNull());
   stream->GetBindingInfo(typeid(Authd::AuthdBindingInfo), local, remote);
   EXPECT_TRUE(local.IsNull());  // nothing sets it
   EXPECT_TRUE(remote.IsNull());
}

}  // namespace
}  // namespace Fundix::System
