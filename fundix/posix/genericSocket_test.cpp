// Streams and sockets of the POSIX family over UNIX-domain sockets, in a
// process whose application runs the POSIX pool ("useAsio" false), with
// socket pairs and python3 peers.
#include "fundix/posix/genericSocket.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fundix/posix/namedPipeTesting.h"
#include "fundix/posix/posixPoolTesting.h"
#include "fundix/posix/tcpLog.h"
#include "fundix/system/systemException.h"
#include "testing/deathTest.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"
#include "testing/testApp.h"

namespace Fundix::System {
namespace {

using TrevaloTesting::SocketPair;
using TrevaloTesting::WaitFor;

// Only the blocking read test uses the pointer, to see which events the poll container holds for a
// descriptor; the other tests call this and drop the result.
ThreadPoolPosix* AppPool() { return TrevaloTesting::PosixAppPool(); }

// A stream over one end of a pair, which it then owns.
Ref<GenericStreamPosix> StreamOver(SocketPair& pair, int end) {
   Ref<GenericStreamPosix> stream(new GenericStreamPosix());
   stream->AttachFd(pair.fds[end]);
   // The number now lives only in the stream, so the pair cannot close it a second time, when it
   // might already name another file. A test that needs the number later copies it before calling
   // StreamOver.
   pair.fds[end] = -1;
   return stream;
}

// Callers pass the size of the whole structure as the address length, so the bytes after the path
// are zeroed first. The path must fit in sun_path with its terminating null: snprintf cuts a
// longer one without an error.
sockaddr_un UnixAddress(const std::string& path) {
   sockaddr_un address{};
   address.sun_family = AF_UNIX;
   snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
   return address;
}

// The server of the tests: each connection becomes a plain stream.
class LocalServer : public GenericServerSocketPosix {
public:
   // Takes the lock that the base class expects its caller to hold. This overload hides the base's
   // Listen, hence the qualified call.
   void Listen(const std::string& path) {
      sockaddr_un address = UnixAddress(path);
      Locker lock(this);
      GenericServerSocketPosix::Listen(reinterpret_cast<sockaddr*>(&address), sizeof address);
   }

protected:
   // The new stream takes the descriptor out of handle. out is set last, so it keeps its old value
   // if attaching throws.
   void CreateStream(Socket& handle, Ref<Stream>& out) override {
      Ref<GenericStreamPosix> stream(new GenericStreamPosix());
      stream->AttachHandle(handle);
      out = stream;
   }
};

// What one completion reported.
struct Completion {
   // Record raises this last, and the tests wait for it first. The atomic increment therefore also
   // makes the plain fields error and code visible to the waiting thread.
   std::atomic<int> calls{0};
   // The initial -1 means that nothing was reported, which keeps it apart from a reported 0 (end
   // of the stream, a canceled read or a finished write).
   std::atomic<int32_t> bytes{-1};
   std::string error;  // type and text, set before calls counts up
   // 0 for success or a failure of another type, the error code for a SystemException, -1 for a
   // cancellation. The cancellation is tested last, so -1 wins if both casts match.
   int code = 0;

