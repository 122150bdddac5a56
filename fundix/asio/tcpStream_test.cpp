// The generic stream over TCP connections of the system factory's sockets,
// against python3 peers on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "fundix/asio/genericStream.h"
#include "fundix/asio/socketTesting.h"
#include "fundix/main/exception.h"
#include "fundix/system/systemException.h"
#include "fundix/system/timeoutTicker.h"

namespace Fundix::System {
namespace {

using TrevaloTesting::ConnectedSocket;
using TrevaloTesting::ReadExactly;
using TrevaloTesting::TcpPeer;
using TrevaloTesting::WaitFor;

class TcpStreamTest : public TrevaloTesting::PoolThreadTest {
protected:

   static std::string Pattern(size_t length) {
      std::string data(length, '\0');
      for (size_t i = 0; i < length; i++) {
         data[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
      }
      return data;
   }
};

TEST_F(TcpStreamTest, BlockingEchoOfOneMebibyte) {
   TcpPeer peer("echo");
   ASSERT_NE(0, peer.Port());
   Ref<TCPClientSocket> socket = ConnectedSocket(peer.Port());
   const std::string sent = Pattern(1 << 20);
   // Writing and reading at once: one blocking operation per direction.
   auto writer = std::async(std::launch::async, [&] { socket->Write(sent.data(), sent.size()); });
   std::string echoed = ReadExactly(socket.Get(), sent.size());
   writer.get();
   EXPECT_TRUE(echoed == sent);
   socket->Close();
}

TEST_F(TcpStreamTest, AsynchronousEchoOfOneMebibyte) {
   TcpPeer peer("echo");
   Ref<TCPClientSocket> socket = ConnectedSocket(peer.Port());
   const std::string sent = Pattern(1 << 20);
   std::string echoed(sent.size(), '\0');
   std::atomic<size_t> received{0};
   std::atomic<int> writes{0};
   std::atomic<bool> failed{false};
   socket->AsyncWrite(sent.data(), sent.size(), [&](Stream*, Exception* e) {
      failed = failed || e != nullptr;
      writes++;
   });
   Stream::ReadCompletion onRead = [&](Stream* s, Exception* e, int32_t bytes) {
      if (e != nullptr || bytes == 0) {
         failed = true;
         return;
      }
      size_t total = received += static_cast<size_t>(bytes);
      if (total < sent.size()) {
         s->AsyncRead(&echoed[total], static_cast<int32_t>(sent.size() - total), onRead);
      }
   };
   socket->AsyncRead(&echoed[0], static_cast<int32_t>(sent.size()), onRead);
   ASSERT_TRUE(WaitFor([&] { return received.load() == sent.size() || failed.load(); }));
   EXPECT_FALSE(failed.load());
   EXPECT_TRUE(WaitFor([&] { return writes.load() == 1; }));
   EXPECT_TRUE(echoed == sent);
}

TEST_F(TcpStreamTest, PeerCloseEndsTheStream) {
   TcpPeer peer("greet", "hello");
   Ref<TCPClientSocket> socket = ConnectedSocket(peer.Port());
   EXPECT_EQ("hello", ReadExactly(socket.Get(), 5));
   char buffer[16];
   EXPECT_EQ(0, socket->Read(buffer, sizeof buffer));
   // The same for asynchronous reads, every one of them: the reactor
   // reports the end of the stream once only.
   for (int i = 0; i < 3; i++) {
      std::promise<std::pair<bool, int32_t>> done;
      socket->AsyncRead(buffer, sizeof buffer, [&](Stream*, Exception* e, int32_t bytes) {
         done.set_value({e == nullptr, bytes});
      });
      auto result = done.get_future();
      ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::minutes(1))) << i;
      EXPECT_EQ(std::make_pair(true, 0), result.get());
   }
   EXPECT_EQ(0, socket->Read(buffer, sizeof buffer));
}

// A zero-length read that the peer's close completes (a pooled connection's
// idle watch) leaves the stream at its end: the reads after it end there
// at once instead of waiting for the reactor, which reports the end once.
TEST_F(TcpStreamTest, AZeroLengthReadEndedByThePeersCloseEndsTheNextReads) {
   TcpPeer peer("greet", "hi");
   Ref<TCPClientSocket> socket = ConnectedSocket(peer.Port());
   EXPECT_EQ("hi", ReadExactly(socket.Get(), 2));
   char buffer[16];
   for (int32_t length : {0, 0, static_cast<int32_t>(sizeof buffer)}) {
      std::promise<std::pair<bool, int32_t>> done;
      socket->AsyncRead(length == 0 ? nullptr : buffer, length,
                        [&](Stream*, Exception* e, int32_t bytes) {
                           done.set_value({e == nullptr, bytes});
                        });
      EXPECT_EQ(std::make_pair(true, 0), done.get_future().get()) << length;
   }
   EXPECT_EQ(0, socket->Read(buffer, sizeof buffer));
}

TEST_F(TcpStreamTest, RefusalsAndCloseDuringARead) {
   TcpPeer peer("silent");
   Ref<TCPClientSocket> socket = ConnectedSocket(peer.Port());
   char buffer[16];
   try {
      socket->Write(buffer, 0);
      ADD_FAILURE();
   } catch (const InvalidArgumentException& e) {
      EXPECT_STREQ("Invalid argument : Write buffer length must be positive", e.what());
   }
   try {
      socket->Read(buffer, -1);
      ADD_FAILURE();
   } catch (const InvalidArgumentException& e) {
      EXPECT_STREQ("Invalid argument : Read buffer size must be non-negative", e.what());
   }
   EXPECT_EQ(0, socket->Read(buffer, 0));

   std::promise<std::string> canceled;
   socket->AsyncRead(buffer, sizeof buffer, [&](Stream*, Exception* e, int32_t) {
      canceled.set_value(e != nullptr ? typeid(*e).name() : "");
   });
   EXPECT_THROW(socket->AsyncRead(buffer, sizeof buffer, Stream::ReadCompletion()),
                InProgressException);
   socket->Close();
   EXPECT_EQ(typeid(CanceledException).name(), canceled.get_future().get());
   try {
      socket->AsyncRead(buffer, sizeof buffer, Stream::ReadCompletion());
      ADD_FAILURE();
   } catch (const NotInitializedException& e) {
      EXPECT_STREQ("Stream is not open/connected", e.what());
   }
}

// Close from another thread ends a blocking read as canceled (not as an end
// of stream); the descriptor is closed once the read has let go of it,
// never under it.
TEST_F(TcpStreamTest, CloseEndsABlockingRead) {
   TcpPeer peer("silent");
   Ref<TCPClientSocket> socket = ConnectedSocket(peer.Port());
   Ref<StreamIoObject> object;
   dynamic_cast<GenericStream*>(socket.Get())->GetStreamIoObject(object);
   auto reader = std::async(std::launch::async, [&] {
      char buffer[16];
      EXPECT_THROW(socket->Read(buffer, sizeof buffer), CanceledException);
   });
   // A wait on the read direction times out once the read is under way.
   ASSERT_TRUE(WaitFor([&] {
      try {
         socket->WaitForRead(0);
      } catch (const TimeoutException&) {
         return true;
      } catch (const Exception&) {
      }
      return false;
   }));
   socket->Close();
   reader.get();
   EXPECT_EQ(-1, object->GetNativeHandle());
}

// Every byte reaches the slow peer exactly once, and each write reports
// once with the whole length.
TEST_F(TcpStreamTest, WritesToASlowReaderCompleteOnceWithTheFullCount) {
   TcpPeer peer("slowread", "16384");
   Ref<TCPClientSocket> socket = ConnectedSocket(peer.Port());
   const std::string data = Pattern(2 << 20);
   socket->AsyncWrite(data.data(), data.size(), Stream::WriteCompletion());
   EXPECT_EQ(static_cast<int32_t>(data.size()), socket->WaitForWrite());
   EXPECT_THROW(socket->WaitForWrite(), NotInProgressException);
   socket->Write(data.data(), 1 << 20);
   socket->Close();
   EXPECT_TRUE(peer.WaitFor("READ " + std::to_string(3 << 20) + "\n")) << peer.Output();
}

TEST_F(TcpStreamTest, ResetMidTransferIsASystemError) {
   TcpPeer peer("reset", "65536");
   const std::string data = Pattern(8 << 20);
   Ref<TCPClientSocket> blocking = ConnectedSocket(peer.Port());
   try {
      blocking->Write(data.data(), data.size());
      ADD_FAILURE() << "no error";
   } catch (const SystemException& e) {
      EXPECT_TRUE(e.GetErrorCode() == ECONNRESET || e.GetErrorCode() == EPIPE) << e.what();
   }
   Ref<TCPClientSocket> async = ConnectedSocket(peer.Port());
   std::promise<int32_t> done;
   async->AsyncWrite(data.data(), data.size(), [&](Stream*, Exception* e) {
      auto* system = dynamic_cast<SystemException*>(e);
      done.set_value(system != nullptr ? system->GetErrorCode() : 0);
   });
   int32_t code = done.get_future().get();
   EXPECT_TRUE(code == ECONNRESET || code == EPIPE) << code;
}

// The ticker closes a read that waits past its time-out; the functor, or
// the blocking caller, learns that it timed out.
TEST_F(TcpStreamTest, ReadTimeOutClosesTheStream) {
   TimeoutTicker::SetTickPeriodForTesting(20000);
   TcpPeer peer("silent");
   Ref<TCPClientSocket> async = ConnectedSocket(peer.Port());
   async->SetReadTimeout(0, 64, nullptr);
   char buffer[16];
   std::promise<std::pair<std::string, int32_t>> done;
   async->AsyncRead(buffer, sizeof buffer, [&](Stream*, Exception* e, int32_t bytes) {
      done.set_value({e != nullptr ? e->what() : "", bytes});
   });
   EXPECT_EQ(std::make_pair(std::string("Operation timed out"), 0), done.get_future().get());

   // A blocking read learns it as well, not as an end of stream.
   Ref<TCPClientSocket> blocking = ConnectedSocket(peer.Port());
   blocking->SetReadTimeout(0, 64, nullptr);
   EXPECT_THROW(blocking->Read(buffer, sizeof buffer), TimeoutException);
   EXPECT_THROW(blocking->Read(buffer, sizeof buffer), NotInitializedException);
   TimeoutTicker::SetTickPeriodForTesting(0);
}

// A stream whose direction can be looked at.
class ExposedStream : public GenericStream {
public:
   using GenericStream::GenericStream;
   AsyncState& WriteState() { return _asyncWrite; }
};

// The write's count ran out while it was sending, but every byte went:
// that is success, not a time-out (the caller would send the data again).
TEST_F(TcpStreamTest, WriteThatSentEverythingIsNoTimeOut) {
   TimeoutTicker::SetTickPeriodForTesting(3600LL * 1000000);
   TcpPeer peer("slowread", "65536");
   int fd = TrevaloTesting::ConnectLoopback(peer.Port());
   ASSERT_GE(fd, 0);
   Ref<TCPSocketObjectAsio> object(new TCPSocketObjectAsio(
       ThreadPoolAsio::GetCurrentPool()->GetIoService(), boost::asio::ip::tcp::v4(),
       boost::asio::ip::tcp::endpoint(), boost::asio::ip::tcp::endpoint()));
   object->GetAsioStream().assign(boost::asio::ip::tcp::v4(), fd);
   Ref<ExposedStream> stream(new ExposedStream(object.Get()));
   stream->SetWriteTimeout(0, 64, nullptr);
   const std::string data = Pattern(8 << 20);
   auto writer = std::async(std::launch::async, [&] { stream->Write(data.data(), data.size()); });
   ASSERT_TRUE(WaitFor([&] {
      return stream->WriteState().state.load() == StreamBase::AsyncState::PENDING;
   }));
   {
      Locker lock(stream.Get());
      ASSERT_EQ(StreamBase::AsyncState::PENDING, stream->WriteState().state.load());
      stream->WriteState().ticksLeft = 0;  // counted out, but not closed
   }
   EXPECT_NO_THROW(writer.get());
   EXPECT_EQ(1, stream->WriteState().ticksLeft.load());
   TimeoutTicker::SetTickPeriodForTesting(0);
}

// A collector that gives up leaves no pool thread waiting: the late
// completion is dropped and lets go of the stream.
TEST_F(TcpStreamTest, NoPoolThreadIsHeldAfterAWaiterGivesUp) {
   TcpPeer peer("silent");
   Ref<TCPClientSocket> socket = ConnectedSocket(peer.Port());
   char buffer[16];
   socket->AsyncRead(buffer, sizeof buffer, Stream::ReadCompletion());
   EXPECT_THROW(socket->WaitForRead(1000), TimeoutException);
   socket->Close();
   EXPECT_TRUE(WaitFor([&] { return socket->GetRefCount() == 1; }));
}

}  // namespace
}  // namespace Fundix::System
