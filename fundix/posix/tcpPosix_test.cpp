// TCP of the POSIX family: the address and descriptor texts, the option
// setters, and the factory's TCP client and server sockets in a process
// whose application runs the POSIX pool ("useAsio" false), against python3
// peers and plain loopback sockets.
#include "fundix/posix/tcp.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "fundix/posix/posixPoolTesting.h"
#include "fundix/posix/tcpClientSocketPosix.h"
#include "fundix/posix/tcpLog.h"
#include "fundix/posix/tcpServerSocketPosix.h"
#include "fundix/system/systemException.h"
#include "fundix/system/systemFactory.h"
#include "testing/deathTest.h"
#include "testing/logCapture.h"
#include "testing/net/tcpPeers.h"

namespace Fundix::System {
namespace {

using TrevaloTesting::PosixAppPool;
using TrevaloTesting::WaitFor;

// Makes the "TCP" logger log everything, so its lines reach a capture.
void VerboseTCPLog() {
   // The level is set first because InitTCPLog keeps no logger that is quiet. The slot is then
   // emptied because InitTCPLog asserts that none is kept, and the pool's start may already have
   // filled it.
   Service::GetApp()->GetLogManager()->SetLogLevel("TCP", "trivia", true);
   ResetTCPLog();
   InitTCPLog();
}

// Builds a loopback or wildcard address without the resolver. The host must be a dotted number,
// since inet_pton looks up no names, and the port goes in as network byte order.
sockaddr_in Ipv4(const char* host, int port) {
   sockaddr_in address{};
   address.sin_family = AF_INET;
   address.sin_port = htons(static_cast<uint16_t>(port));
   inet_pton(AF_INET, host, &address.sin_addr);
   return address;
}

// The IPv6 counterpart of Ipv4; the flow information and scope stay zero, which is enough for
// "::1".
sockaddr_in6 Ipv6(const char* host, int port) {
   sockaddr_in6 address{};
   address.sin6_family = AF_INET6;
   address.sin6_port = htons(static_cast<uint16_t>(port));
   inet_pton(AF_INET6, host, &address.sin6_addr);
   return address;
}

// A numeric address list as getaddrinfo makes it, each entry freed on its
// own; lists of several lookups are chained.
addrinfo* Lookup(const char* host, int port) {
   addrinfo hints{};
   // One socket type gives one entry per address; without it getaddrinfo would also return
   // datagram and raw entries for the same host.
   hints.ai_socktype = SOCK_STREAM;
   // Accepts numeric hosts only, so building a list needs no name server.
   hints.ai_flags = AI_NUMERICHOST;
   addrinfo* result = nullptr;
   EXPECT_EQ(0, getaddrinfo(host, std::to_string(port).c_str(), &hints, &result));
   // The caller owns the list. In these tests Chain passes it on to an IpAddresses, which frees
   // it.
   return result;
}

// Joins the lists in the given order and gives the whole chain to one IpAddresses. The parts must
// not be empty, because front() is the new head, and none of them may be freed or chained again
// afterwards.
Ref<IpAddresses> Chain(std::vector<addrinfo*> parts) {
   // Written as i + 1 < size so that a single part makes no pass. With two parts, only i = 0 runs
   // and links the end of part 0 to the head of part 1.
   for (size_t i = 0; i + 1 < parts.size(); i++) {
      addrinfo* last = parts[i];
      while (last->ai_next != nullptr) last = last->ai_next;
      last->ai_next = parts[i + 1];
   }
   return Ref<IpAddresses>(new IpAddresses(parts.front()));
}

// A client whose connect uses a fixed address list instead of a lookup.
class ListClient : public TCPClientSocketPosix {
public:
   // The list serves one connect only, because each attempt moves its next pointer on and nothing
   // moves it back.
   explicit ListClient(Ref<IpAddresses> list) : _list(std::move(list)) {}

protected:
   // Ignores host and port, which is why the tests pass "ignored" and 0. The client gets the very
   // same list object, not a copy.
   void ResolveAddresses(const std::string&, int, Ref<IpAddresses>& out) override { out = _list; }

private:
   Ref<IpAddresses> _list;
};

// What one connect or accept completion reported.
struct Outcome {
   // Atomic because completions run on a pool thread while the test thread polls it through Done.
   std::atomic<int> calls{0};
   std::string error;
   // Stays 0 when the failure is not a SystemException, so a cancellation is told apart by the
   // flag below.
   int code = 0;
   bool canceled = false;
   Ref<Stream> stream;

