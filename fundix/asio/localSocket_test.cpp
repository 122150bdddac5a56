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

#include "fundix/asio/socketTesting.h"
#include "fundix/posix/namedPipePosix.h"
#include "fundix/posix/namedPipeTesting.h"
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

using TrevaloTesting::AcceptOne;

TEST_F(LocalSocketTest, AcceptedConnectionsCarryThePeersUserAndCloseRemovesTheFile) {
   TempDir dir;
   std::string path = PathOfLength(dir, 107);
   Ref<NamedPipeServer> server = TrevaloTesting::NewPipeServer(path);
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
   TrevaloTesting::NewPipeServer(kept);
   EXPECT_TRUE(IsSocketFile(kept));
}

TEST_F(LocalSocketTest, OverLongAndStalePathsAreRefused) {
   TempDir dir;
   TrevaloTesting::ExpectOverLongPathsRefused(dir);

   std::string stale = dir / "stale";
   TrevaloTesting::LeaveStaleSocketFile(stale);
   try {
      TrevaloTesting::NewPipeServer(stale);
      FAIL() << "listened";
   } catch (const ResourceInUseException& e) {
      std::string text = e.what();
      EXPECT_EQ(0u, text.find("Resource is already in use: <acceptor p:0x")) << text;
      EXPECT_NE(std::string::npos, text.find("<UNIX '" + stale + "'>>")) << text;
   }
   EXPECT_EQ(ECONNREFUSED, TrevaloTesting::SystemErrorOf([&] { TrevaloTesting::NewPipeClient(stale)->Connect(); }));
   EXPECT_EQ(ENOENT, TrevaloTesting::SystemErrorOf([&] { TrevaloTesting::NewPipeClient(dir / "missing")->Connect(); }));
   unlink(stale.c_str());
   TrevaloTesting::NewPipeServer(stale)->Close();
}

TEST_F(LocalSocketTest, WorldAccessSetsMode0777AndNeverFollowsALink) {
   TempDir dir;
   TrevaloTesting::ExpectWorldAccessWhateverTheUmask(dir);
   TrevaloTesting::ExpectSwappedLinkNotFollowed(dir);
}

TEST_F(LocalSocketTest, AClientReachesAPythonServerAndNamesThePath) {
   TempDir dir;
   std::string path = dir / "server";
   UnixPeer server(path, TrevaloTesting::kUnixEchoServer);
   ASSERT_EQ("ready", server.Line());
   Ref<NamedPipeClientStream> client = TrevaloTesting::NewPipeClient(path);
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

TEST(LocalPeerCredentialsTest, AFailedOrOddSizedAnswerCarriesNoUser) {
   ucred credentials{};
   credentials.uid = 1234;
   const struct {
      int result;
      socklen_t length;
      int32_t uid;
   } cases[] = {{0, sizeof credentials, 1234}, {0, 8, -1}, {0, 16, -1}, {-1, sizeof credentials, -1}};
   for (const auto& c : cases) {
      EXPECT_EQ(c.uid, PeerUidFromCredentials(c.result, c.length, credentials)) << c.length;
   }
}

TEST_F(LocalSocketTest, AClientRunningAsNobodyIsNobody) {
   TrevaloTesting::ExpectNobodyClientIsNobody();
}

}  // namespace
}  // namespace Fundix::System
