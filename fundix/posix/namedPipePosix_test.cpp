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

#include "fundix/asio/socketTestSupport.h"
#include "fundix/posix/namedPipeTestSupport.h"
#include "fundix/posix/posixPoolTestSupport.h"
#include "fundix/system/systemException.h"
#include "fundix/system/systemFactory.h"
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

Ref<NamedPipeServer> NewServer(const std::string& path, int32_t flags = 0) {
   Ref<NamedPipeServer> server;
   GetSystemFactory()->CreateNamedPipeServer(path, flags, server);
   return server;
}

Ref<NamedPipeClientStream> NewClient(const std::string& path) {
   Ref<NamedPipeClientStream> client;
   GetSystemFactory()->CreateNamedPipeClient(path, 0, client);
   return client;
}

std::string CurrentUser() { return getpwuid(geteuid())->pw_name; }

int ErrorCodeOf(const std::function<void()>& call) {
   try {
      call();
   } catch (const SystemException& e) {
      return e.GetErrorCode();
   }
   return 0;
}

TEST(NamedPipePosixTest, A107BytePathListensAcceptsAndIsRemovedByTheFirstClose) {
   PosixAppPool();
   TempDir dir;
   std::string path = PathOfLength(dir, 107);
   Ref<NamedPipeServer> server = NewServer(path);
   ASSERT_NE(nullptr, dynamic_cast<NamedPipeServerPosix*>(server.Get()));
   EXPECT_EQ("Server UNIX(" + path + ")", server->ToString());
   EXPECT_TRUE(IsSocketFile(path));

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
   EXPECT_TRUE(remote.IsNull());
   accepted->Write("world", 5);
   EXPECT_EQ("world", peer.Line());

   server->Close();
   EXPECT_EQ(-1, ModeOf(path));
   std::ofstream(path) << "someone else's";
   server->Close();
   EXPECT_NE(-1, ModeOf(path));
   accepted->Close();
   EXPECT_EQ(EBADF, ErrorCodeOf([&] {
                accepted->GetBindingInfo(typeid(NamedPipeBindingInfo), local, remote);
             }));
}

TEST(NamedPipePosixTest, OverLongStaleAndBusyPathsAreRefused) {
   PosixAppPool();
   TempDir dir;
   std::string longPath = PathOfLength(dir, 108);
   EXPECT_EQ(ENAMETOOLONG, ErrorCodeOf([&] { NewServer(longPath); }));
   // Nothing was made, not even at the path cut to 107 bytes.
   EXPECT_EQ(-1, ModeOf(longPath.substr(0, 107)));
   EXPECT_EQ(-1, ModeOf(longPath));

   Ref<NamedPipeClientStream> longClient = NewClient(longPath);
   EXPECT_EQ(ENAMETOOLONG, ErrorCodeOf([&] { longClient->Connect(); }));
   std::atomic<int> code{0};
   NewClient(longPath)->AsyncConnect([&](NamedPipeClientStream* stream, Exception* e) {
      auto* system = dynamic_cast<SystemException*>(e);
      code = stream != nullptr && system != nullptr ? system->GetErrorCode() : -1;
   });
   ASSERT_TRUE(WaitFor([&] { return code.load() != 0; }));
   EXPECT_EQ(ENAMETOOLONG, code.load());

   // A stale file is neither removed nor changed.
   std::string stale = dir / "stale";
   std::ofstream(stale) << "left over";
   int mode = ModeOf(stale);
   try {
      NewServer(stale);
      FAIL() << "listened";
   } catch (const ResourceInUseException& e) {
      EXPECT_EQ("Resource is already in use: Server UNIX(" + stale + ")", std::string(e.what()));
   }
   EXPECT_EQ(mode, ModeOf(stale));
   EXPECT_FALSE(IsSocketFile(stale));
   unlink(stale.c_str());
   Ref<NamedPipeServer> first = NewServer(stale);
   EXPECT_THROW(NewServer(stale), ResourceInUseException);
   first->Close();
}

