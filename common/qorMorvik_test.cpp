/*
 * Runs CreateServerSocket against real sockets and checks what ends up in out, what the log holds
 * and what remains at a path. The TCP cases pick a port, let the call listen on it, connect from a
 * second thread or an outside process, and accept on the test's own thread. The domain-socket
 * cases first put something at the path or leave it empty. The SSL contexts are shared by the
 * whole process, so the TLS case builds them and drops them again, and the last case counts on
 * finding none.
 */
#include "common/qorMorvik.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <string>

#include "common/qorStartup.h"
#include "fundix/asio/socketTesting.h"
#include "fundix/main/exception.h"
#include "fundix/posix/namedPipeTesting.h"
#include "fundix/ssl/context.h"
#include "testing/logCapture.h"
#include "testing/outsideCommand.h"
#include "testing/tempDir.h"
#include "testing/testApp.h"
#include "testing/tls/tlsPeers.h"

namespace {

using Fundix::Ref;
using TrevaloTesting::LogCapture;

class ServerSocketTest : public TrevaloTesting::PoolThreadTest {};

// Without TLS the listener is a plain TCP server on "localhost".
TEST_F(ServerSocketTest, PlainTcpListenerOnLocalhost) {
   const int port = TrevaloTesting::FreePort();
   Ref<Fundix::System::ServerSocket> server;
   // The TCP branch doesn't read the path, so any text will do here.
   QorMorvik::CreateServerSocket(false, static_cast<uint32_t>(port), "/unused", server);
   ASSERT_TRUE(server);
   // Without TLS the TCP socket itself is stored in out, so the cast finds it; a TLS listener is
   // the separate object made by the context.
   EXPECT_NE(nullptr, dynamic_cast<Fundix::System::TCPServerSocket*>(server.Get()));

   // The client gets a thread of its own because Accept is called on this one. The port is already
   // listening by now, so it doesn't matter whether the connect or the Accept comes first.
   std::future<int> client = std::async(std::launch::async, [port] {
      int fd = TrevaloTesting::ConnectLoopback(port);
      if (fd >= 0) {
         (void)!write(fd, "ping", 4);
      }
      // The descriptor goes back still open, so the connection lasts until the four bytes are
      // read; the test closes it afterwards.
      return fd;
   });
   Ref<Fundix::System::Stream> stream;
   server->Accept(stream);
   ASSERT_TRUE(stream);
   EXPECT_EQ("ping", TrevaloTesting::ReadExactly(stream.Get(), 4));
   const int fd = client.get();
   EXPECT_GE(fd, 0);
   close(fd);
   stream->Close();
   server->Close();
}

// Listen throws before out is assigned, so the caller's reference stays empty.
TEST_F(ServerSocketTest, PortInUseIsThePortInUseException) {
   TrevaloTesting::LoopbackListener taken;
   Ref<Fundix::System::ServerSocket> server;
   EXPECT_THROW(QorMorvik::CreateServerSocket(false, static_cast<uint32_t>(taken.Port()), "",
                                              server),
                Fundix::ResourceInUseException);
   EXPECT_FALSE(server);
}

// What is left at the domain socket's path: only this user's socket goes.
TEST_F(ServerSocketTest, OnlyAStaleSocketOfThisUserIsRemoved) {
   TrevaloTesting::TempDir dir;
   const std::string target = dir / "target";
   TrevaloTesting::WriteWholeFile(target, "keep");
   const std::string link = dir / "link";
   // RemoveStaleSocket looks with lstat, which reports the link itself and not its target. A link
   // is no socket, so neither the link nor what it leads to is unlinked.
   ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
   const std::string plain = dir / "plain";
   TrevaloTesting::WriteWholeFile(plain, "keep");
   for (const std::string& path : {link, plain}) {
      LogCapture log;
      Ref<Fundix::System::ServerSocket> server;
      // The port is compared before useSsl is read, so passing true asks for no SSL context here.
      EXPECT_THROW(QorMorvik::CreateServerSocket(true, QorMorvik::kDomainSocketPort, path, server),
                   Fundix::Exception)
          << path;
      // The warning is logged just before the unlink, so an empty log also shows that the removal
      // step was not reached.
      EXPECT_EQ("", log.Records()) << path;
      struct stat status;
      // With lstat the link itself has to be there still; stat would follow it and answer for the
      // target.
      EXPECT_EQ(0, lstat(path.c_str(), &status)) << path;
   }
   EXPECT_EQ("keep", TrevaloTesting::ReadWholeFile(target));
   EXPECT_EQ("keep", TrevaloTesting::ReadWholeFile(plain));

   // A socket this user left there goes, with its warning.
   const std::string stale = dir / "stale.sock";
   // Binding creates the socket file and closing the descriptor does not remove it. That leaves
   // the same thing behind as a listener that ended without cleaning up.
   const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
   ASSERT_GE(fd, 0);
   struct sockaddr_un address = {};
   address.sun_family = AF_UNIX;
   // The strict comparison keeps one byte for the terminating zero. The address was zeroed above,
   // so copying just the characters leaves the path terminated.
   ASSERT_LT(stale.size(), sizeof address.sun_path);
   std::memcpy(address.sun_path, stale.c_str(), stale.size());
   ASSERT_EQ(0, bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address));
   close(fd);
   LogCapture log;
   Ref<Fundix::System::ServerSocket> server;
   QorMorvik::CreateServerSocket(false, QorMorvik::kDomainSocketPort, stale, server);
   ASSERT_TRUE(server);
   EXPECT_EQ("[warning] [QorMorvik] Found previous domain socket " + stale + ". Removing...\n",
             log.Records());
   // The new listener took the path: a client reaches it.
   TrevaloTesting::UnixPeer client(stale, TrevaloTesting::kUnixClient);
   Ref<Fundix::System::Stream> stream;
   server->Accept(stream);
   ASSERT_TRUE(stream);
   EXPECT_EQ("hello", TrevaloTesting::ReadExactly(stream.Get(), 5));
   stream->Close();
   server->Close();
}