   // Called from completions and also directly by tests that run a blocking call on a pool thread.
   // A null exception means success and leaves the error fields at their initial values.
   void Record(Exception* e, Stream* s) {
      if (e != nullptr) {
         error = e->what();
         if (auto* system = dynamic_cast<SystemException*>(e)) code = system->GetErrorCode();
         canceled = dynamic_cast<CanceledException*>(e) != nullptr;
      }
      stream = s;
      // Counted last: once Done sees the new count, the fields written above are visible to the
      // test thread. Moving it up would let a test read them half filled.
      calls++;
   }
   TCPClientSocket::ConnectCompletion OnConnect() {
      // Captures this, so the Outcome must outlive the completion. The tests wait for Done before
      // they let it go out of scope.
      return [this](TCPClientSocket*, Exception* e) { Record(e, nullptr); };
   }
   ServerSocket::AcceptCompletion OnAccept() {
      return [this](ServerSocket*, Exception* e, Stream* s) { Record(e, s); };
   }
   bool Done() const { return calls.load() > 0; }
};

// Gives the POSIX class only in a process where PosixAppPool has run first; the echo test checks
// this with a dynamic_cast.
Ref<TCPClientSocket> NewClient() {
   Ref<TCPClientSocket> client;
   GetSystemFactory()->CreateTCPClientSocket(client);
   return client;
}

Ref<TCPServerSocket> NewServer() {
   Ref<TCPServerSocket> server;
   GetSystemFactory()->CreateTCPServerSocket(server);
   return server;
}

// Finds the port the kernel chose after a Listen on port 0. Call it while no accept is pending,
// because GetBindingInfo throws NotInitializedException during one.
int ServerPort(TCPServerSocket* server) {
   Ref<TCPBindingInfo> local;
   server->GetBindingInfo(local);
   return local->GetPort();
}

// Writes the text and reads until as many bytes have come back. TCP keeps no message borders, so
// the echo may arrive in several pieces and one Read is not enough.
void ExpectEcho(Stream* stream, const std::string& text) {
   stream->Write(text.data(), static_cast<int32_t>(text.size()));
   std::string got;
   char buffer[256];
   while (got.size() < text.size()) {
      int32_t n = stream->Read(buffer, sizeof buffer);
      // Zero means that the peer has ended the stream; without this check the loop would not end.
      // The assertion leaves only this helper, not the calling test.
      ASSERT_GT(n, 0);
      got.append(buffer, static_cast<size_t>(n));
   }
   EXPECT_EQ(text, got);
}

// A plain loopback client of the tests' servers.
int PlainConnect(const sockaddr* address, socklen_t length) {
   // Made with plain system calls, so a server test does not depend on the client class as well.
   // The caller closes the descriptor.
   int fd = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
   EXPECT_EQ(0, connect(fd, address, length)) << strerror(errno);
   return fd;
}

// A loopback port whose connects never finish: its backlog of one is
// filled by a connection nobody accepts, so further SYNs are dropped.
class BlackHole {
public:
   BlackHole() {
      _listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address = Ipv4("127.0.0.1", 0);
      socklen_t length = sizeof address;
      bind(_listener, reinterpret_cast<sockaddr*>(&address), length);
      // On Linux a backlog of 0 still leaves room for one finished connection, which is the place
      // that _filler takes.
      listen(_listener, 0);
      // Port 0 in the bind let the kernel choose, so the real port is read back here before anyone
      // can connect to it.
      getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length);
      _port = ntohs(address.sin_port);
      _filler = PlainConnect(reinterpret_cast<sockaddr*>(&address), length);
   }
   // Both descriptors stay open for the object's whole life; closing either one earlier could
   // change how the port answers new connects.
   ~BlackHole() {
      close(_filler);
      close(_listener);
   }
   int Port() const { return _port; }

private:
   int _listener;
   int _filler;
   int _port = 0;
};

// A free port on both loopback families (bound and let go).
int FreePort() {
   int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
   sockaddr_in address = Ipv4("0.0.0.0", 0);
   socklen_t length = sizeof address;
   bind(fd, reinterpret_cast<sockaddr*>(&address), length);
   // Replaces port 0 in the address by the one the kernel assigned. It has to happen before the
   // close, which gives up the binding.
   getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
   close(fd);
   return ntohs(address.sin_port);
}

// Addresses, descriptors and options.

TEST(TcpPosixTest, ResolverResultsBecomeErrnoCodes) {
   // Several resolver results share one code, so each gets its own row. EAI_SYSTEM has none,
   // because ResolverErrorCode does not accept it.
   const struct {
      int result;
      int code;
   } cases[] = {
      {EAI_BADFLAGS, EINVAL},       {EAI_ALLDONE, EINVAL},     {EAI_IDN_ENCODE, EINVAL},
      {EAI_NONAME, ENOENT},         {EAI_NODATA, ENOENT},      {EAI_ADDRFAMILY, ENOENT},
      {EAI_AGAIN, EAGAIN},          {EAI_FAIL, EIO},           {EAI_FAMILY, EAFNOSUPPORT},
      {EAI_SOCKTYPE, EOPNOTSUPP},   {EAI_SERVICE, EOPNOTSUPP}, {EAI_MEMORY, ENOMEM},
      {EAI_OVERFLOW, E2BIG},        {EAI_CANCELED, ECANCELED}, {EAI_INTR, EINTR},
   };
   for (const auto& c : cases) {
      // Prints the resolver result on a mismatch, since the codes alone would not tell which row
      // failed.
      EXPECT_EQ(c.code, ResolverErrorCode(c.result)) << c.result;
   }
}

TEST(TcpPosixTest, ResolvingAMissingNameGivesTheResolversCodeAndText) {
   Ref<IpAddresses> list;
   try {
      // The top-level name "invalid" is reserved and is not meant to resolve, so this fails with
      // or without a network.
      ResolveTCPAddress("no-such-host.invalid", 80, list);
      FAIL() << "resolved";
   } catch (const SystemException& e) {
      // Without a name server the lookup may only time out.
      EXPECT_TRUE(e.GetErrorCode() == ENOENT || e.GetErrorCode() == EAGAIN) << e.what();
      // Goes back from the code to a resolver result to get the expected text. ENOENT stands for
      // three results, of which a missing name gives EAI_NONAME.
      int rc = e.GetErrorCode() == ENOENT ? EAI_NONAME : EAI_AGAIN;
      EXPECT_STREQ(gai_strerror(rc), e.what());
   }
   // ResolveTCPAddress sets its output only after a success, so the reference is still null here
   // and can be used for the next call.
   EXPECT_TRUE(list.IsNull());
   // A numeric host needs no name server, so this half works on a machine without a network too.
   ResolveTCPAddress("127.0.0.1", 443, list);
   EXPECT_EQ("{127.0.0.1:443}", list->ToString());
}

TEST(TcpPosixTest, AddressListsAndSocketAddressesPrintNumerically) {
   // Mixes both families to show that only the IPv6 entry gets brackets and that the order of the
   // chain is kept.
   Ref<IpAddresses> list = Chain({Lookup("::1", 443), Lookup("127.0.0.1", 443)});
   EXPECT_EQ("{[::1]:443, 127.0.0.1:443}", list->ToString());

   // AF_UNIX, which is 1 on Linux, takes the default branch of DescribeSockAddr, where the family
   // is named instead of writing "host:port".
   sockaddr_un local{};
   local.sun_family = AF_UNIX;
   EXPECT_EQ("family=1, host=localhost, service=",
             DescribeSockAddr(reinterpret_cast<sockaddr*>(&local), sizeof local));

   sockaddr_in6 v6 = Ipv6("::1", 8080);
   sockaddr_in v4 = Ipv4("127.0.0.1", 8080);
   // Too short for its family.
   EXPECT_EQ("(resolution failed)", DescribeSockAddr(reinterpret_cast<sockaddr*>(&v4), 4));
   Ref<TCPBindingInfoImpl> six(new TCPBindingInfoImpl(reinterpret_cast<sockaddr*>(&v6), sizeof v6));
   Ref<TCPBindingInfoImpl> four(new TCPBindingInfoImpl(reinterpret_cast<sockaddr*>(&v4), sizeof v4));
   EXPECT_EQ("[::1]:8080", six->ToString());
   EXPECT_EQ("::1", six->GetHost());
   EXPECT_EQ("127.0.0.1:8080", four->ToString());
   EXPECT_EQ(8080, four->GetPort());
   // A failed conversion does not throw from the constructor; it gives an empty host and port 0.
   Ref<TCPBindingInfoImpl> none(new TCPBindingInfoImpl(reinterpret_cast<sockaddr*>(&v4), 4));
   EXPECT_EQ("", none->GetHost());
   EXPECT_EQ(0, none->GetPort());
}

TEST(TcpPosixTest, DescriptorTexts) {
   // The descriptor's text for "none" is "TCP(null)", while the stream's text further down is
   // "TCP(<null>)"; both are fixed by this test.
   EXPECT_EQ("TCP(null)", DescribeTCPSocket(-1));
   int file = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
   EXPECT_EQ("TCP(descriptor is not open or not a socket)", DescribeTCPSocket(file));
   close(file);
   EXPECT_EQ("TCP(Unknown Address Family)", DescribeTCPSocket(file));

   // Has to stay in scope until the end, because the stream below is connected to it and its port
   // is compared with the peer's.
   TrevaloTesting::LoopbackListener listener;
   sockaddr_in address = Ipv4("127.0.0.1", listener.Port());
   int fd = PlainConnect(reinterpret_cast<sockaddr*>(&address), sizeof address);
   // The kernel picks the client's own port, so the pattern accepts any digits there but wants the
   // exact descriptor number.
   EXPECT_TRUE(std::regex_match(DescribeTCPSocket(fd),
                                std::regex("TCP\\(fd=" + std::to_string(fd) +
                                           " name=127\\.0\\.0\\.1:[0-9]+\\)")))
      << DescribeTCPSocket(fd);

   // The stream's own text and binding information.
   Ref<TCPStreamPosixT<GenericStreamPosix>> stream(new TCPStreamPosixT<GenericStreamPosix>());
   // Without a descriptor the text has a fixed form, while asking for the binding information
   // throws.
   EXPECT_EQ("TCP(<null>)", stream->ToString());
   Ref<BindingInfo> localEnd;
   Ref<BindingInfo> peerEnd;
   EXPECT_THROW(stream->GetBindingInfo(typeid(TCPBindingInfo), localEnd, peerEnd),
                NotInitializedException);
   // The stream has the descriptor from here on, so the test does not close fd itself.
   stream->AttachFd(fd);
   stream->GetBindingInfo(typeid(TCPBindingInfo), localEnd, peerEnd);
   // The peer's end is the listener's address, which is known exactly, unlike the local port.
   EXPECT_EQ(Format1("127.0.0.1:%1", listener.Port()), peerEnd->ToString());
   EXPECT_EQ("TCP(local=" + localEnd->ToString() + ", peer=" + peerEnd->ToString() + ")",
             stream->ToString());
   // Another kind goes to the stream base, which knows none here.
   stream->GetBindingInfo(typeid(AnonPipeBindingInfo), localEnd, peerEnd);
   // Both references held real ends from the call before, so this also shows that the outputs are
   // cleared and not just left alone.
   EXPECT_TRUE(localEnd.IsNull());
   EXPECT_TRUE(peerEnd.IsNull());

   // A UNIX-domain descriptor has no TCP ends; an unconnected one fails.
   TrevaloTesting::SocketPair pair;
   Ref<TCPStreamPosixT<GenericStreamPosix>> local(new TCPStreamPosixT<GenericStreamPosix>());
   local->AttachFd(pair.fds[0]);
   // Takes the descriptor out of the pair, since the stream now has it and it must not be closed
   // twice.
   pair.fds[0] = -1;
   // Both address calls succeed on a connected pair; it is the family check in GetTCPBindingInfos
   // that makes the ends null.
   EXPECT_EQ("TCP(local=(null), peer=(null))", local->ToString());
   Ref<TCPStreamPosixT<GenericStreamPosix>> loose(new TCPStreamPosixT<GenericStreamPosix>());
   // An unconnected socket has a local address but no peer, so getpeername fails with ENOTCONN and
   // DescribeTCPStream turns the exception into text.
   loose->AttachFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
   EXPECT_EQ("TCP(error:" + ErrorText(ENOTCONN) + ")", loose->ToString());
}

TEST(TcpPosixTest, OptionSettersAndTheBufferSizeWarning) {
   // The pool and the logger slot belong to the whole process, so the test gets a process of its
   // own and leaves nothing behind for others.
   TrevaloTesting::InFreshProcess([&] {
      PosixAppPool();
      // Comes after the pool, whose start makes the logger that is replaced here, and before the
      // capture that reads its lines.
      VerboseTCPLog();
      TrevaloTesting::LogCapture capture("trivia");
      int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // A host without IPv6 gives no descriptor; the IPv6 part is then left out and the rest still
      // runs.
      if (fd != -1) {
         SetIPv6Only(fd);
         int value = 0;
         socklen_t length = sizeof value;
         getsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &value, &length);
         EXPECT_EQ(1, value);
         close(fd);
      }
      fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      SetTcpNoDelay(fd);
      SetReuseAddress(fd);
      // Only the absence of an exception is checked, because Linux reports a different size from
      // the one asked for.
      SetSocketBufferSize(fd, SO_RCVBUF, 65536);
      close(fd);
      EXPECT_TRUE(IsIPv4Supported());
      // IsAddressFamilySupported answers only for the two IP families. AF_UNIX is false without a
      // probe, though the kernel has it.
      EXPECT_FALSE(IsAddressFamilySupported(AF_UNIX));

      int ends[2];
      // A pipe end is a valid descriptor but not a socket, which makes setsockopt fail with
      // ENOTSOCK in a predictable way.
      ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
      try {
         SetSocketBufferSize(ends[0], SO_SNDBUF, 4096);
         FAIL() << "set";
      } catch (const SystemException& e) {
         EXPECT_EQ(ENOTSOCK, e.GetErrorCode());
      }
      // This setter goes through SetOption, which throws without logging; only the buffer size
      // writes a warning first.
      EXPECT_THROW(SetTcpNoDelay(ends[0]), SystemException);
      // Log lines reach the writers on their own time.
      std::string expected =
         Format2("Failed to set socket buffer size: sock=%1  bufOpt=SO_SNDBUF   size=4096  error=%2",
                 ends[0], ErrorText(ENOTSOCK));
      // Searches all the captured text, because other trace lines may stand before or after the
      // warning.
      EXPECT_TRUE(WaitFor([&] { return capture.Records().find(expected) != std::string::npos; }))
         << capture.Records();
      close(ends[0]);
      close(ends[1]);
   });
}

