// The I/O objects of TCP: socket and acceptor objects, their binding
// information and texts, and streams over existing descriptors.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <boost/asio/error.hpp>
#include <future>
#include <regex>
#include <thread>

#include "fundix/asio/socketTesting.h"
#include "fundix/asio/tcpResolver.h"
#include "fundix/main/exception.h"
#include "fundix/system/systemException.h"
#include "testing/logCapture.h"

namespace Fundix::System {
namespace {

using boost::asio::ip::tcp;
using TrevaloTesting::Loopback;
using TrevaloTesting::TcpPeer;

class IoObjectTest : public TrevaloTesting::PoolThreadTest {
protected:

   static boost::asio::io_context& Service() {
      return ThreadPoolAsio::GetCurrentPool()->GetIoService();
   }

   // A socket object connected to port, without any stream around it.
   static Ref<TCPSocketObjectAsio> ConnectedObject(int port) {
      Ref<TCPSocketObjectAsio> object(
          new TCPSocketObjectAsio(Service(), tcp::v4(), tcp::endpoint(), Loopback(port)));
      object->Open();
      std::promise<boost::system::error_code> done;
      object->AsyncConnect([&](const boost::system::error_code& e) { done.set_value(e); });
      EXPECT_FALSE(done.get_future().get());
      return object;
   }