TEST(NamedPipePosixTest, WorldAccessSetsMode0777WhateverTheUmask) {
   PosixAppPool();
   TempDir dir;
   mode_t saved = umask(077);
   Ref<NamedPipeServer> open = NewServer(dir / "open", NamedPipeServer::WorldAccess);
   Ref<NamedPipeServer> plain = NewServer(dir / "plain", 0);
   EXPECT_EQ(077u, umask(saved));  // never changed on the way
   EXPECT_EQ(0777, ModeOf(dir / "open"));
   EXPECT_EQ(0700, ModeOf(dir / "plain") & 0777);
   open->Close();
   plain->Close();
}

TEST(NamedPipePosixTest, ALinkSwappedInBeforeTheModeChangeIsNotFollowed) {
   PosixAppPool();
   TempDir dir;
   std::string target = dir / "target";
   std::ofstream(target) << "secret";
   chmod(target.c_str(), 0600);
   std::string path = dir / "pipe";
   SetSocketFileModeHookForTesting([&](const std::string& at) {
      unlink(at.c_str());
      EXPECT_EQ(0, symlink(target.c_str(), at.c_str()));
   });
   EXPECT_EQ(ELOOP, ErrorCodeOf([&] { NewServer(path, NamedPipeServer::WorldAccess); }));
   SetSocketFileModeHookForTesting(nullptr);
   EXPECT_EQ(0600, ModeOf(target));

   // A plain file there is refused too.
   SetSocketFileModeHookForTesting([&](const std::string& at) {
      unlink(at.c_str());
      std::ofstream(at) << "file";
   });
   EXPECT_EQ(ENOTSOCK, ErrorCodeOf([&] { NewServer(dir / "other", NamedPipeServer::WorldAccess); }));
   SetSocketFileModeHookForTesting(nullptr);
   EXPECT_NE(0777, ModeOf(dir / "other"));
}

TEST(NamedPipePosixTest, ClientsConnectToPythonServersAndReportRefusals) {
   PosixAppPool();
   TempDir dir;
   std::string path = dir / "server";
   UnixPeer server(path, TrevaloTesting::kUnixEchoServer);
   ASSERT_EQ("ready", server.Line());
   Ref<NamedPipeClientStream> client = NewClient(path);
   ASSERT_NE(nullptr, dynamic_cast<NamedPipeClientStreamPosix*>(client.Get()));
   EXPECT_EQ("UNIX(" + path + ")", client->ToString());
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
   EXPECT_EQ(CurrentUser(), dynamic_cast<NamedPipeBindingInfo*>(remote.Get())->GetUserName());
   client->Close();

   EXPECT_EQ(ENOENT, ErrorCodeOf([&] { NewClient(dir / "missing")->Connect(); }));
   std::string stale = dir / "stale";
   TrevaloTesting::LeaveStaleSocketFile(stale);
   EXPECT_EQ(ECONNREFUSED, ErrorCodeOf([&] { NewClient(stale)->Connect(); }));
}

TEST(NamedPipePosixTest, AClientRunningAsNobodyIsNobody) {
   PosixAppPool();
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs root to start a peer as nobody";
   }
   TempDir dir;
   chmod(dir.Path().c_str(), 0755);
   std::string path = dir / "pipe";
   Ref<NamedPipeServer> server = NewServer(path, NamedPipeServer::WorldAccess);
   Ref<Stream> accepted;
   std::atomic<bool> done{false};
   server->AsyncAccept([&](ServerSocket*, Exception*, Stream* stream) {
      accepted = stream;
      done = true;
   });
   UnixPeer peer(path, TrevaloTesting::kUnixClient, TrevaloTesting::AsNobody());
   ASSERT_TRUE(WaitFor([&] { return done.load(); }));
   ASSERT_FALSE(accepted.IsNull());
   Ref<BindingInfo> local;
   Ref<BindingInfo> remote;
   accepted->GetBindingInfo(typeid(NamedPipeBindingInfo), local, remote);
   EXPECT_EQ("nobody", dynamic_cast<NamedPipeBindingInfo*>(remote.Get())->GetUserName());
   accepted->Write("bye", 3);
   EXPECT_EQ("bye", peer.Line());
   server->Close();
}

}  // namespace
}  // namespace Fundix::System