// The factory's sockets with "useAsio" false.

TEST(TcpPosixSocketTest, EchoWithSynchronousAndAsynchronousConnectAndAccept) {
   TrevaloTesting::InFreshProcess([&] {
      PosixAppPool();
      TrevaloTesting::TcpPeer echo("echo");
      ASSERT_NE(0, echo.Port());

      Ref<TCPClientSocket> client = NewClient();
      // Makes sure that the factory chose the POSIX class; otherwise the rest could pass without
      // running the code under test.
      ASSERT_NE(nullptr, dynamic_cast<TCPClientSocketPosix*>(client.Get()));
      client->Connect("127.0.0.1", echo.Port());
      ExpectEcho(client.Get(), "over a synchronous connect");
      EXPECT_NE(std::string::npos, client->ToString().find("state=CONNECTED"));
      // The echo peer serves one connection at a time, so the first must end before the second
      // client can be answered.
      client->Close();

      // Declared before the client that reports to it, so it is destroyed after that client.
      Outcome connected;
      Ref<TCPClientSocket> second = NewClient();
      second->AsyncConnect("127.0.0.1", echo.Port(), connected.OnConnect());
      ASSERT_TRUE(WaitFor([&] { return connected.Done(); }));
      EXPECT_EQ("", connected.error);
      // An echo proves that the connected descriptor was really attached to the stream, which the
      // empty error alone would not.
      ExpectEcho(second.Get(), "over an asynchronous connect");
      Ref<BindingInfo> local;
      Ref<BindingInfo> peer;
      second->GetBindingInfo(typeid(TCPBindingInfo), local, peer);
      EXPECT_EQ(Format1("127.0.0.1:%1", echo.Port()), peer->ToString());

      // Our own server: one synchronous and one asynchronous accept, each
      // handing out a TCP stream of the POSIX family.
      Ref<TCPServerSocket> server = NewServer();
      ASSERT_NE(nullptr, dynamic_cast<TCPServerSocketPosix*>(server.Get()));
      // Port 0 lets the kernel choose a free port, so that tests running side by side do not
      // collide.
      server->Listen("127.0.0.1", 0);
      int port = ServerPort(server.Get());
      sockaddr_in address = Ipv4("127.0.0.1", port);
      // The kernel finishes this connect from the listen queue before Accept is called, so one
      // thread can play both sides.
      int plain = PlainConnect(reinterpret_cast<sockaddr*>(&address), sizeof address);
      Ref<Stream> accepted;
      server->Accept(accepted);
      ASSERT_FALSE(accepted.IsNull());
      EXPECT_EQ(5, write(plain, "hello", 5));
      // Zero-filled with 8 bytes: after 5 bytes of "hello" the rest is still zero, and the buffer
      // can be compared as a string.
      char buffer[8] = {};
      EXPECT_EQ(5, accepted->Read(buffer, sizeof buffer));
      EXPECT_STREQ("hello", buffer);
      EXPECT_NE(std::string::npos, accepted->ToString().find("TCP(local=127.0.0.1:"));

      Outcome acceptedAsync;
      // Started before the client connects, so the accept really has to wait for a connection and
      // completes on another thread.
      server->AsyncAccept(acceptedAsync.OnAccept());
      Ref<TCPClientSocket> third = NewClient();
      third->Connect("127.0.0.1", port);
      ASSERT_TRUE(WaitFor([&] { return acceptedAsync.Done(); }));
      ASSERT_FALSE(acceptedAsync.stream.IsNull());
      third->Write("ping", 4);
      // Only the count is checked. The buffer still holds the "o" of the earlier "hello" after
      // these 4 bytes, so comparing strings would fail.
      EXPECT_EQ(4, acceptedAsync.stream->Read(buffer, sizeof buffer));
      // The accepted descriptor keeps the mode accept gave it: blocking.
      auto* posix = dynamic_cast<GenericStreamPosix*>(acceptedAsync.stream.Get());
      ASSERT_NE(nullptr, posix);
      // F_GETFD reads the close-on-exec flag, which keeps the accepted connection out of child
      // processes.
      EXPECT_TRUE(fcntl(posix->GetFd(), F_GETFD) & FD_CLOEXEC);
      close(plain);
      server->Close();
   });
}