   // The result of an operation's handler.
   struct HandlerResult {
      std::promise<std::pair<boost::system::error_code, std::size_t>> promise;
      IoObjectHandler Handler() {
         return [this](const boost::system::error_code& e, std::size_t n) {
            promise.set_value({e, n});
         };
      }
      std::pair<boost::system::error_code, std::size_t> Get() { return promise.get_future().get(); }
   };
};

TEST_F(IoObjectTest, SocketObjectReadsWaitsAndCloses) {
   TcpPeer peer("greet", "data");
   Ref<TCPSocketObjectAsio> object = ConnectedObject(peer.Port());
   // A zero-length read completes at once; a readiness wait consumes
   // nothing.
   char buffer[8];
   HandlerResult empty;
   object->AsyncReadSome(boost::asio::buffer(buffer, 0), empty.Handler());
   EXPECT_EQ(std::make_pair(boost::system::error_code(), std::size_t(0)), empty.Get());
   HandlerResult ready;
   object->AsyncWaitReadable(ready.Handler());
   EXPECT_EQ(std::make_pair(boost::system::error_code(), std::size_t(0)), ready.Get());
   EXPECT_EQ(4, object->ReadSome(boost::asio::buffer(buffer, sizeof buffer)));
   EXPECT_EQ("data", std::string(buffer, 4));
   try {
      object->ReadSome(boost::asio::buffer(buffer, sizeof buffer));
      ADD_FAILURE();
   } catch (const boost::system::system_error& e) {
      EXPECT_EQ(boost::asio::error::eof, e.code());
      EXPECT_EQ(0, std::string(e.what()).rfind("read_some: ", 0)) << e.what();
   }

   // A kind it does not have leaves the references as they were.
   Ref<BindingInfo> local(new TCPBindingInfoAsio(tcp::endpoint()));
   Ref<BindingInfo> remote;
   BindingInfo* before = local.Get();
   EXPECT_FALSE(object->GetBindingInfo(typeid(AnonPipeBindingInfo), local, remote));
   EXPECT_EQ(before, local.Get());
   EXPECT_TRUE(remote.IsNull());

   // Closing twice: the second time is a trace line, no error.
   TrevaloTesting::LogCapture capture;
   Service::Logger* io = GetIoLog();
   uint32_t ioMask = io->GetLevelMask();
   io->SetLevelByName("trivia");
   object->Close();
   EXPECT_FALSE(object->IsOpen());
   object->Close();
   io->SetLevelMask(ioMask);
   EXPECT_NE(std::string::npos,
             capture.Records().find(", e: system:9(shutdown: Bad file descriptor)"))
       << capture.Records();
}

TEST_F(IoObjectTest, ClosingAnUnconnectedSocketShutsDownInVain) {
   TrevaloTesting::LogCapture capture;
   Service::Logger* io = GetIoLog();
   uint32_t ioMask = io->GetLevelMask();
   io->SetLevelByName("trivia");
   Ref<TCPSocketObjectAsio> object(
       new TCPSocketObjectAsio(Service(), tcp::v4(), tcp::endpoint(), Loopback(1)));
   object->Open();
   int descriptor = object->GetNativeHandle();
   EXPECT_EQ(FD_CLOEXEC, fcntl(descriptor, F_GETFD) & FD_CLOEXEC);
   // Not connected: the stored endpoints stand for the ends.
   EXPECT_TRUE(std::regex_match(
       object->ToString(),
       std::regex("<io_obj p:0x[0-9a-f]{16}, h:\\d+, <TCP '0\\.0\\.0\\.0:0'>, "
                  "<TCP '127\\.0\\.0\\.1:1'>>")))
       << object->ToString();
   object->Close();
   io->SetLevelMask(ioMask);
   std::string records = capture.Records();
   EXPECT_NE(std::string::npos, records.find("] shutdown; <io_obj ")) << records;
   EXPECT_NE(std::string::npos,
             records.find("[info] shutdown unsuccessful; <io_obj p:0x"))
       << records;
   EXPECT_NE(std::string::npos,
             records.find(", e: system:107(shutdown: Transport endpoint is not connected)"))
       << records;
   EXPECT_EQ(-1, object->GetNativeHandle());
}

TEST_F(IoObjectTest, AcceptorObjects) {
   TrevaloTesting::LoopbackListener taken;
   Ref<TCPAcceptorObjectAsio> busy(new TCPAcceptorObjectAsio(Service(), Loopback(taken.Port())));
   busy->Open();
   try {
      busy->BindAndListen();
      ADD_FAILURE();
   } catch (const boost::system::system_error& e) {
      EXPECT_EQ(98, e.code().value());
      EXPECT_EQ(0, std::string(e.what()).rfind("bind: ", 0)) << e.what();
   }

   // Port 0 stays 0 in what the acceptor reports.
   Ref<TCPAcceptorObjectAsio> any(new TCPAcceptorObjectAsio(Service(), Loopback(0)));
   any->Open();
   any->BindAndListen();
   Ref<BindingInfo> local;
   any->GetBindingInfo(local);
   EXPECT_EQ("<TCP '127.0.0.1:0'>", local->ToString());
   // A peer that is open already is refused, and nothing is accepted.
   Ref<TCPSocketObjectAsio> open(
       new TCPSocketObjectAsio(Service(), tcp::v4(), tcp::endpoint(), tcp::endpoint()));
   open->Open();
   std::promise<boost::system::error_code> refused;
   any->AsyncAccept(open.Get(), [&](const boost::system::error_code& e) { refused.set_value(e); });
   EXPECT_EQ(boost::asio::error::already_open, refused.get_future().get());
   any->Close();
   any->Close();
}

TEST_F(IoObjectTest, BindingInfoTexts) {
   struct Case {
      tcp::endpoint endpoint;
      std::string host;
      std::string text;
   };
   boost::asio::ip::address_v6 linkLocal = boost::asio::ip::make_address_v6("fe80::1");
   linkLocal.scope_id(1);
   boost::asio::ip::address_v6 global = boost::asio::ip::make_address_v6("2001:db8::1");
   global.scope_id(7);
   const Case cases[] = {
       {Loopback(443), "127.0.0.1", "<TCP '127.0.0.1:443'>"},
       {tcp::endpoint(boost::asio::ip::address_v6::loopback(), 8080), "::1", "<TCP '[::1]:8080'>"},
       {tcp::endpoint(linkLocal, 80), "fe80::1%lo", "<TCP '[fe80::1%lo]:80'>"},
       {tcp::endpoint(global, 80), "2001:db8::1%7", "<TCP '[2001:db8::1%7]:80'>"},
   };
   for (const Case& c : cases) {
      Ref<TCPBindingInfoAsio> info(new TCPBindingInfoAsio(c.endpoint));
      EXPECT_EQ(c.host, info->GetHost());
      EXPECT_EQ(c.endpoint.port(), info->GetPort());
      EXPECT_EQ(c.text, info->ToString());
   }
}

TEST_F(IoObjectTest, StreamOverAConnectedDescriptor) {
   TcpPeer peer("echo");
   int fd = TrevaloTesting::ConnectLoopback(peer.Port());
   ASSERT_GE(fd, 0);
   Ref<GenericStream> stream;
   CreateTCPStreamFromFd(fd, stream);
   stream->Write("abc", 3);
   EXPECT_EQ("abc", TrevaloTesting::ReadExactly(stream.Get(), 3));

   int notSocket = open("/dev/null", O_RDONLY | O_CLOEXEC);
   try {
      CreateTCPStreamFromFd(notSocket, stream);
      ADD_FAILURE();
   } catch (const SystemException& e) {
      EXPECT_EQ(ENOTSOCK, e.GetErrorCode());
   }
   close(notSocket);
}

// The objects and sockets that need the caller's asynchronous pool make
// nothing on any other thread.
TEST_F(IoObjectTest, OffPoolThreadsAreRefused) {
   std::thread([] {
      EXPECT_THROW(TCPAddressResolver("127.0.0.1", 80, false), WrongThreadException);
      Ref<TCPClientSocket> socket = TrevaloTesting::NewClientSocket();
      EXPECT_THROW(socket->Connect("127.0.0.1", 80), WrongThreadException);
      Ref<TCPServerSocket> server = TrevaloTesting::NewServerSocket();
      EXPECT_THROW(server->Listen("127.0.0.1", 0), WrongThreadException);
   }).join();
}

}  // namespace
}  // namespace Fundix::System