   // Copies what the tests compare out of the exception and does not keep the pointer, so e needs
   // to live only for the duration of the call.
   void Record(Exception* e, int32_t count) {
      if (e != nullptr) {
         error = e->what();
         if (auto* system = dynamic_cast<SystemException*>(e)) code = system->GetErrorCode();
         if (dynamic_cast<CanceledException*>(e) != nullptr) code = -1;
      }
      bytes = count;
      calls++;
   }
   // The functor captures this, so the Completion must outlive the operation. The tests therefore
   // wait for Done before leaving the scope, unless the operation was refused by a throw. A write
   // completion carries no count, so 0 is recorded.
   Stream::WriteCompletion OnWrite() {
      return Stream::WriteCompletion([this](Stream*, Exception* e) { Record(e, 0); });
   }
   Stream::ReadCompletion OnRead() {
      return Stream::ReadCompletion([this](Stream*, Exception* e, int32_t n) { Record(e, n); });
   }
   // True for a second completion as well; tests that insist on exactly one compare calls with 1
   // separately.
   bool Done() const { return calls.load() > 0; }
};

// Takes one connection and reads at most 1000 bytes at a time with a pause of 0.5 ms after each,
// so 100000 bytes need at least 100 rounds and 50 ms. The total is printed only once the other
// side has closed.
const char kSlowReader[] =
   "import os, socket, time\n"
   "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
   "s.bind(os.environ[\"PATH_\"]); s.listen(1)\n"
   "print(\"ready\", flush=True)\n"
   "c, _ = s.accept()\n"
   "c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)\n"
   "got = 0\n"
   "while True:\n"
   "    data = c.recv(1000)\n"
   "    if not data: break\n"
   "    got += len(data)\n"
   "    time.sleep(0.0005)\n"
   "print(got, flush=True)\n";

TEST(GenericStreamPosixTest, ALargeWriteIntoASmallSendBufferCompletesOnceWithEveryByte) {
   TrevaloTesting::InFreshProcess([&] {
      AppPool();
      TrevaloTesting::TempDir dir;
      std::string path = dir / "peer";
      TrevaloTesting::UnixPeer peer(path, kSlowReader);
      // The peer prints this after listen, so the path exists and the connect below finds a
      // listener.
      ASSERT_EQ("ready", peer.Line());
      Ref<GenericClientSocketPosix> client(new GenericClientSocketPosix());
      sockaddr_un address = UnixAddress(path);
      {
         Locker lock(client.Get());
         client->Connect(reinterpret_cast<sockaddr*>(&address), sizeof address);
      }
      // Linux doubles the value to 8192, still far below the 100000 bytes to send. The first
      // attempt cannot take them all, and the rest has to go out through the pool as the peer
      // drains the socket.
      int small = 4096;
      setsockopt(client->GetFd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
      EXPECT_EQ(FD_CLOEXEC, fcntl(client->GetFd(), F_GETFD) & FD_CLOEXEC);
      std::vector<char> data(100000, 'x');
      Completion done;
      client->AsyncWrite(data.data(), static_cast<int32_t>(data.size()), done.OnWrite());
      ASSERT_TRUE(WaitFor([&] { return done.Done(); }));
      EXPECT_EQ("", done.error);
      // The peer's loop ends only at the end of the stream, so its total comes after this Close.
      // Bytes still queued in the kernel are delivered before that end.
      client->Close();
      EXPECT_EQ("100000", peer.Line());
      EXPECT_EQ(0, peer.Finish());
      // Checked after the peer has read everything and exited, which leaves time for a wrong
      // second completion to show.
      EXPECT_EQ(1, done.calls.load());
   });
}

TEST(GenericStreamPosixTest, ABlockingReadReturnsTheFirstArrivalOnly) {
   TrevaloTesting::InFreshProcess([&] {
      ThreadPoolPosix* pool = AppPool();
      SocketPair pair;
      // Copied before StreamOver sets the slot to -1; the sender thread asks the poll container
      // about this number. Sending before the read is registered would let Read finish at its
      // first attempt and miss the waiting path.
      int fd = pair.fds[0];
      Ref<GenericStreamPosix> stream = StreamOver(pair, 0);
      std::thread sender([&] {
         // Once the read waits for the descriptor.
         WaitFor([&] { return pool->GetPollContainer()->GetEvents(fd) != 0; });
         pair.Send(1, "abc");
      });
      char buffer[100];
      // Three bytes satisfy a request for 100: a read ends with what has arrived and does not wait
      // to fill the buffer.
      EXPECT_EQ(3, stream->Read(buffer, sizeof buffer));
      sender.join();
      // The other end is still open and silent, so this 0 comes from the zero length and not from
      // the end of the stream, and the call must not wait for data.
      EXPECT_EQ(0, stream->Read(buffer, 0));
      pair.Close(1);
      EXPECT_EQ(0, stream->Read(buffer, sizeof buffer));  // the end of the stream
   });
}

TEST(GenericStreamPosixTest, CloseDuringAReadCompletesItOnceCanceled) {
   TrevaloTesting::InFreshProcess([&] {
      AppPool();
      SocketPair pair;
      Ref<GenericStreamPosix> stream = StreamOver(pair, 0);
      char buffer[16];
      Completion done;
      // Nothing was sent, so the read stays pending until Close cancels it.
      stream->AsyncRead(buffer, sizeof buffer, done.OnRead());
      stream->Close();
      ASSERT_TRUE(WaitFor([&] { return done.Done(); }));
      EXPECT_EQ(-1, done.code);
      EXPECT_EQ(0, done.bytes.load());
      try {
         stream->Read(buffer, sizeof buffer);
         ADD_FAILURE() << "a closed stream read";
      } catch (const NotInitializedException& e) {
         // This text stands for a missing descriptor. A stream that has one but no connection
         // answers "socket not connected" instead, as the failed connect test expects.
         EXPECT_STREQ("socket handle not initialized", e.what());
      }
      EXPECT_EQ(1, done.calls.load());
   });
}

TEST(GenericStreamPosixTest, ASecondWriteWhileOneIsPendingIsRefused) {
   TrevaloTesting::InFreshProcess([&] {
      AppPool();
      SocketPair pair;
      Ref<GenericStreamPosix> stream = StreamOver(pair, 0);
      // 8 << 20 is 8388608 bytes, and the other end never reads, so the first write is still
      // pending when the second one comes.
      std::vector<char> data(8 << 20, 'x');  // more than the socket buffers take
      Completion first;
      stream->AsyncWrite(data.data(), static_cast<int32_t>(data.size()), first.OnWrite());
      Completion second;
      try {
         stream->AsyncWrite(data.data(), 1, second.OnWrite());
         ADD_FAILURE() << "two writes at once";
      } catch (const InProgressException& e) {
         EXPECT_STREQ("Operation is already in progress", e.what());
      }
      // The zero length is refused as a bad argument even though a write is pending, so the length
      // is checked before the pending state. A zero-length read, by contrast, returns 0.
      EXPECT_THROW(stream->Write(data.data(), 0), InvalidArgumentException);
      // Ends the first write while data and first still exist; the pending operation refers to
      // both.
      stream->Close();
      ASSERT_TRUE(WaitFor([&] { return first.Done(); }));
      EXPECT_EQ(-1, first.code);
      EXPECT_EQ(0, second.calls.load());
   });
}

// A peer that hangs up, resets or never reads: one completion each, with
// the failure that tells it.
TEST(GenericStreamPosixTest, PeersThatGoAwayEndOperationsOnceWithTheirFailure) {
   TrevaloTesting::InFreshProcess([&] {
      AppPool();
      char buffer[16];
      {
         // Hangs up: the read ends with the end of the stream.
         SocketPair pair;
         Ref<GenericStreamPosix> stream = StreamOver(pair, 0);
         Completion done;
         stream->AsyncRead(buffer, sizeof buffer, done.OnRead());
         pair.Close(1);
         ASSERT_TRUE(WaitFor([&] { return done.Done(); }));
         EXPECT_EQ(0, done.bytes.load());
         EXPECT_EQ("", done.error);
         // A write to it fails with EPIPE.
         EXPECT_THROW(stream->Write("x", 1), SystemException);
      }
      {
         // Resets: it closes with unread data.
         SocketPair pair;
         Ref<GenericStreamPosix> stream = StreamOver(pair, 0);
         // These six bytes stay unread at the other end. On Linux, closing a UNIX-domain socket
         // with unread data makes its peer's read fail with ECONNRESET, where the close in the
         // block above gave a plain end of the stream.
         stream->Write("unread", 6);
         Completion done;
         stream->AsyncRead(buffer, sizeof buffer, done.OnRead());
         pair.Close(1);
         ASSERT_TRUE(WaitFor([&] { return done.Done(); }));
         EXPECT_EQ(ECONNRESET, done.code);
      }
      {
         // Never reads: the write stays pending until this side closes.
         SocketPair pair;
         Ref<GenericStreamPosix> stream = StreamOver(pair, 0);
         std::vector<char> data(8 << 20, 'x');
         Completion done;
         stream->AsyncWrite(data.data(), static_cast<int32_t>(data.size()), done.OnWrite());
         EXPECT_FALSE(done.Done());
         stream->Close();
         ASSERT_TRUE(WaitFor([&] { return done.Done(); }));
         EXPECT_EQ(-1, done.code);
         EXPECT_EQ(1, done.calls.load());
      }
   });
}

// A read started off a pool thread cannot wait for the descriptor: it is
// refused, and the direction is free again.
TEST(GenericStreamPosixTest, AReadRefusedOffAPoolThreadLeavesTheStreamUsable) {
   TrevaloTesting::InFreshProcess([&] {
      AppPool();
      SocketPair pair;
      Ref<GenericStreamPosix> stream = StreamOver(pair, 0);
      char buffer[16];
      std::thread outsider([&] {
         Completion never;
         // With no data there, the read has to register with the pool of the calling thread, and a
         // plain std::thread has none. The refusal is thrown, so the completion is never called
         // and may die with this scope.
         EXPECT_THROW(stream->AsyncRead(buffer, sizeof buffer, never.OnRead()), WrongThreadException);
      });
      outsider.join();
      Completion done;
      // Would be refused as already in progress if the failed attempt had left the read direction
      // marked as pending.
      stream->AsyncRead(buffer, sizeof buffer, done.OnRead());
      pair.Send(1, "ok");
      ASSERT_TRUE(WaitFor([&] { return done.Done(); }));
      EXPECT_EQ(2, done.bytes.load());
   });
}

// Reaches the protected end of a connect directly, because a connect to a UNIX-domain socket
// normally succeeds or fails at once and seldom leaves a failure for the pool to report.
class ConnectProbe : public GenericClientSocketPosix {
public:
   // A connect that the pool reports as failed.
   void FailConnect(Exception* error, const ConnectFunctor& fun) {
      {
         // Sets by hand what a waiting connect leaves behind: a descriptor, the progress flag and
         // the functor. The lock is released before OnConnectDone, which runs the functor.
         Locker lock(this);
         CreateLocalSocket();
         _connectInProgress = true;
         _connectFun = fun;
      }
      OnConnectDone(error);
   }
};

TEST(GenericStreamPosixTest, AFailedConnectLeavesTheStreamUnconnected) {
   TrevaloTesting::InFreshProcess([&] {
      AppPool();
      Ref<ConnectProbe> client(new ConnectProbe());
      SystemException refused = SystemException::SystemExceptionFromCode(ECONNREFUSED);
      std::atomic<int> calls{0};
      client->FailConnect(&refused,
                          GenericClientSocketPosix::ConnectFunctor(
                             [&](GenericClientSocketPosix*, Exception* e) {
                                // Compares addresses: the functor receives the very exception that
                                // was handed in, not a copy.
                                EXPECT_EQ(&refused, e);
                                calls++;
                             }));
      // No wait is needed, as OnConnectDone calls the functor on this thread before it returns.
      EXPECT_EQ(1, calls.load());
      EXPECT_FALSE(client->IsConnected());
      try {
         client->Write("x", 1);
         ADD_FAILURE() << "a write on a failed connect";
      } catch (const NotInitializedException& e) {
         EXPECT_STREQ("socket not connected", e.what());
      }
   });
}

TEST(GenericStreamPosixTest, ConnectsAtOnceOrFailsAtOnce) {
   TrevaloTesting::InFreshProcess([&] {
      AppPool();
      TrevaloTesting::TempDir dir;
      Ref<LocalServer> server(new LocalServer());
      // Nobody accepts in this test. A UNIX-domain connect succeeds as soon as the listener has
      // queued it.
      server->Listen(dir / "server");
      sockaddr_un address = UnixAddress(dir / "server");
      Ref<GenericClientSocketPosix> client(new GenericClientSocketPosix());
      std::atomic<int> calls{0};
      {
         // AsyncConnect needs the caller to hold the lock. The scope gives it up before the wait
         // below, so a completion that takes the same lock can run.
         Locker lock(client.Get());
         client->AsyncConnect(reinterpret_cast<sockaddr*>(&address), sizeof address,
                              GenericClientSocketPosix::ConnectFunctor(
                                 [&](GenericClientSocketPosix*, Exception* e) {
                                    EXPECT_EQ(nullptr, e);
                                    calls++;
                                 }));
      }
      ASSERT_TRUE(WaitFor([&] { return calls.load() == 1; }));
      EXPECT_TRUE(client->IsConnected());
      Ref<GenericClientSocketPosix> missing(new GenericClientSocketPosix());
      sockaddr_un nowhere = UnixAddress(dir / "nowhere");
      // Declared after missing, so it is destroyed first and unlocks a socket that still exists.
      Locker lock(missing.Get());
      // An immediate failure is thrown to the caller and not reported through the functor, which
      // is why an empty one will do.
      EXPECT_THROW(missing->AsyncConnect(reinterpret_cast<sockaddr*>(&nowhere), sizeof nowhere,
                                         GenericClientSocketPosix::ConnectFunctor()),
                   SystemException);
      EXPECT_EQ(-1, missing->GetFd());
   });
}

TEST(GenericServerSocketPosixTest, ListeningOnAUsedPathIsRefusedAndLeavesNoDescriptor) {
   TrevaloTesting::InFreshProcess([&] {
      AppPool();
      TrevaloTesting::TempDir dir;
      Ref<LocalServer> first(new LocalServer());
      first->Listen(dir / "server");
      // Counted while the first server listens and before the second tries, so a descriptor left
      // over from the refused attempt would raise the later count by one.
      int open = TrevaloTesting::OpenDescriptors();
      Ref<LocalServer> second(new LocalServer());
      try {
         second->Listen(dir / "server");
         ADD_FAILURE() << "two servers on one path";
      } catch (const ResourceInUseException& e) {
         // rfind from position 0 matches only at the start, so this checks the prefix and leaves
         // the socket's own text after the bracket open.
         EXPECT_EQ(0, std::string(e.what()).rfind("Resource is already in use: [", 0)) << e.what();
      }
      EXPECT_EQ(-1, second->GetFd());
      EXPECT_EQ(open, TrevaloTesting::OpenDescriptors());
   });
}

TEST(GenericServerSocketPosixTest, AcceptsWithAndWithoutWaiting) {
   TrevaloTesting::InFreshProcess([&] {
      AppPool();
      TrevaloTesting::TempDir dir;
      Ref<LocalServer> server(new LocalServer());
      server->Listen(dir / "server");
      const char client[] =
         "import os, socket\n"
         "c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
         "c.connect(os.environ[\"PATH_\"]); c.sendall(b\"hello\"); c.close()\n";
      {
         TrevaloTesting::UnixPeer peer(dir / "server", client);
         Ref<Stream> accepted;
         server->Accept(accepted);
         char buffer[16];
         // The client sends the five bytes of "hello" in one call and closes; they stay readable
         // after it has gone.
         EXPECT_EQ(5, accepted->Read(buffer, sizeof buffer));
         EXPECT_EQ(0, peer.Finish());
         auto* stream = dynamic_cast<GenericStreamPosix*>(accepted.Get());
         // Close-on-exec belongs to each descriptor and is not inherited from the listening one,
         // so it has to be asked for at every accept.
         EXPECT_EQ(FD_CLOEXEC, fcntl(stream->GetFd(), F_GETFD) & FD_CLOEXEC);
      }
      {
         std::atomic<int> calls{0};
         Ref<Stream> accepted;
         // Started before the client exists, so this accept has to wait for the poller, whereas
         // the synchronous one above may find a connection already queued.
         server->AsyncAccept(ServerSocket::AcceptCompletion([&](ServerSocket*, Exception* e, Stream* s) {
            EXPECT_EQ(nullptr, e);
            // Keeps a reference beyond the callback. It is stored before calls goes up, so the
            // test thread sees it once the count is 1.
            accepted = s;
            calls++;
         }));
         TrevaloTesting::UnixPeer peer(dir / "server", client);
         ASSERT_TRUE(WaitFor([&] { return calls.load() == 1; }));
         EXPECT_EQ(0, peer.Finish());
         char buffer[16];
         EXPECT_EQ(5, accepted->Read(buffer, sizeof buffer));
      }
      {
         // A pending accept ends canceled when the socket closes.
         std::atomic<int> canceled{0};
         server->AsyncAccept(ServerSocket::AcceptCompletion([&](ServerSocket*, Exception* e, Stream* s) {
            EXPECT_EQ(nullptr, s);
            canceled += dynamic_cast<CanceledException*>(e) != nullptr ? 1 : 0;
         }));
         server->Close();
         ASSERT_TRUE(WaitFor([&] { return canceled.load() == 1; }));
      }
   });
}

// A closed server takes no more accepts: a later one ends once, canceled,
// and lets go of the server and of what its completion holds; a server that
// never listened refuses them.
TEST(GenericServerSocketPosixTest, AcceptsAfterCloseEndCanceledAndLetGo) {
   TrevaloTesting::InFreshProcess([&] {
      AppPool();
      TrevaloTesting::TempDir dir;
      Ref<LocalServer> server(new LocalServer());
      server->Listen(dir / "server");
      server->Close();
      Completion done;
      server->AsyncAccept(ServerSocket::AcceptCompletion([&](ServerSocket*, Exception* e, Stream* s) {
         EXPECT_EQ(nullptr, s);
         done.Record(e, 0);
      }));
      ASSERT_TRUE(WaitFor([&] { return done.Done(); }));
      EXPECT_EQ(-1, done.code) << done.error;
      // The one reference left is the test's own. It is waited for because the pool may let go of
      // the server slightly after the completion has run.
      EXPECT_TRUE(WaitFor([&] { return server->GetRefCount() == 1; }));
      EXPECT_EQ(1, done.calls.load());
      Ref<Stream> accepted;
      EXPECT_THROW(server->Accept(accepted), CanceledException);

      Ref<LocalServer> unbound(new LocalServer());
      // Refused by a throw, so the completion must not run as well; it would fail the test if it
      // did.
      EXPECT_THROW(unbound->AsyncAccept(ServerSocket::AcceptCompletion(
                       [](ServerSocket*, Exception*, Stream*) { ADD_FAILURE() << "completed"; })),
                   NotInitializedException);
      EXPECT_THROW(unbound->Accept(accepted), NotInitializedException);
      EXPECT_FALSE(unbound->IsAcceptPending());
   });
}

// A Close that meets a connection the poller has just reported: the accept
// ends with the connection or canceled, never with a failure on the closed
// descriptor (a caller that accepts again after any other failure would wait
// for ever on the closed server).
TEST(GenericServerSocketPosixTest, ACloseRacingAReadyAcceptEndsItCanceledOrAccepted) {
   TrevaloTesting::InFreshProcess([&] {
      AppPool();
      TrevaloTesting::TempDir dir;
      // Which side wins depends on timing, so many rounds give both outcomes a chance; either is
      // accepted.
      for (int round = 0; round < 200; round++) {
         SCOPED_TRACE(round);
         // Each round has its own path, as bind refuses a name that already exists in the file
         // system.
         const std::string path = dir / ("server" + std::to_string(round));
         Ref<LocalServer> server(new LocalServer());
         server->Listen(path);
         Completion done;
         std::atomic<bool> gotStream{false};
         server->AsyncAccept(ServerSocket::AcceptCompletion([&](ServerSocket*, Exception* e, Stream* s) {
            // Set before Record raises calls, so the value is final when the test sees Done.
            gotStream = s != nullptr;
            done.Record(e, 0);
         }));
         int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         ASSERT_NE(-1, client);
         sockaddr_un address = UnixAddress(path);
         // Returns once the connection is queued, so the listening descriptor is already readable
         // when Close comes.
         ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address));
         server->Close();
         ASSERT_TRUE(WaitFor([&] { return done.Done(); }));
         close(client);
         if (gotStream) {
            EXPECT_EQ("", done.error);
         } else {
            ASSERT_EQ(-1, done.code) << done.error;
         }
      }
   });
}

// A waiting Accept holds no lock: Close from another thread ends it.
TEST(GenericServerSocketPosixTest, CloseFromAnotherThreadEndsAWaitingAccept) {
   TrevaloTesting::InFreshProcess([&] {
      AppPool();
      TrevaloTesting::TempDir dir;
      Ref<LocalServer> server(new LocalServer());
      server->Listen(dir / "server");
      std::atomic<int> canceled{0};
      std::thread acceptor([&] {
         Ref<Stream> accepted;
         try {
            server->Accept(accepted);
         } catch (const CanceledException&) {
            canceled++;
         }
      });
      // IsAcceptPending also covers a synchronous Accept. Without this wait Close could come
      // first, and Accept would be canceled by the closed state without ever having waited.
      ASSERT_TRUE(WaitFor([&] { return server->IsAcceptPending(); }));
      server->Close();
      acceptor.join();
      EXPECT_EQ(1, canceled.load());
      EXPECT_EQ(-1, server->GetFd());
   });
}

TEST(GenericStreamPosixTest, NoCloseLinesWhileTheTCPLoggerIsQuiet) {
   TrevaloTesting::InFreshProcess([&] {
      AppPool();
      EXPECT_EQ(nullptr, GetTCPLog());
      TrevaloTesting::LogCapture capture("trivia");
      SocketPair pair;
      Ref<GenericStreamPosix> stream = StreamOver(pair, 0);
      stream->Close();
      // Searches for the fixed start of the "close(%1)" line, since the descriptor number after it
      // varies.
      EXPECT_EQ(std::string::npos, capture.Records().find("close(")) << capture.Records();
   });
}

TEST(GenericStreamPosixTest, ABlockingDescriptorTurnsNonBlockingAtTheFirstRead) {
   TrevaloTesting::InFreshProcess([&] {
      AppPool();
      SocketPair pair;
      int fd = pair.fds[0];
      Ref<GenericStreamPosix> stream = StreamOver(pair, 0);
      EXPECT_TRUE(stream->IsBlocking());
      // The byte is there before the read, so the read can finish at its first attempt; the mode
      // has to change even when no waiting is needed.
      pair.Send(1, "x");
      char byte;
      EXPECT_EQ(1, stream->Read(&byte, 1));
      EXPECT_FALSE(stream->IsBlocking());
      // IsBlocking gives only the mode the stream has recorded; this asks the kernel, so the two
      // together show that the record matches the descriptor.
      EXPECT_FALSE(IsDescriptorBlocking(fd));
   });
}

}  // namespace
}  // namespace Fundix::System
