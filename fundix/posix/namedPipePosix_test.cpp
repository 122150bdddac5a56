// Named pipes of the POSIX family, made by the system factory in a process
// whose application runs the POSIX pool ("useAsio" false), against python3
// peers on the path.
#include "fundix/posix/namedPipePosix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>

#include "fundix/asio/socketTesting.h"
#include "fundix/posix/namedPipeTesting.h"
#include "fundix/posix/posixPoolTesting.h"
#include "fundix/system/systemException.h"
#include "fundix/system/systemFactory.h"
#include "testing/deathTest.h"
#include "testing/tempDir.h"

namespace Fundix::System {
namespace {

using TrevaloTesting::IsSocketFile;
using TrevaloTesting::ModeOf;
using TrevaloTesting::PathOfLength;
using TrevaloTesting::PosixAppPool;
using TrevaloTesting::TempDir;
using TrevaloTesting::UnixPeer;
using TrevaloTesting::WaitFor;

// The peers are started through popen and so run as this same user. This is the name their kernel
// credentials must resolve to. The user needs an entry in the password database.
std::string CurrentUser() { return getpwuid(geteuid())->pw_name; }

TEST(NamedPipePosixTest, A107BytePathListensAcceptsAndIsRemovedByTheFirstClose) {
   TrevaloTesting::InFreshProcess([&] {
      PosixAppPool();
      TempDir dir;
      // 107 is kMaxPipePath: on Linux sun_path has 108 bytes and the last one holds the
      // terminating null. ExpectOverLongPathsRefused takes 108, so the two tests stand on either
      // side of the limit.
      std::string path = PathOfLength(dir, 107);
      Ref<NamedPipeServer> server = TrevaloTesting::NewPipeServer(path);
      ASSERT_NE(nullptr, dynamic_cast<NamedPipeServerPosix*>(server.Get()));
      EXPECT_EQ("Server UNIX(" + path + ")", server->ToString());
      EXPECT_TRUE(IsSocketFile(path));

      // The server listens from its construction on, so the peer may connect before Accept is
      // called; the connection waits in the backlog.
      UnixPeer peer(path, TrevaloTesting::kUnixClient);
      Ref<Stream> accepted;
      server->Accept(accepted);
      EXPECT_EQ("UNIX(" + path + ")", accepted->ToString());
      EXPECT_EQ("hello", TrevaloTesting::ReadExactly(accepted.Get(), 5));
      Ref<BindingInfo> local;
      Ref<BindingInfo> remote;
      accepted->GetBindingInfo(typeid(NamedPipeBindingInfo), local, remote);
      auto* remoteEnd = dynamic_cast<NamedPipeBindingInfo*>(remote.Get());
      ASSERT_NE(nullptr, remoteEnd);
      EXPECT_EQ("PIPE:" + path, remote->ToString());
      EXPECT_EQ("PIPE:" + path, local->ToString());
      EXPECT_EQ(path, remoteEnd->GetPipeName());
      EXPECT_EQ(CurrentUser(), remoteEnd->GetUserName());
      Ref<AuthTokenHelper> token;
      remoteEnd->GetAuthTokenHelper(token);
      EXPECT_EQ(geteuid(), token->GetPasswd().pw_uid);
      // Another kind of binding reads no credentials.
      accepted->GetBindingInfo(typeid(TCPBindingInfo), local, remote);
      // remote still held the pipe end from the call above, so null here shows that the reference
      // was reset and not just left alone.
      EXPECT_TRUE(remote.IsNull());
      accepted->Write("world", 5);
      EXPECT_EQ("world", peer.Line());

      server->Close();
      EXPECT_EQ(-1, ModeOf(path));
      // A foreign file now takes the freed path. The second Close must leave it there, since this
      // server's own socket file went with the first one.
      std::ofstream(path) << "someone else's";
      server->Close();
      EXPECT_NE(-1, ModeOf(path));
      accepted->Close();
      // Credentials are read from the descriptor on every call and not kept from the accept, so a
      // closed stream fails instead of giving an old answer.
      EXPECT_EQ(EBADF, TrevaloTesting::SystemErrorOf([&] {
                   accepted->GetBindingInfo(typeid(NamedPipeBindingInfo), local, remote);
                }));
   });
}

TEST(NamedPipePosixTest, OverLongStaleAndBusyPathsAreRefused) {
   TrevaloTesting::InFreshProcess([&] {
      PosixAppPool();
      TempDir dir;
      TrevaloTesting::ExpectOverLongPathsRefused(dir);

      // A stale file is neither removed nor changed.
      std::string stale = dir / "stale";
      std::ofstream(stale) << "left over";
      int mode = ModeOf(stale);
      // Caught by hand because the text is checked as well: it must name the server and its path.
      try {
         TrevaloTesting::NewPipeServer(stale);
         FAIL() << "listened";
      } catch (const ResourceInUseException& e) {
         EXPECT_EQ("Resource is already in use: Server UNIX(" + stale + ")", std::string(e.what()));
      }
      EXPECT_EQ(mode, ModeOf(stale));
      EXPECT_FALSE(IsSocketFile(stale));
      // Frees the path, which is used again below for a server that does listen.
      unlink(stale.c_str());
      // Nor is a link there followed.
      std::string link = dir / "link";
      // The link dangles on purpose: a bind that went through it would create the file elsewhere,
      // which the -1 below rules out.
      ASSERT_EQ(0, symlink((dir / "elsewhere").c_str(), link.c_str()));
      EXPECT_THROW(TrevaloTesting::NewPipeServer(link), ResourceInUseException);
      EXPECT_EQ(-1, ModeOf(dir / "elsewhere"));
      EXPECT_EQ(0777, ModeOf(link));  // the link itself
      Ref<NamedPipeServer> first = TrevaloTesting::NewPipeServer(stale);
      EXPECT_THROW(TrevaloTesting::NewPipeServer(stale), ResourceInUseException);
      first->Close();
   });
}

TEST(NamedPipePosixTest, WorldAccessSetsMode0777WhateverTheUmask) {
   TrevaloTesting::InFreshProcess([&] {
      PosixAppPool();
      TempDir dir;
      // The helper sets umask 077, so a plain server's file ends at 0777 & ~077 = 0700, while
      // WorldAccess must still reach 0777. The umask belongs to the whole process.
      TrevaloTesting::ExpectWorldAccessWhateverTheUmask(dir);
   });
}

TEST(NamedPipePosixTest, ALinkSwappedInBeforeTheModeChangeIsNotFollowed) {
   TrevaloTesting::InFreshProcess([&] {
      PosixAppPool();
      TempDir dir;
      TrevaloTesting::ExpectSwappedLinkNotFollowed(dir);

      // A plain file there is refused too.
      SetSocketFileModeHookForTesting([&](const std::string& at) {
         unlink(at.c_str());
         std::ofstream(at) << "file";
      });
      EXPECT_EQ(ENOTSOCK, TrevaloTesting::SystemErrorOf([&] { TrevaloTesting::NewPipeServer(dir / "other", NamedPipeServer::WorldAccess); }));
      SetSocketFileModeHookForTesting(nullptr);
      // A file made by ofstream gets at most 0666, so 0777 could only come from the mode change.
      EXPECT_NE(0777, ModeOf(dir / "other"));
   });
}

TEST(NamedPipePosixTest, ClientsConnectToPythonServersAndReportRefusals) {
   TrevaloTesting::InFreshProcess([&] {
      PosixAppPool();
      TempDir dir;
      std::string path = dir / "server";
      UnixPeer server(path, TrevaloTesting::kUnixEchoServer);
      // Waiting for "ready" keeps the connect from running before the peer has bound the path and
      // listens.
      ASSERT_EQ("ready", server.Line());
      Ref<NamedPipeClientStream> client = TrevaloTesting::NewPipeClient(path);
      ASSERT_NE(nullptr, dynamic_cast<NamedPipeClientStreamPosix*>(client.Get()));
      EXPECT_EQ("UNIX(" + path + ")", client->ToString());
      // The completion may run on another thread. It writes error before it raises calls, so once
      // the wait sees a count above 0 the string is complete.
      std::atomic<int> calls{0};
      std::string error;
      client->AsyncConnect([&](NamedPipeClientStream* stream, Exception* e) {
         error = e != nullptr ? e->what() : (stream == client.Get() ? "" : "wrong stream");
         calls++;
      });
      ASSERT_TRUE(WaitFor([&] { return calls.load() > 0; }));
      EXPECT_EQ("", error);
      client->Write("echo", 4);
      EXPECT_EQ("echo", TrevaloTesting::ReadExactly(client.Get(), 4));
      Ref<BindingInfo> local;
      Ref<BindingInfo> remote;
      client->GetBindingInfo(typeid(NamedPipeBindingInfo), local, remote);
      EXPECT_EQ("PIPE:" + path, local->ToString());
      EXPECT_EQ(CurrentUser(), TrevaloTesting::RemoteUserName(client.Get()));
      client->Close();

      EXPECT_EQ(ENOENT, TrevaloTesting::SystemErrorOf([&] { TrevaloTesting::NewPipeClient(dir / "missing")->Connect(); }));
      std::string stale = dir / "stale";
      // Without any file the connect ends in ENOENT; with a socket file that nobody listens on it
      // ends in ECONNREFUSED.
      TrevaloTesting::LeaveStaleSocketFile(stale);
      EXPECT_EQ(ECONNREFUSED, TrevaloTesting::SystemErrorOf([&] { TrevaloTesting::NewPipeClient(stale)->Connect(); }));
   });
}

TEST(NamedPipePosixTest, AClientRunningAsNobodyIsNobody) {
   TrevaloTesting::InFreshProcess([&] {
      PosixAppPool();
      // In the other tests both ends run as one user, so a server that reported its own user would
      // pass them. Here the two users differ.
      TrevaloTesting::ExpectNobodyClientIsNobody();
   });
}

}  // namespace
}  // namespace Fundix::System