TEST(TcpPosixSocketTest, AnEmptyHostListensOnBothFamilies) {
   TrevaloTesting::InFreshProcess([&] {
      PosixAppPool();
      // A kernel that supports IPv6 may still have no "::1" address, and both are needed here.
      if (!IsIPv6Supported() || !TrevaloTesting::HasIPv6Loopback()) {
         GTEST_SKIP() << "no IPv6 here";
      }
      Ref<TCPServerSocket> server = NewServer();
      // A known port instead of 0, because the same number is expected on both sockets and goes
      // into the pattern below.
      int port = FreePort();
      // Both sockets bind the one port, which the IPv6 socket can only do when
      // it is IPv6-only.
      server->Listen("", port);
      std::smatch match;
      // Kept in a variable because match refers to its characters; a temporary string would leave
      // match[2] dangling.
      std::string text = server->ToString();
      // The three colons are the address "::" followed by the separator. The groups catch the two
      // descriptors, IPv4 first.
      ASSERT_TRUE(std::regex_match(
         text, match,
         std::regex("TCPServerSocket\\(LISTENING, ipv4=TCP\\(fd=([0-9]+) name=0\\.0\\.0\\.0:" +
                    std::to_string(port) + "\\), ipv6=TCP\\(fd=([0-9]+) name=:::" +
                    std::to_string(port) + "\\)\\)")))
         << text;
      int value = 0;
      socklen_t length = sizeof value;
      // Asks the kernel about the server's own IPv6 socket, whose number is taken from the text as
      // the second group.
      getsockopt(std::stoi(match[2]), IPPROTO_IPV6, IPV6_V6ONLY, &value, &length);
      EXPECT_EQ(1, value);

      // A connection on each family; the second waits in the queue while no
      // accept is pending and the next Accept takes it without waiting.
      sockaddr_in v4 = Ipv4("127.0.0.1", port);
      sockaddr_in6 v6 = Ipv6("::1", port);
      // Both connects finish in the kernel's queues although nothing has been accepted yet.
      int first = PlainConnect(reinterpret_cast<sockaddr*>(&v4), sizeof v4);
      int second = PlainConnect(reinterpret_cast<sockaddr*>(&v6), sizeof v6);
      Ref<Stream> a;
      Ref<Stream> b;
      server->Accept(a);
      server->Accept(b);
      Ref<BindingInfo> local;
      Ref<BindingInfo> peer;
      std::string peers;
      // The order in which the two accepts hand out the families is not fixed, so the local ends
      // are collected and searched.
      for (Stream* s : {a.Get(), b.Get()}) {
         s->GetBindingInfo(typeid(TCPBindingInfo), local, peer);
         peers += local->ToString() + " ";
      }
      EXPECT_NE(std::string::npos, peers.find(Format1("127.0.0.1:%1", port))) << peers;
      EXPECT_NE(std::string::npos, peers.find(Format1("[::1]:%1", port))) << peers;
      close(first);
      close(second);
   });
}

