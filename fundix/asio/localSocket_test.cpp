// Named pipes of the asynchronous family, made by the system factory on the
// test application's pool, against python3 peers on the path.
#include "fundix/asio/localSocket.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>

#include "fundix/asio/socketTestSupport.h"
#include "fundix/posix/namedPipePosix.h"
#include "fundix/posix/namedPipeTestSupport.h"
#include "fundix/system/systemException.h"
#include "fundix/system/systemFactory.h"
#include "testing/tempDir.h"

namespace Fundix::System {
namespace {

using TrevaloTesting::IsSocketFile;
using TrevaloTesting::ModeOf;
using TrevaloTesting::PathOfLength;
using TrevaloTesting::TempDir;
using TrevaloTesting::UnixPeer;
using TrevaloTesting::WaitFor;

class LocalSocketTest : public TrevaloTesting::PoolThreadTest {};

Ref<NamedPipeServer> NewServer(const std::string& path, int32_t flags = 0) {
   Ref<NamedPipeServer> server;
   GetSystemFactory()->CreateNamedPipeServer(path, flags, server);
   return server;
}

Ref<NamedPipeClientStream> NewClient(const std::string& path) {
   Ref<NamedPipeClientStream> client;
   GetSystemFactory()->CreateNamedPipeClient(path, 1, client);
   return client;
}

int ErrorCodeOf(const std::function<void()>& call) {
   try {
      call();
   } catch (const SystemException& e) {
      return e.GetErrorCode();
   }
   return 0;
}

// Accepts one connection, waiting at most the usual guard time.
Ref<Stream> AcceptOne(NamedPipeServer* server) {
   Ref<Stream> accepted;
   std::atomic<bool> done{false};
   server->AsyncAccept([&](ServerSocket*, Exception*, Stream* stream) {
      accepted = stream;
      done = true;
   });
   EXPECT_TRUE(WaitFor([&] { return done.load(); }));
   return accepted;
}

TEST_F(LocalSocketTest, AcceptedConnectionsCarryThePeersUserAndCloseRemovesTheFile) {
   TempDir dir;
   std::string path = PathOfLength(dir, 107);
   Ref<NamedPipeServer> server = NewServer(path);
   ASSERT_NE(nullptr, dynamic_cast<LocalServerSocketAsio*>(server.Get()));
   EXPECT_TRUE(IsSocketFile(path));
   UnixPeer peer(path, TrevaloTesting::kUnixClient);
   Ref<Stream> accepted = AcceptOne(server.Get());
   ASSERT_FALSE(accepted.IsNull());
   EXPECT_EQ("hello", TrevaloTesting::ReadExactly(accepted.Get(), 5));
   Ref<BindingInfo> local;
   Ref<BindingInfo> remote;
   accepted->GetBindingInfo(typeid(NamedPipeBindingInfo), local, remote);
   auto* localEnd = dynamic_cast<NamedPipeBindingInfo*>(local.Get());
   auto* remoteEnd = dynamic_cast<NamedPipeBindingInfo*>(remote.Get());
   ASSERT_NE(nullptr, remoteEnd);
   EXPECT_EQ(path, localEnd->GetPipeName());
   EXPECT_EQ("", localEnd->GetUserName());
   EXPECT_EQ("", remoteEnd->GetPipeName());
   EXPECT_EQ("<UNIX ''>", remote->ToString());
   EXPECT_EQ(getpwuid(geteuid())->pw_name, remoteEnd->GetUserName());
   accepted->Write("world", 5);
   EXPECT_EQ("world", peer.Line());

   server->Close();
   EXPECT_EQ(-1, ModeOf(path));

   // Dropped without Close, the file stays.
   std::string kept = dir / "kept";
   NewServer(kept);
   EXPECT_TRUE(IsSocketFile(kept));
}

TEST_F(LocalSocketTest, OverLongAndStalePathsAreRefused) {
   TempDir dir;
   std::string longPath = PathOfLength(dir, 108);
   EXPECT_EQ(ENAMETOOLONG, ErrorCodeOf([&] { NewServer(longPath); }));
   EXPECT_EQ(-1, ModeOf(longPath.substr(0, 107)));
   EXPECT_EQ(ENAMETOOLONG, ErrorCodeOf([&] { NewClient(longPath)->Connect(); }));
   std::atomic<int> code{0};
   NewClient(longPath)->AsyncConnect([&](NamedPipeClientStream* stream, Exception* e) {
      auto* system = dynamic_cast<SystemException*>(e);
      code = stream != nullptr && system != nullptr ? system->GetErrorCode() : -1;
   });
   ASSERT_TRUE(WaitFor([&] { return code.load() != 0; }));
   EXPECT_EQ(ENAMETOOLONG, code.load());

   std::string stale = dir / "stale";
   TrevaloTesting::LeaveStaleSocketFile(stale);
   try {
      NewServer(stale);
      FAIL() << "listened";
   } catch (const ResourceInUseException& e) {
      std::string text = e.what();
      EXPECT_EQ(0u, text.find("Resource is already in use: <acceptor p:0x")) << text;
      EXPECT_NE(std::string::npos, text.find("<UNIX '" + stale + "'>>")) << text;
   }
   EXPECT_EQ(ECONNREFUSED, ErrorCodeOf([&] { NewClient(stale)->Connect(); }));
   EXPECT_EQ(ENOENT, ErrorCodeOf([&] { NewClient(dir / "missing")->Connect(); }));
   unlink(stale.c_str());
   NewServer(stale)->Close();
}

TEST_F(LocalSocketTest, WorldAccessSetsMode0777AndNeverFollowsALink) {
   TempDir dir;
   mode_t saved = umask(077);
   Ref<NamedPipeServer> open = NewServer(dir / "open", NamedPipeServer::WorldAccess);
   Ref<NamedPipeServer> plain = NewServer(dir / "plain", 0);
   EXPECT_EQ(077u, umask(saved));
   EXPECT_EQ(0777, ModeOf(dir / "open"));
   EXPECT_EQ(0700, ModeOf(dir / "plain") & 0777);
   open->Close();
   plain->Close();

   std::string target = dir / "target";
   std::ofstream(target) << "secret";
   chmod(target.c_str(), 0600);
   SetSocketFileModeHookForTesting([&](const std::string& at) {
      unlink(at.c_str());
      EXPECT_EQ(0, symlink(target.c_str(), at.c_str()));
   });
   EXPECT_EQ(ELOOP, ErrorCodeOf([&] { NewServer(dir / "pipe", NamedPipeServer::WorldAccess); }));
   SetSocketFileModeHookForTesting(nullptr);
   EXPECT_EQ(0600, ModeOf(target));
}

TEST_F(LocalSocketTest, AClientReachesAPythonServerAndNamesThePath) {
   TempDir dir;
   std::string path = dir / "server";
   UnixPeer server(path, TrevaloTesting::kUnixEchoServer);
   ASSERT_EQ("ready", server.Line());
   Ref<NamedPipeClientStream> client = NewClient(path);
   ASSERT_NE(nullptr, dynamic_cast<LocalClientSocketAsio*>(client.Get()));
   client->Connect();
   client->Write("echo", 4);
   EXPECT_EQ("echo", TrevaloTesting::ReadExactly(client.Get(), 4));
   Ref<BindingInfo> local;
   Ref<BindingInfo> remote;
   client->GetBindingInfo(typeid(NamedPipeBindingInfo), local, remote);
   EXPECT_EQ(path, dynamic_cast<NamedPipeBindingInfo*>(remote.Get())->GetPipeName());
   EXPECT_EQ("<UNIX '" + path + "'>", remote->ToString());
   client->Close();
}

TEST_F(LocalSocketTest, AClientRunningAsNobodyIsNobody) {
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs root to start a peer as nobody";
   }
   TempDir dir;
   chmod(dir.Path().c_str(), 0755);
   std::string path = dir / "pipe";
   Ref<NamedPipeServer> server = NewServer(path, NamedPipeServer::WorldAccess);
   UnixPeer peer(path, TrevaloTesting::kUnixClient, TrevaloTesting::AsNobody());
   Ref<Stream> accepted = AcceptOne(server.Get());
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