// Port -1 listens on the domain socket at the path, whatever useSsl says: a
// python3 AF_UNIX client's bytes arrive and the answer goes back; Close
// removes the socket file.
TEST_F(ServerSocketTest, DomainSocketListenerServesAUnixClient) {
   TrevaloTesting::TempDir dir;
   const std::string path = dir / "qor.sock";
   for (const bool useSsl : {false, true}) {
      LogCapture log;
      Ref<Fundix::System::ServerSocket> server;
      QorMorvik::CreateServerSocket(useSsl, QorMorvik::kDomainSocketPort, path, server);
      ASSERT_TRUE(server);
      EXPECT_NE(nullptr, dynamic_cast<Fundix::System::NamedPipeServer*>(server.Get()));
      EXPECT_TRUE(TrevaloTesting::IsSocketFile(path));
      EXPECT_EQ("", log.Records());

      TrevaloTesting::UnixPeer client(path, TrevaloTesting::kUnixClient);
      Ref<Fundix::System::Stream> stream;
      server->Accept(stream);
      ASSERT_TRUE(stream);
      EXPECT_EQ("hello", TrevaloTesting::ReadExactly(stream.Get(), 5));
      stream->Write("world", 5);
      EXPECT_EQ("world", client.Line());
      EXPECT_EQ(0, client.Finish());
      stream->Close();
      server->Close();
      EXPECT_FALSE(TrevaloTesting::IsSocketFile(path));
   }
}

// With the server's context the listener hands out connections after their
// handshake: openssl s_client sees the server's certificate and its text
// arrives decrypted.
TEST_F(ServerSocketTest, TlsListenerServesSClient) {
   Ref<Fundix::Service::Config::View> root = TrevaloTesting::TestAppRoot();
   TrevaloTesting::TempDir certs;
   // Qor_InitSSL is given a directory and no file names, so key and certificate have to lie there
   // as rui.key and rui.crt before it runs.
   std::filesystem::copy_file(TrevaloTesting::TlsCert("leaf.key"), certs / "rui.key");
   std::filesystem::copy_file(TrevaloTesting::TlsCert("cn.crt"), certs / "rui.crt");
   Qor_InitSSL(certs.Path());
   Qor_CreateSSLContexts();
   // Stops the test early: without a context the listener call below would throw
   // NotInitializedException.
   ASSERT_NE(nullptr, Qor_GetServerSSLContext());

   const int port = TrevaloTesting::FreePort();
   Ref<Fundix::System::ServerSocket> server;
   QorMorvik::CreateServerSocket(true, static_cast<uint32_t>(port), "", server);
   ASSERT_TRUE(server);
   // The client is a process of its own, so it can do its half of the handshake while this thread
   // is in Accept.
   TrevaloTesting::PeerProcess client(
       {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-showcerts"});
   Ref<Fundix::System::Stream> stream;
   server->Accept(stream);
   ASSERT_TRUE(stream);
   client.Write("ping\n");
   // Five bytes, since the newline is part of the text sent.
   EXPECT_EQ("ping\n", TrevaloTesting::ReadExactly(stream.Get(), 5));
   // s_client prints this line after the certificate details, so once it has appeared the subject
   // looked for next is already in the output. The code it reports is not checked.
   ASSERT_TRUE(client.WaitFor("Verify return code"));
   EXPECT_NE(std::string::npos, client.Output().find("CN = cn.trevalo.test")) << client.Output();
   stream->Close();
   server->Close();
   // The contexts are process-wide: without the key they are dropped again,
   // so later tests of the same process see none.
   std::filesystem::remove(certs / "rui.key");
   {
      // Takes in whatever the load without a key logs; the records are not compared.
      LogCapture dropped;
      Qor_CreateSSLContexts();
   }
   // The next test needs this state: with a context left over, its TLS listener would be made
   // instead of refused.
   EXPECT_EQ(nullptr, Qor_GetServerSSLContext());
   TrevaloTesting::RemoveTestAppKey("trace/stackTracer");
}

// Without the server's TLS context there is no listener, never a plain one.
TEST_F(ServerSocketTest, TlsWithoutTheServerContextListensNowhere) {
   const int port = TrevaloTesting::FreePort();
   Ref<Fundix::System::ServerSocket> server;
   // The context is looked up before the TCP socket is created, so the call ends without having
   // listened on the port.
   EXPECT_THROW(QorMorvik::CreateServerSocket(true, static_cast<uint32_t>(port), "", server),
                Fundix::NotInitializedException);
   EXPECT_FALSE(server);
   // A negative descriptor means that the connect failed, so not even a plain listener is on the
   // port.
   EXPECT_LT(TrevaloTesting::ConnectLoopback(port), 0);
}

}  // namespace