TEST(TcpPosixSocketTest, LocalhostListensOnLoopbackAndOtherNamesAreNotLookedUp) {
   TrevaloTesting::InFreshProcess([&] {
      PosixAppPool();
      Ref<TCPServerSocket> server = NewServer();
      // The odd capitals show that "localhost" is matched without regard to case.
      server->Listen("LocalHost", 0);
      std::string text = server->ToString();
      EXPECT_NE(std::string::npos, text.find("name=127.0.0.1:")) << text;
      // The wildcard address here would open the server to other hosts, which a loopback name must
      // not do.
      EXPECT_EQ(std::string::npos, text.find("0.0.0.0")) << text;
      // A listening server cannot be given a second address; the call is refused and does not
      // replace the first.
      EXPECT_THROW(server->Listen("127.0.0.1", 0), AlreadyInitializedException);

      Ref<TCPServerSocket> named = NewServer();
      try {
         // A server takes only numeric addresses and the names with a meaning of their own.
         // Another name is refused at once with the resolver's EAI_NONAME.
         named->Listen("myhost.invalid", 8080);
         FAIL() << "listened";
      } catch (const InvalidArgumentException& e) {
         EXPECT_EQ(Format2("Invalid argument : No IP addresses found for addr='myhost.invalid', "
                           "port=8080 : (%1) '%2'",
                           EAI_NONAME, gai_strerror(EAI_NONAME)),
                   e.what());
      }
      // The failed Listen left the server without a socket, so Accept refuses at once instead of
      // blocking.
      EXPECT_THROW(
         {
            Ref<Stream> none;
            named->Accept(none);
         },
         NotInitializedException);
      EXPECT_THROW(named->SetReceiveBufferSize(4096), NotInitializedException);
      // Closing changes the answer of the buffer setter from "not initialized" to "invalid state",
      // while Listen still throws AlreadyInitializedException.
      named->Close();
      EXPECT_THROW(named->SetReceiveBufferSize(4096), InvalidStateException);
      EXPECT_THROW(named->Listen("127.0.0.1", 0), AlreadyInitializedException);
   });
}

