// The TLS I/O object over a TCP socket object, with a Boost.Asio TLS
// context of the test's own, against openssl s_server.
#include <gtest/gtest.h>

#include <boost/asio/ssl/context.hpp>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <unistd.h>

#include <future>

#include "fundix/asio/asioError.h"
#include "fundix/asio/socketTesting.h"
#include "fundix/main/exception.h"
#include "lib/ssl/ssl.h"

namespace Fundix::System {
namespace {

using TrevaloTesting::ConnectedSocket;
using TrevaloTesting::ReadExactly;
using TrevaloTesting::TlsCert;

class SslIoObjectTest : public TrevaloTesting::PoolThreadTest {
protected:
   static void SetUpTestSuite() { SSLLoadSharedLibraries(nullptr, nullptr, 0); }

   // The TLS object over the socket object of a connected stream, which
   // hands its connection over.
   static Ref<SslStreamObject> Wrap(const Ref<TCPClientSocket>& socket,
                                    boost::asio::ssl::context& context) {
      Ref<StreamIoObject> object;
      dynamic_cast<GenericStream*>(socket.Get())->DetachStreamIoObject(object);
      Ref<SslStreamObject> tls;
      object->CreateSslStreamObject(context, tls);
      return tls;
   }

   static boost::system::error_code Handshake(SslStreamObject* tls) {
      std::promise<boost::system::error_code> done;
      tls->AsyncHandshake(0, [&](const boost::system::error_code& e) { done.set_value(e); });
      return done.get_future().get();
   }

