#include "common/qordOsLayer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/qorUtilUuid.h"
#include "fundix/main/exception.h"
#include "fundix/system/systemException.h"
#include "testing/deathTest.h"
#include "testing/testApp.h"

namespace {

TEST(OsLayerPaths, ConfigurationDirectoryAndPaths) {
   EXPECT_EQ(QordOsLayer::GetConfigPath("qord.cfg"), "/etc/tamsic/qord.cfg");
   const struct {
      const char* dir;
      const char* stored;
   } cases[] = {{"/etc/tamsic-qor", "/etc/tamsic-qor/"}, {"/x/", "/x/"}, {"", ""}};
   for (const auto& c : cases) {
      QordOsLayer::SetConfigDir(c.dir);
      EXPECT_EQ(QordOsLayer::GetConfigDir(), c.stored);
      EXPECT_EQ(QordOsLayer::GetConfigPath("qord.cfg"), std::string(c.stored) + "qord.cfg");
      EXPECT_EQ(QordOsLayer::GetSystemConfigFile(), "/etc/tamsic/config");
   }
   EXPECT_EQ(QordOsLayer::GetAgentDirectory(), "/opt/tamsic/qora/qor/");
}

TEST(OsLayerPaths, LogDirectoryWithoutAndWithAnApplication) {
   TrevaloTesting::InFreshProcess([&] {
      EXPECT_EQ(Qor_GetLogDirectory(), "/var/log/tamsic/qor");
      auto root = TrevaloTesting::TestAppRoot();
      EXPECT_EQ(Qor_GetLogDirectory(), "/var/log/tamsic/qor");
      root->Set("defaultLogPath", "/srv/log");
      EXPECT_EQ(Qor_GetLogDirectory(), "/srv/log/qor");
      root->Set("log/directory", "/exact/dir");
      EXPECT_EQ(Qor_GetLogDirectory(), "/exact/dir");
   });
}

std::vector<char> gRan;
void A() { gRan.push_back('A'); }
void B() { gRan.push_back('B'); }
void D() { gRan.push_back('D'); }
void C() {
   gRan.push_back('C');
   QordOsLayer::RegisterThreadExitCallback(&D);  // runs in the same pass
}

TEST(OsLayerThreads, ExitCallbacksRunLastFirstOnTheEndingThread) {
   std::thread([] {
      QordOsLayer::RegisterThreadExitCallback(&A);
      QordOsLayer::RegisterThreadExitCallback(&B);
      QordOsLayer::RegisterThreadExitCallback(&C);
      EXPECT_TRUE(gRan.empty());
   }).join();
   EXPECT_EQ(gRan, (std::vector<char>{'C', 'D', 'B', 'A'}));
   gRan.clear();
   std::thread([] {}).join();
   EXPECT_TRUE(gRan.empty());
}

void RunWithArgument(void* argument) { *static_cast<int*>(argument) = 7; }

TEST(OsLayerThreads, ThreadStartRunsTheRecordsFunction) {
   int value = 0;
   auto* record = new QordOsLayer::ThreadStartRecord{&RunWithArgument, &value};
   pthread_t thread;
   ASSERT_EQ(pthread_create(&thread, nullptr, &QordOsLayer::ThreadStart, record), 0);
   pthread_join(thread, nullptr);
   EXPECT_EQ(value, 7);

   // A zero or negative time returns (a wait without end would hang here);
   // a positive one lasts at least its time.
   QordOsLayer::Sleep(0);
   QordOsLayer::Sleep(-5);
   auto start = std::chrono::steady_clock::now();
   QordOsLayer::Sleep(20);
   EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(OsLayerProcess, ExecutablePathAndEnvironment) {
   std::string exec = QordOsLayer::GetExecPath();
   EXPECT_EQ(exec, std::string(TREVALO_BINARY_DIR) + "/");

   unsetenv("LD_LIBRARY_PATH");
   EXPECT_EQ(QordOsLayer::GetEnv("LD_LIBRARY_PATH"), "");
   EXPECT_TRUE(QordOsLayer::AppendLibraryPath("/a"));
   EXPECT_EQ(QordOsLayer::GetEnv("LD_LIBRARY_PATH"), "/a");
   EXPECT_TRUE(QordOsLayer::AppendLibraryPath("/b"));
   EXPECT_EQ(QordOsLayer::GetEnv("LD_LIBRARY_PATH"), "/a:/b");
   EXPECT_FALSE(QordOsLayer::SetEnv("", "x"));

   std::vector<std::string> environment{"kept"};
   QordOsLayer::GetEnvironment(environment);
   EXPECT_EQ(environment.front(), "kept");
   EXPECT_NE(std::find(environment.begin(), environment.end(), "LD_LIBRARY_PATH=/a:/b"),
             environment.end());

   errno = ENOENT;
   EXPECT_EQ(QordOsLayer::GetLastError(), ENOENT);
   errno = ENOENT;
   EXPECT_EQ(QordOsLayer::GetLastErrorText(), "No such file or directory");
}

TEST(OsLayerProcess, UuidsInTheApiForm) {
   EXPECT_EQ(QorUtil_ConvertUuidToJexFormat("01 23 45 67 89 ab cd ef-01 23 45 67 89 ab cd ef"),
             "01234567-89ab-cdef-0123-456789abcdef");
   EXPECT_EQ(QorUtil_ConvertUuidToJexFormat("01234567-89ab-cdef-0123-456789abcdef"),
             "01234567-89ab-cdef-0123-456789abcdef");
   std::string host = QordOsLayer::GetHostUuid();  // "" where the firmware's is unreadable
   EXPECT_TRUE(host.empty() || host.size() == 36) << host;
}

TEST(OsLayerNet, AddressesParseAndFormat) {
   uint8_t v4[4];
   uint8_t v6[16];
   EXPECT_TRUE(QordOsLayer::ParseIPv4Address("10.1.2.3", v4));
   EXPECT_EQ(v4[0], 10);
   EXPECT_EQ(v4[3], 3);
   EXPECT_FALSE(QordOsLayer::ParseIPv4Address("::1", v4));
   EXPECT_TRUE(QordOsLayer::ParseIPv6Address("::1", v6));
   EXPECT_FALSE(QordOsLayer::ParseIPv6Address("10.1.2.x", v6));

   struct sockaddr_in in4 = {};
   in4.sin_family = AF_INET;
   inet_pton(AF_INET, "192.168.7.9", &in4.sin_addr);
   EXPECT_EQ(QordOsLayer::FormatAddress(reinterpret_cast<sockaddr*>(&in4)), "192.168.7.9");
   struct sockaddr_in6 in6 = {};
   in6.sin6_family = AF_INET6;
   inet_pton(AF_INET6, "fe80::1", &in6.sin6_addr);
   EXPECT_EQ(QordOsLayer::FormatAddress(reinterpret_cast<sockaddr*>(&in6)), "fe80::1");
   struct sockaddr bad = {};
   bad.sa_family = 77;
   EXPECT_THROW(QordOsLayer::FormatAddress(&bad), Fundix::SystemException);

   // Twice: the second answer comes from the cache.
   bool ipv6 = QordOsLayer::IsIPv6Supported();
   EXPECT_EQ(QordOsLayer::IsIPv6Supported(), ipv6);
}

TEST(OsLayerNet, InterfaceAddressesLeaveOutLoopback) {
   std::vector<std::string> addresses{"kept"};
   QordOsLayer::GetNetworkAddressesList(addresses);
   EXPECT_EQ(addresses.front(), "kept");
   for (size_t i = 1; i < addresses.size(); ++i) {
      EXPECT_NE(addresses[i].rfind("127.", 0), 0u) << addresses[i];
      uint8_t v4[4];
      EXPECT_TRUE(QordOsLayer::ParseIPv4Address(addresses[i].c_str(), v4)) << addresses[i];
   }
}

TEST(OsLayerNet, NonBlockingModes) {
   int fds[2];
   ASSERT_EQ(pipe(fds), 0);
   EXPECT_TRUE(QordOsLayer::SetNonBlocking(fds[0]));
   EXPECT_NE(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
   EXPECT_TRUE(QordOsLayer::SetSocketNonBlocking(fds[1]));
   EXPECT_NE(fcntl(fds[1], F_GETFL) & O_NONBLOCK, 0);
   EXPECT_EQ(QordOsLayer::CloseSocket(fds[0]), 0);
   EXPECT_EQ(QordOsLayer::CloseSocket(fds[0]), -1);
   EXPECT_EQ(QordOsLayer::GetLastSocketError(), EBADF);
   QordOsLayer::CloseSocket(fds[1]);
   EXPECT_FALSE(QordOsLayer::SetSocketNonBlocking(fds[1]));
}

TEST(OsLayerNetDeathTest, SetNonBlockingOnABadDescriptorPanicsNamingTheUnit) {
   EXPECT_DEATH(QordOsLayer::SetNonBlocking(-1),
                "NOT_IMPLEMENTED qor/common/linux/qordOsLayer_linux:[0-9]+\n");
}

}  // namespace