TEST(TcpPosixSocketTest, APortInUseLeavesNoDescriptorAndTheServerUsable) {
   TrevaloTesting::InFreshProcess([&] {
      PosixAppPool();
      TrevaloTesting::LoopbackListener holder;
      Ref<TCPServerSocket> server = NewServer();
      // Counted after the holder and the server exist, so a difference later can come only from
      // the failed Listen.
      int before = TrevaloTesting::OpenSockets();
      try {
         server->Listen("127.0.0.1", holder.Port());
         FAIL() << "listened";
      } catch (const ResourceInUseException& e) {
         EXPECT_EQ(Format1("Resource is already in use: 127.0.0.1:%1", holder.Port()), e.what());
      }
      // The socket that could not be bound has been closed on the way out.
      EXPECT_EQ(before, TrevaloTesting::OpenSockets());
      EXPECT_NE(std::string::npos, server->ToString().find("TCPServerSocket(NEW"));
      // The state is NEW again after the failure, so the same object can listen on another port.
      server->Listen("127.0.0.1", 0);
      // Works now because the server has a socket; before a Listen the same call throws
      // NotInitializedException.
      server->SetReceiveBufferSize(65536);
      EXPECT_NE(0, ServerPort(server.Get()));
   });
}

TEST(TcpPosixSocketTest, AFailedAddressGivesWayToTheNextOne) {
   TrevaloTesting::InFreshProcess([&] {
      PosixAppPool();
      // The attempts are later checked by their "connect(...)" trace, which needs the logger at
      // this level.
      VerboseTCPLog();
      TrevaloTesting::TcpPeer echo("echo");
      TrevaloTesting::RefusingPort refusing;
      ASSERT_NE(0, echo.Port());

      // Refused asynchronously, then connected: synchronous and asynchronous.
      Ref<TCPClientSocketPosix> sync(
         new ListClient(Chain({Lookup("127.0.0.1", refusing.Port()), Lookup("127.0.0.1", echo.Port())})));
      // The arguments are not used; the first address refuses and the second belongs to the echo
      // peer.
      sync->Connect("ignored", 0);
      // Only the second address has anyone to echo, so this proves which one was used.
      ExpectEcho(sync.Get(), "second address");
      sync->Close();  // the peer serves one connection at a time

      Outcome outcome;
      // Gets a list of its own, because the first client has moved the next pointer of its list
      // past both entries.
      Ref<TCPClientSocketPosix> async(
         new ListClient(Chain({Lookup("127.0.0.1", refusing.Port()), Lookup("127.0.0.1", echo.Port())})));
      async->AsyncConnect("ignored", 0, outcome.OnConnect());
      ASSERT_TRUE(WaitFor([&] { return outcome.Done(); }));
      EXPECT_EQ("", outcome.error);
      ExpectEcho(async.Get(), "second address again");
      async->Close();

      // An entry of a family the host cannot use is skipped.
      addrinfo* unusable = Lookup("127.0.0.1", refusing.Port());
      // On Linux socket() refuses AF_UNSPEC with EAFNOSUPPORT, the one error that makes
      // StartConnect pass to the next entry at once. The address itself stays intact.
      unusable->ai_family = AF_UNSPEC;
      Ref<TCPClientSocketPosix> skipping(
         new ListClient(Chain({unusable, Lookup("127.0.0.1", echo.Port())})));
      // Needs only one connect attempt, since the first entry never gets as far as a socket.
      skipping->Connect("ignored", 0);
      ExpectEcho(skipping.Get(), "skipped");

      // Both refusing: the refusal of the second, after an attempt on each.
      TrevaloTesting::RefusingPort other;
      TrevaloTesting::LogCapture capture("trivia");
      Ref<TCPClientSocketPosix> failing(
         new ListClient(Chain({Lookup("127.0.0.1", refusing.Port()), Lookup("127.0.0.1", other.Port())})));
      try {
         failing->Connect("ignored", 0);
         FAIL() << "connected";
      } catch (const SystemException& e) {
         // The code is that of the last attempt. The first one also refused, so the trace below
         // has to show that both were made.
         EXPECT_EQ(ECONNREFUSED, e.GetErrorCode());
      }
      // Matches the end of the line "connect(fd, address)", so the test need not know the
      // descriptor's number.
      std::string second = Format1(", 127.0.0.1:%1)", other.Port());
      EXPECT_TRUE(WaitFor([&] { return capture.Records().find(second) != std::string::npos; }))
         << capture.Records();
      // Needs no wait, because the line for the first address was logged before the one just
      // found.
      EXPECT_NE(std::string::npos,
                capture.Records().find(Format1(", 127.0.0.1:%1)", refusing.Port())));
      // A connect that was started and failed uses the socket up, unlike the case below in which
      // nothing was started.
      EXPECT_NE(std::string::npos, failing->ToString().find("state=CLOSED"));
      EXPECT_THROW(failing->Connect("ignored", 0), InvalidStateException);

      // Only unusable entries: nothing starts and the socket stays new.
      addrinfo* alone = Lookup("127.0.0.1", 7);
      // With its only entry unusable the loop in StartConnect runs out and throws. Port 7 is never
      // contacted.
      alone->ai_family = AF_UNSPEC;
      Ref<TCPClientSocketPosix> none(new ListClient(Chain({alone})));
      try {
         none->Connect("ignored", 0);
         FAIL() << "connected";
      } catch (const InvalidArgumentException& e) {
         // The list is printed from its head, so the skipped entry appears although nothing is
         // left to try.
         EXPECT_STREQ(
            "Invalid argument : Could not use resolved addresses: {127.0.0.1:7}", e.what());
      }
      EXPECT_NE(std::string::npos, none->ToString().find("state=NEW"));
   });
}