   boost::asio::ssl::context _context{boost::asio::ssl::context::tls_client};
};

TEST_F(SslIoObjectTest, HandshakesAndTalksWithSServer) {
   TrevaloTesting::OpensslServer server({"-cert", TlsCert("cn.crt"), "-key", TlsCert("leaf.key")});
   ASSERT_NE(0, server.Port());
   Ref<TCPClientSocket> socket = ConnectedSocket(server.Port());
   Ref<SslStreamObject> tls = Wrap(socket, _context);
   EXPECT_EQ("<SSL(<io_obj p:0x", tls->ToString().substr(0, 17)) << tls->ToString();
   ASSERT_FALSE(Handshake(tls.Get()));
   EXPECT_NE(nullptr, tls->GetSSL());

   Ref<GenericStream> stream;
   CreateGenericStream(tls.Get(), stream);
   stream->Write("to s_server\n", 12);
   EXPECT_TRUE(server.Process().WaitFor("to s_server\n")) << server.Process().Output();
   server.Process().Write("from s_server\n");
   EXPECT_EQ("from s_server\n", ReadExactly(stream.Get(), 14));

   // TLS ends are its own (none set yet); TCP ends come from the socket.
   Ref<BindingInfo> local;
   Ref<BindingInfo> remote;
   EXPECT_TRUE(tls->GetBindingInfo(typeid(SSLBindingInfo), local, remote));
   EXPECT_TRUE(local.IsNull());
   stream->GetBindingInfo(typeid(TCPBindingInfo), local, remote);
   EXPECT_EQ(server.Port(), dynamic_cast<TCPBindingInfo*>(remote.Get())->GetPort());
   Ref<SslStreamObject> nested;
   EXPECT_THROW(tls->CreateSslStreamObject(_context, nested), NotSupportedException);
   stream->Close();
   EXPECT_FALSE(tls->IsOpen());
}

// A peer that stops answering after the handshake: Close returns at once;
// it never waits for the peer's close alert.
TEST_F(SslIoObjectTest, CloseDoesNotWaitForThePeersCloseAlert) {
   TrevaloTesting::OpensslServer server({"-cert", TlsCert("cn.crt"), "-key", TlsCert("leaf.key")});
   Ref<TCPClientSocket> socket = ConnectedSocket(server.Port());
   Ref<SslStreamObject> tls = Wrap(socket, _context);
   ASSERT_FALSE(Handshake(tls.Get()));
   ASSERT_GT(server.Process().Pid(), 0);
   kill(server.Process().Pid(), SIGSTOP);
   tls->Close();
   EXPECT_FALSE(tls->IsOpen());
   kill(server.Process().Pid(), SIGCONT);
}

// A peer that never answers: Close returns at once and ends the handshake
// under way.
TEST_F(SslIoObjectTest, CloseDoesNotWaitForASilentPeer) {
   TrevaloTesting::LoopbackListener silent;
   Ref<TCPClientSocket> socket = ConnectedSocket(silent.Port());
   int peer = silent.Accept();
   Ref<SslStreamObject> tls = Wrap(socket, _context);
   std::promise<boost::system::error_code> done;
   tls->AsyncHandshake(0, [&](const boost::system::error_code& e) { done.set_value(e); });
   // The client's hello has arrived: the handshake waits for the answer.
   struct pollfd hello = {peer, POLLIN, 0};
   ASSERT_EQ(1, poll(&hello, 1, -1));
   tls->Close();
   EXPECT_FALSE(tls->IsOpen());
   boost::shared_ptr<Exception> failure;
   AsioErrorToException(done.get_future().get(), failure);
   EXPECT_NE(nullptr, failure.get());
   tls->Close();
   close(peer);
}

// A readiness wait leaves the connection free (a read on the calling thread
// finds no data rather than a busy connection) and takes no byte; a read
// that waits on the connection keeps it busy. A read on the calling thread
// hands out what came, and the end of the stream.
TEST_F(SslIoObjectTest, AReadinessWaitLeavesTheConnectionFree) {
   TrevaloTesting::OpensslServer server({"-cert", TlsCert("cn.crt"), "-key", TlsCert("leaf.key")});
   ASSERT_NE(0, server.Port());
   Ref<TCPClientSocket> socket = ConnectedSocket(server.Port());
   Ref<SslStreamObject> tls = Wrap(socket, _context);
   ASSERT_FALSE(Handshake(tls.Get()));
   char buffer[32];
   int bytes = -1;
   boost::system::error_code error;
   using ReadNow = SslStreamObject::ReadNow;

   std::promise<boost::system::error_code> readable;
   tls->AsyncWaitReadable(
       [&](const boost::system::error_code& e, std::size_t) { readable.set_value(e); });
   // Once the handshake's last message has left the send queue (a read
   // may have to answer the peer, which waits for that): no data, and
   // session tickets are taken in quietly.
   const int fd = tls->GetNativeHandle();
   ASSERT_TRUE(TrevaloTesting::WaitFor([fd] {
      int unsent = -1;
      return ioctl(fd, TIOCOUTQ, &unsent) == 0 && unsent == 0;
   }));
   EXPECT_EQ(ReadNow::kNoData, tls->ReadSomeNow(boost::asio::buffer(buffer), bytes, error));
   server.Process().Write("ready\n");
   EXPECT_FALSE(readable.get_future().get());
   // Readable (for the tickets or the line), and the line still there.
   std::string got;
   while (got.size() < 6) {
      ReadNow result = tls->ReadSomeNow(boost::asio::buffer(buffer), bytes, error);
      ASSERT_NE(ReadNow::kInUse, result);
      ASSERT_FALSE(error);
      if (result == ReadNow::kNoData) {
         struct pollfd more = {fd, POLLIN, 0};
         poll(&more, 1, -1);
      }
      got.append(buffer, static_cast<size_t>(bytes));
   }
   EXPECT_EQ("ready\n", got);

   std::promise<std::size_t> read;
   tls->AsyncReadSome(boost::asio::buffer(buffer, 1),
                      [&](const boost::system::error_code&, std::size_t n) { read.set_value(n); });
   EXPECT_EQ(ReadNow::kInUse, tls->ReadSomeNow(boost::asio::buffer(buffer), bytes, error));
   server.Process().Write("x");
   EXPECT_EQ(1u, read.get_future().get());

   server.Process().Write("Q\n");  // s_server ends the connection and quits
   ReadNow result;
   while ((result = tls->ReadSomeNow(boost::asio::buffer(buffer), bytes, error)) ==
          ReadNow::kNoData) {
      struct pollfd end = {fd, POLLIN, 0};
      poll(&end, 1, -1);
   }
   EXPECT_EQ(ReadNow::kRead, result);
   EXPECT_TRUE(error) << "end of the stream";
   tls->Close();
}

}  // namespace
}  // namespace Fundix::System
