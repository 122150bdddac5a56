// The TCP client and server sockets of the asynchronous family, made by the
// system factory, on loopback.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <atomic>
#include <future>
#include <regex>

#include "fundix/asio/socketTesting.h"
#include "fundix/main/exception.h"
#include "fundix/system/systemException.h"
#include "testing/logCapture.h"

namespace Fundix::System {
namespace {

using TrevaloTesting::ConnectedSocket;
using TrevaloTesting::ListResolver;
using TrevaloTesting::Loopback;
using TrevaloTesting::NewClientSocket;
using TrevaloTesting::NewServerSocket;
using TrevaloTesting::ReadExactly;
using TrevaloTesting::RefusingPort;
using TrevaloTesting::TcpPeer;
using TrevaloTesting::WaitFor;

class TcpSocketTest : public TrevaloTesting::PoolThreadTest {
protected:

   static size_t Count(const std::string& text, const std::string& part) {
      size_t count = 0;
      for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
         count++;
      }
      return count;
   }

   // The generic half of a factory-made client socket, to connect it
   // through a resolver of the test's own.
   static GenericClientSocket* Generic(const Ref<TCPClientSocket>& socket) {
      return dynamic_cast<GenericClientSocket*>(socket.Get());
   }
};

TEST_F(TcpSocketTest, RefusedPortIsSystemError111) {
   RefusingPort refusing;
   Ref<TCPClientSocket> socket = NewClientSocket();
   try {
      socket->Connect("127.0.0.1", refusing.Port());
      ADD_FAILURE();
   } catch (const SystemException& e) {
      EXPECT_EQ(111, e.GetErrorCode());
      EXPECT_STREQ(strerror(111), e.what());
   }
   // A failed socket connects no more.
   EXPECT_THROW(socket->Connect("127.0.0.1", refusing.Port()), InvalidStateException);

   Ref<TCPClientSocket> async = NewClientSocket();
   std::promise<std::pair<TCPClientSocket*, int32_t>> done;
   async->AsyncConnect("127.0.0.1", refusing.Port(), [&](TCPClientSocket* s, Exception* e) {
      auto* system = dynamic_cast<SystemException*>(e);
      done.set_value({s, system != nullptr ? system->GetErrorCode() : 0});
   });
   EXPECT_EQ(std::make_pair(async.Get(), 111), done.get_future().get());
}

TEST_F(TcpSocketTest, EndpointsAreTriedInTurnUntilOneConnects) {
   TcpPeer echo("echo");
   RefusingPort first;
   RefusingPort second;
   TrevaloTesting::LogCapture capture;
   Service::Logger* io = GetIoLog();
   uint32_t ioMask = io->GetLevelMask();
   io->SetLevelByName("trivia");
   Ref<TCPClientSocket> socket = NewClientSocket();
   Ref<ListResolver> resolver(new ListResolver(
       {Loopback(first.Port()), Loopback(second.Port()), Loopback(echo.Port())}));
   Generic(socket)->Connect(resolver.Get());
   io->SetLevelMask(ioMask);
   socket->Write("ping", 4);
   EXPECT_EQ("ping", ReadExactly(socket.Get(), 4));

   std::string records = capture.Records();
   EXPECT_EQ(2u, Count(records, "[warning] Failed to connect socket; <io_obj ")) << records;
   EXPECT_EQ(3u, Count(records, "] Opened; <io_obj ")) << records;
   // Each refused socket object is closed before the next is made.
   size_t refused = records.find("Failed to connect socket");
   size_t closed = records.find("] Close; <io_obj ", refused);
   size_t opened = records.find("] Opened;", refused);
   EXPECT_LT(closed, opened) << records;

   // Every endpoint refusing: the last refusal.
   Ref<TCPClientSocket> failing = NewClientSocket();
   Ref<ListResolver> refusingOnly(
       new ListResolver({Loopback(first.Port()), Loopback(second.Port())}));
   try {
      Generic(failing)->Connect(refusingOnly.Get());
      ADD_FAILURE();
   } catch (const SystemException& e) {
      EXPECT_EQ(111, e.GetErrorCode());
   }
}

// A resolution without endpoints, or a resolver that fails to hand one out,
// ends the connect with that failure instead of leaving it waiting or
// calling it a success.
TEST_F(TcpSocketTest, ConnectReportsEveryFailureOfItsSteps) {
   Ref<TCPClientSocket> empty = NewClientSocket();
   Ref<ListResolver> none(new ListResolver({}));
   try {
      Generic(empty)->Connect(none.Get());
      ADD_FAILURE();
   } catch (const InvalidArgumentException& e) {
      EXPECT_STREQ("Invalid argument : No endpoints found; <list resolver>", e.what());
   }

   Ref<TCPClientSocket> broken = NewClientSocket();
   Ref<ListResolver> failing(new ListResolver({Loopback(1)}));
   failing->failNext = true;
   std::atomic<int> calls{0};
   std::promise<int32_t> done;
   Generic(broken)->AsyncConnect(failing.Get(), [&](GenericClientSocket*, Exception* e) {
      auto* system = dynamic_cast<SystemException*>(e);
      if (calls++ == 0) {
         done.set_value(system != nullptr ? system->GetErrorCode() : 0);
      }
   });
   EXPECT_EQ(ENAMETOOLONG, done.get_future().get());
   EXPECT_EQ(1, calls.load());

   // A name that cannot be resolved.
   Ref<TCPClientSocket> unknown = NewClientSocket();
   EXPECT_THROW(unknown->Connect("no-such-host.invalid", 80), SystemException);
}

// A connect that ends after the socket was closed does not bring the stream
// back: its socket object is closed and the caller learns it was canceled.
TEST_F(TcpSocketTest, ConnectEndingAfterCloseIsCanceled) {
   TcpPeer echo("echo");
   Ref<TCPClientSocket> socket = NewClientSocket();
   Ref<ListResolver> resolver(new ListResolver({Loopback(echo.Port())}));
   resolver->manual = true;
   std::promise<std::string> done;
   Generic(socket)->AsyncConnect(resolver.Get(), [&](GenericClientSocket*, Exception* e) {
      done.set_value(e != nullptr ? typeid(*e).name() : "");
   });
   socket->Close();
   resolver->EndResolution();
   EXPECT_EQ(typeid(CanceledException).name(), done.get_future().get());
   char buffer[4];
   EXPECT_THROW(socket->Read(buffer, sizeof buffer), NotInitializedException);
   EXPECT_THROW(socket->Connect("127.0.0.1", echo.Port()), InvalidStateException);
}

TEST_F(TcpSocketTest, SettingsOnlyBeforeTheConnect) {
   TcpPeer echo("echo");
   Ref<TCPClientSocket> socket = NewClientSocket();
   socket->SetSendBufferSize(0);
   socket->SetReceiveBufferSize(65536);
   try {
      socket->SetSendBufferSize(-1);
      ADD_FAILURE();
   } catch (const InvalidArgumentException& e) {
      EXPECT_STREQ("Invalid argument : Buffer size must be non-negative", e.what());
   }
   for (const char* address : {"localhost", "not an address"}) {
      try {
         socket->Bind(address, 0);
         ADD_FAILURE() << address;
      } catch (const InvalidArgumentException& e) {
         EXPECT_STREQ("Invalid argument", e.what());
      }
   }
   // Port numbers that do not fit are refused, not wrapped.
   EXPECT_THROW(socket->Bind("127.0.0.2", 65536 + 80), InvalidArgumentException);
   socket->Bind("127.0.0.2", -1);

   // The connect runs until the test ends its resolution.
   Ref<ListResolver> resolver(new ListResolver({Loopback(echo.Port())}));
   resolver->manual = true;
   std::promise<void> connected;
   Generic(socket)->AsyncConnect(resolver.Get(), [&](GenericClientSocket*, Exception* e) {
      EXPECT_EQ(nullptr, e);
      connected.set_value();
   });
   EXPECT_THROW(socket->AsyncConnect("127.0.0.1", echo.Port(), [](TCPClientSocket*, Exception*) {}),
                InProgressException);
   EXPECT_THROW(socket->SetReceiveBufferSize(1), InvalidStateException);
   EXPECT_THROW(socket->Bind("", 0), InvalidStateException);
   resolver->EndResolution();
   connected.get_future().get();
   EXPECT_THROW(socket->Connect("127.0.0.1", echo.Port()), InvalidStateException);
   // Bound to the second loopback address, at a port of the system's choice.
   EXPECT_TRUE(echo.WaitFor("PEER 127.0.0.2:")) << echo.Output();
}

// The socket object's text holds the two ends as the peer sees them.
TEST_F(TcpSocketTest, TextShowsTheEndsThePeerSees) {
   TcpPeer echo("echo");
   Ref<TCPClientSocket> socket = ConnectedSocket(echo.Port());
   ASSERT_TRUE(echo.WaitFor("LOCAL 127.0.0.1:" + std::to_string(echo.Port()) + "\n"));
   std::smatch seen;
   const std::string& output = echo.Output();
   ASSERT_TRUE(std::regex_search(output, seen,
                                 std::regex("PEER 127\\.0\\.0\\.1:(\\d+) LOCAL 127\\.0\\.0\\.1:(\\d+)")))
       << output;
   std::regex expected("<io_obj p:0x[0-9a-f]{16}, h:\\d+, <TCP '127\\.0\\.0\\.1:" +
                       seen[1].str() + "'>, <TCP '127\\.0\\.0\\.1:" + seen[2].str() + "'>>");
   EXPECT_TRUE(std::regex_match(socket->ToString(), expected)) << socket->ToString();

   Ref<BindingInfo> local;
   Ref<BindingInfo> remote;
   socket->GetBindingInfo(typeid(TCPBindingInfo), local, remote);
   EXPECT_EQ(std::stoi(seen[1].str()), dynamic_cast<TCPBindingInfo*>(local.Get())->GetPort());
   EXPECT_EQ("127.0.0.1", dynamic_cast<TCPBindingInfo*>(remote.Get())->GetHost());
   EXPECT_EQ("(null)", NewClientSocket()->ToString());
}

TEST_F(TcpSocketTest, ServerAcceptsAndHandsOutStreams) {
   int port = TrevaloTesting::FreePort();
   Ref<TCPServerSocket> server = NewServerSocket();
   EXPECT_EQ("<server >", server->ToString());
   Ref<TCPBindingInfo> binding;
   server->GetBindingInfo(binding);
   EXPECT_TRUE(binding.IsNull());
   try {
      server->SetReceiveBufferSize(1024);
      ADD_FAILURE();
   } catch (const InvalidStateException& e) {
      EXPECT_STREQ("TCP server socket not bound", e.what());
   }
   try {
      server->AsyncAccept([](ServerSocket*, Exception*, Stream*) {});
      ADD_FAILURE();
   } catch (const NotInitializedException& e) {
      EXPECT_STREQ("TCP server socket not bound", e.what());
   }

   server->Listen("127.0.0.1", port);
   EXPECT_THROW(server->Listen("127.0.0.1", port), AlreadyInitializedException);
   server->SetReceiveBufferSize(65536);
   server->GetBindingInfo(binding);
   EXPECT_EQ(port, binding->GetPort());
   EXPECT_TRUE(std::regex_match(
       server->ToString(),
       std::regex("<server <acceptor p:0x[0-9a-f]{16}, h:\\d+, <TCP '127\\.0\\.0\\.1:" +
                  std::to_string(port) + "'>>, >")))
       << server->ToString();

   auto accepted = std::async(std::launch::async, [&] {
      Ref<Stream> stream;
      server->Accept(stream);
      return stream;
   });
   Ref<TCPClientSocket> client = ConnectedSocket(port);
   Ref<Stream> stream = accepted.get();
   // Every descriptor is close-on-exec: children never inherit them.
   for (Stream* end : {static_cast<Stream*>(client.Get()), stream.Get()}) {
      Ref<StreamIoObject> object;
      dynamic_cast<GenericStream*>(end)->GetStreamIoObject(object);
      EXPECT_EQ(FD_CLOEXEC, fcntl(object->GetNativeHandle(), F_GETFD) & FD_CLOEXEC);
   }
   client->Write("hello", 5);
   EXPECT_EQ("hello", ReadExactly(stream.Get(), 5));
   stream->Write("back", 4);
   EXPECT_EQ("back", ReadExactly(client.Get(), 4));

   try {
      server->AsyncAccept(ServerSocket::AcceptCompletion());
      ADD_FAILURE();
   } catch (const InvalidArgumentException& e) {
      EXPECT_STREQ("Invalid argument : Completion function is Null", e.what());
   }
}

TEST_F(TcpSocketTest, CloseCancelsThePendingAcceptOnce) {
   int port = TrevaloTesting::FreePort();
   Ref<TCPServerSocket> server = NewServerSocket();
   server->Listen("127.0.0.1", port);
   std::atomic<int> calls{0};
   std::promise<std::tuple<ServerSocket*, std::string, Stream*>> done;
   server->AsyncAccept([&](ServerSocket* s, Exception* e, Stream* stream) {
      if (calls++ == 0) {
         done.set_value({s, e != nullptr ? e->what() : "", stream});
      }
   });
   EXPECT_THROW(server->AsyncAccept([](ServerSocket*, Exception*, Stream*) {}),
                InProgressException);
   server->Close();
   auto [socket, message, stream] = done.get_future().get();
   EXPECT_EQ(server.Get(), socket);
   EXPECT_EQ("Operation was canceled", message);
   EXPECT_EQ(nullptr, stream);
   // The aborted accept itself reached no completion: a later accept gets
   // it, or the failure of accepting on the closed socket.
   std::promise<std::pair<bool, Stream*>> later;
   server->AsyncAccept([&](ServerSocket*, Exception* e, Stream* stream) {
      later.set_value({e != nullptr, stream});
   });
   EXPECT_TRUE(later.get_future().get().first);
   // Once that is out, every accept ends canceled.
   for (int i = 0; i < 2; ++i) {
      std::promise<std::string> canceled;
      server->AsyncAccept([&](ServerSocket*, Exception* e, Stream*) {
         canceled.set_value(dynamic_cast<CanceledException*>(e) != nullptr ? e->what() : "");
      });
      EXPECT_EQ("Operation was canceled", canceled.get_future().get());
   }
   EXPECT_EQ(1, calls.load());
   EXPECT_THROW(server->Listen("127.0.0.1", port), AlreadyInitializedException);
}

TEST_F(TcpSocketTest, PortInUseIsRefusedAndLeavesNothingOpen) {
   TrevaloTesting::LoopbackListener taken;
   Ref<TCPServerSocket> server = NewServerSocket();
   try {
      server->Listen("127.0.0.1", taken.Port());
      ADD_FAILURE();
   } catch (const ResourceInUseException& e) {
      std::regex text("<acceptor p:0x[0-9a-f]{16}, h:\\d+, <TCP '127\\.0\\.0\\.1:" +
                      std::to_string(taken.Port()) + "'>>");
      EXPECT_TRUE(std::regex_match(e.GetResource(), text)) << e.GetResource();
      EXPECT_EQ("Resource is already in use: " + e.GetResource(), e.what());
   }
   EXPECT_EQ("<server >", server->ToString());
   server->Listen("127.0.0.1", TrevaloTesting::FreePort());
}

// Listening on the wildcard addresses gives an IPv4 and an IPv6 acceptor;
// the IPv6 one names the socket; a connection that comes in while none is
// asked for waits for the next accept, and Close closes it.
TEST_F(TcpSocketTest, TwoAcceptorsShareTheAccepts) {
   if (!TrevaloTesting::HasIPv6Loopback()) {
      GTEST_SKIP() << "no ::1 on this host";
   }
   int port = TrevaloTesting::FreePort();
   Ref<TCPServerSocket> server = NewServerSocket();
   server->Listen("", port);
   Ref<TCPBindingInfo> binding;
   server->GetBindingInfo(binding);
   EXPECT_EQ("::", binding->GetHost());
   EXPECT_EQ(2u, Count(server->ToString(), "<acceptor ")) << server->ToString();
   EXPECT_EQ(">, >", server->ToString().substr(server->ToString().size() - 4));

   std::promise<Ref<Stream>> first;
   server->AsyncAccept([&](ServerSocket*, Exception*, Stream* stream) {
      first.set_value(Ref<Stream>(stream));
   });
   Ref<TCPClientSocket> v4 = ConnectedSocket(port);
   Ref<Stream> one = first.get_future().get();
   Ref<TCPClientSocket> v6 = NewClientSocket();
   v6->Connect("::1", port);
   v4->Write("4", 1);
   EXPECT_EQ("4", ReadExactly(one.Get(), 1));
   // Whichever acceptor holds the second connection, the next accept hands
   // it out.
   std::promise<Ref<Stream>> second;
   server->AsyncAccept([&](ServerSocket*, Exception*, Stream* stream) {
      second.set_value(Ref<Stream>(stream));
   });
   Ref<Stream> two = second.get_future().get();
   v6->Write("6", 1);
   EXPECT_EQ("6", ReadExactly(two.Get(), 1));

   // Queued, never handed out: closed by Close.
   // A connection nobody asked for ends with the server's Close: accepted
   // and queued it is closed, still in the listen queue it is reset.
   Ref<TCPClientSocket> late = ConnectedSocket(port);
   server->Close();
   char buffer[1];
   int32_t got = -1;
   try {
      got = late->Read(buffer, 1);
   } catch (const SystemException& e) {
      got = e.GetErrorCode() == ECONNRESET ? 0 : -1;
   }
   EXPECT_EQ(0, got);
}

}  // namespace
}  // namespace Fundix::System