TEST(TcpPosixSocketTest, StateMachineTextsAndRefusals) {
   TrevaloTesting::InFreshProcess([&] {
      PosixAppPool();
      Ref<TCPClientSocket> client = NewClient();
      // Two texts joined by a blank: the state machine's, with "TCP(null)" for the connect socket,
      // and the stream's, with "TCP(<null>)".
      EXPECT_TRUE(std::regex_match(
         client->ToString(),
         std::regex("TCPClientSocket\\(this=[0-9a-f]+, state=NEW, _connectSocket=TCP\\(null\\), "
                    "error=\\(null\\)\\) TCP\\(<null>\\)")))
         << client->ToString();
      EXPECT_STREQ("SYNC_ERROR", TCPClientSocketMixin::StateName(TCPClientSocketMixin::STATE_SYNC_ERROR));

      // Zero is the smallest size accepted and goes through without an exception; -1 below is the
      // first one refused.
      client->SetSendBufferSize(0);
      try {
         client->SetReceiveBufferSize(-1);
         FAIL() << "set";
      } catch (const InvalidArgumentException& e) {
         EXPECT_STREQ("Invalid argument : Buffer size must be non-negative", e.what());
      }
      try {
         // This transport has no local binding, so even a valid address is refused.
         client->Bind("127.0.0.1", 0);
         FAIL() << "bound";
      } catch (const NotSupportedException& e) {
         EXPECT_STREQ("Not Supported", e.what());
      }
      // None of the three calls above moved the state, so the socket can still be connected.
      EXPECT_NE(std::string::npos, client->ToString().find("state=NEW"));

      // A synchronous resolution failure changes nothing.
      EXPECT_THROW(client->Connect("no-such-host.invalid", 80), SystemException);
      EXPECT_NE(std::string::npos, client->ToString().find("state=NEW"));
      TrevaloTesting::TcpPeer echo("echo");
      // Uses the same client again, which works because a failed resolution in a synchronous
      // connect leaves it NEW.
      client->Connect("127.0.0.1", echo.Port());
      try {
         client->Connect("127.0.0.1", echo.Port());
         FAIL() << "connected twice";
      } catch (const InvalidStateException& e) {
         EXPECT_STREQ("The socket is already connected", e.what());
      }
      try {
         // Buffer sizes go to the kernel before connect, so a later change is refused instead of
         // being ignored.
         client->SetSendBufferSize(1024);
         FAIL() << "set";
      } catch (const InvalidStateException& e) {
         EXPECT_STREQ("Buffer size may be set only before socket is connected.", e.what());
      }
      client->Close();
      try {
         // A closed client stays closed; a new connection needs a new object.
         client->Connect("127.0.0.1", echo.Port());
         FAIL() << "reused";
      } catch (const InvalidStateException& e) {
         EXPECT_STREQ("Can't reuse a closed socket", e.what());
      }

      // An asynchronous resolution failure reaches the completion once.
      Outcome outcome;
      Ref<TCPClientSocket> async = NewClient();
      async->AsyncConnect("no-such-host.invalid", 80, outcome.OnConnect());
      // Refused by an exception, so its completion must not run as well; the count of 1 at the end
      // confirms it.
      EXPECT_THROW(async->AsyncConnect("127.0.0.1", 1, outcome.OnConnect()), InProgressException);
      ASSERT_TRUE(WaitFor([&] { return outcome.Done(); }));
      EXPECT_TRUE(outcome.code == ENOENT || outcome.code == EAGAIN) << outcome.error;
      // Differs from the synchronous case: here a failed resolution closes the socket.
      EXPECT_NE(std::string::npos, async->ToString().find("state=CLOSED"));
      EXPECT_EQ(1, outcome.calls.load());
   });
}

TEST(TcpPosixSocketTest, CloseEndsAPendingConnectOnce) {
   TrevaloTesting::InFreshProcess([&] {
      ThreadPoolPosix* pool = PosixAppPool();
      // Its connects neither succeed nor fail soon, which leaves time to close the client while
      // one is pending.
      BlackHole hole;

      // Asynchronous: closed during the resolution or the attempt.
      for (bool waitForAttempt : {false, true}) {
         Outcome outcome;
         Ref<TCPClientSocket> client = NewClient();
         // Taken inside the loop with the new client in place, so the two sockets of the hole are
         // already included.
         int before = TrevaloTesting::OpenSockets();
         client->AsyncConnect("127.0.0.1", hole.Port(), outcome.OnConnect());
         // Waiting for this state makes sure that a connect is registered with the pool. Without
         // the wait, the close may come while the address is still being resolved.
         if (waitForAttempt) {
            ASSERT_TRUE(WaitFor([&] {
               return client->ToString().find("state=ASYNC_CONNECT") != std::string::npos;
            }));
         }
         client->Close();
         ASSERT_TRUE(WaitFor([&] { return outcome.Done(); }));
         EXPECT_TRUE(outcome.canceled) << outcome.error;
         EXPECT_NE(std::string::npos, client->ToString().find("state=CLOSED"));
         // Compared only after the completion, when the descriptor of the attempt must be gone.
         EXPECT_EQ(before, TrevaloTesting::OpenSockets());
         EXPECT_EQ(1, outcome.calls.load());
      }

      // A blocked Connect on a pool thread.
      Ref<TCPClientSocket> blocked = NewClient();
      Outcome outcome;
      // Connect blocks its thread, so it runs on the pool while the test thread closes the client.
      pool->QueueWork(Functor<void>([&] {
         try {
            blocked->Connect("127.0.0.1", hole.Port());
            outcome.Record(nullptr, nullptr);
         } catch (const Exception& e) {
            // Record takes a non-const pointer but only reads from it, so removing the const
            // changes nothing.
            outcome.Record(const_cast<Exception*>(&e), nullptr);
         }
      }));
      // The text "state=SYNC_CONNECT" does not match "state=ASYNC_CONNECT", so this waits for the
      // blocking form alone.
      ASSERT_TRUE(WaitFor(
         [&] { return blocked->ToString().find("state=SYNC_CONNECT") != std::string::npos; }));
      blocked->Close();
      ASSERT_TRUE(WaitFor([&] { return outcome.Done(); }));
      EXPECT_TRUE(outcome.canceled) << outcome.error;
      EXPECT_NE(std::string::npos, blocked->ToString().find("state=CLOSED"));
   });
}

// A client whose success signal is followed, before the blocked Connect
// wakes, by a Close: the close runs inside the signal, under the lock.
class CloseOnSignal : public TCPClientSocketPosix {
public:
   // Lets the real signal go out first and then closes, so the blocked Connect wakes to a closed
   // socket. Signals in other states pass through unchanged.
   void Signal() override {
      TCPClientSocketPosix::Signal();
      if (GetState() == STATE_SYNC_CONNECT) {
         // The same two steps as in Close, but without its Locker, because the lock is already
         // held here.
         CloseConnect();
         CloseLocked();
      }
   }
};

TEST(TcpPosixSocketTest, ACloseAfterTheSuccessSignalCancelsTheConnect) {
   TrevaloTesting::InFreshProcess([&] {
      PosixAppPool();
      TrevaloTesting::TcpPeer echo("echo");
      Ref<CloseOnSignal> client(new CloseOnSignal());
      int before = TrevaloTesting::OpenSockets();
      // The peer did accept the connection, yet the close wins: Connect reports a cancellation,
      // not success.
      EXPECT_THROW(client->Connect("127.0.0.1", echo.Port()), CanceledException);
      EXPECT_NE(std::string::npos, client->ToString().find("state=CLOSED"));
      // The stream must not be left with the connected descriptor once the close has won.
      EXPECT_EQ(-1, client->GetFd());
      EXPECT_EQ(before, TrevaloTesting::OpenSockets());
   });
}

TEST(TcpPosixSocketTest, CloseEndsAPendingAcceptOnce) {
   TrevaloTesting::InFreshProcess([&] {
      ThreadPoolPosix* pool = PosixAppPool();
      Ref<TCPServerSocket> server = NewServer();
      server->Listen("127.0.0.1", 0);

      Outcome async;
      server->AsyncAccept(async.OnAccept());
      // One accept at a time. The refused call leaves the first one pending and does not run the
      // completion it was given.
      EXPECT_THROW(server->AsyncAccept(async.OnAccept()), InProgressException);
      Ref<TCPBindingInfo> local;
      // The binding information is not available while an accept is pending, so a port has to be
      // asked for earlier.
      EXPECT_THROW(server->GetBindingInfo(local), NotInitializedException);
      server->Close();
      ASSERT_TRUE(WaitFor([&] { return async.Done(); }));
      EXPECT_TRUE(async.canceled) << async.error;
      // A cancelled accept hands out no stream.
      EXPECT_TRUE(async.stream.IsNull());
      EXPECT_NE(std::string::npos, server->ToString().find("TCPServerSocket(CLOSED"));
      EXPECT_THROW(server->AsyncAccept(async.OnAccept()), InvalidStateException);

      Ref<TCPServerSocket> blocking = NewServer();
      blocking->Listen("127.0.0.1", 0);
      Outcome sync;
      // Accept blocks until a client comes, and none does, so only the Close from the test thread
      // can end it.
      pool->QueueWork(Functor<void>([&] {
         try {
            Ref<Stream> stream;
            blocking->Accept(stream);
            // Record takes its own reference, so the stream outlives the local variable of this
            // block.
            sync.Record(nullptr, stream.Get());
         } catch (const Exception& e) {
            sync.Record(const_cast<Exception*>(&e), nullptr);
         }
      }));
      // The opening bracket matters: without it "ASYNC_ACCEPT" would match as well.
      ASSERT_TRUE(WaitFor(
         [&] { return blocking->ToString().find("(SYNC_ACCEPT") != std::string::npos; }));
      blocking->Close();
      ASSERT_TRUE(WaitFor([&] { return sync.Done(); }));
      EXPECT_TRUE(sync.canceled) << sync.error;
      EXPECT_NE(std::string::npos, blocking->ToString().find("TCPServerSocket(CLOSED"));
   });
}

TEST(TcpPosixSocketTest, AServerDroppedWhileListeningIgnoresLateReports) {
   TrevaloTesting::InFreshProcess([&] {
      PosixAppPool();
      Ref<TCPServerSocket> server = NewServer();
      server->Listen("127.0.0.1", 0);
      // Asked for before AsyncAccept, since GetBindingInfo refuses while an accept is pending.
      int port = ServerPort(server.Get());
      Outcome first;
      server->AsyncAccept(first.OnAccept());
      sockaddr_in address = Ipv4("127.0.0.1", port);
      int plain = PlainConnect(reinterpret_cast<sockaddr*>(&address), sizeof address);
      // The accept has to be over before the server is dropped, so that only the listening socket
      // remains registered.
      ASSERT_TRUE(WaitFor([&] { return first.Done(); }));
      EXPECT_EQ("", first.error);
      // Lets go of the accepted connection first, so that dropping the server is tested on its
      // own.
      first.stream.Reset();
      // Listening, no accept pending: the last reference goes, and the
      // destructor cancels what is still registered.
      server.Reset();
      // Closed after the server is gone, so the client's end outlives it.
      close(plain);
   });
}

}  // namespace
}  // namespace Fundix::System
