/*
 * Tests the network helpers against fixed tables and against independent judges on the same
 * machine: python3 for address syntax and canonical names, getent for the records of "localhost".
 * Tests that need known names run themselves a second time with private host files in place of
 * those in /etc, so their answers do not depend on the machine or a network. The port tests use a
 * fixture that supplies a pool thread and a listener that occupies a port. Log lines are captured
 * where a failure is expected to be reported, or expected to stay silent.
 */
#include "common/qorUtilNet.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/qordOsLayer.h"
#include "fundix/asio/socketTesting.h"
#include "fundix/system/systemException.h"
#include "testing/configDir/privateEntries.h"
#include "testing/configDir/runProgram.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"

namespace {

using TrevaloTesting::LogCapture;

// Builds a socket address from dotted text. sockaddr_storage is large and aligned enough for
// either family, and starting from zero leaves the port and padding defined.
struct sockaddr_storage V4(const char* text) {
   struct sockaddr_storage storage = {};
   auto* address = reinterpret_cast<struct sockaddr_in*>(&storage);
   address->sin_family = AF_INET;
   // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
   // function that returns one.
   EXPECT_EQ(1, inet_pton(AF_INET, text, &address->sin_addr)) << text;
   return storage;
}

struct sockaddr_storage V6(const char* text) {
   struct sockaddr_storage storage = {};
   auto* address = reinterpret_cast<struct sockaddr_in6*>(&storage);
   address->sin6_family = AF_INET6;
   EXPECT_EQ(1, inet_pton(AF_INET6, text, &address->sin6_addr)) << text;
   return storage;
}

bool IsLoopback(const struct sockaddr_storage& storage) {
   return QorUtil_IsLoopbackAddress(reinterpret_cast<const struct sockaddr*>(&storage));
}

// Runs a script with the input on its standard input and returns what it printed. A script that
// fails is reported with its error output, but the caller goes on with whatever came back, so
// callers compare the result as well.
std::string Python(const std::string& script, const std::string& input = "") {
   TrevaloTesting::ChildResult python =
       TrevaloTesting::RunProgramWithInput({"/usr/bin/python3", "-c", script}, input);
   EXPECT_TRUE(python.Exited(0)) << python.err;
   return python.out;
}

TEST(IpV4Address, DottedDecimalWithoutLeadingZeros) {
   uint8_t bytes[4] = {};
   EXPECT_TRUE(QorUtil_IsIpV4Address("192.168.1.10", bytes));
   EXPECT_EQ(192, bytes[0]);
   EXPECT_EQ(168, bytes[1]);
   EXPECT_EQ(1, bytes[2]);
   EXPECT_EQ(10, bytes[3]);
   EXPECT_TRUE(QorUtil_IsIpV4Address("255.255.255.255", bytes));
   EXPECT_EQ(255, bytes[3]);
   EXPECT_TRUE(QorUtil_IsIpV4Address("0.0.0.0"));
   // The last entry has an explicit length of 8, which takes in the NUL after the seven
   // characters; built from the bare literal it would be a valid address.
   const std::string invalid[] = {
       "192.168.01.10", "256.1.1.1", "1.2.3", "1.2.3.4.5", "", " 1.2.3.4", "1.2.3.4 ",
       "1.2.3.4\n",     "+1.2.3.4",  "1.2.3.-4", "1..2.3",  "1.2.3.4.", "a.b.c.d",
       "1.2.3.4%eth0",  "::1",       "1.2.3.0x4", "1.2.3.4/24", std::string("1.2.3.4\0", 8),
   };
   for (const std::string& text : invalid) {
      // A marker that must survive the call: a rejected text may not write into the caller's
      // array.
      bytes[0] = 7;
      EXPECT_FALSE(QorUtil_IsIpV4Address(text, bytes)) << text;
      EXPECT_FALSE(QorUtil_IsIpV4Address(text)) << text;
      EXPECT_EQ(7, bytes[0]) << text;
   }
}

// python3's ipaddress module is strict in the same way (no leading zeros
// since 3.9.5): both judge a generated corpus alike.
TEST(IpV4Address, AgreesWithPythonOnAGeneratedCorpus) {
   // The fixed seed repeats the same corpus from run to run, so a disagreement can be reproduced.
   std::mt19937 random(4115);
   // Gives a number from 0 to n - 1, each equally likely; pick(n) == 0 is therefore true about
   // once in n calls.
   auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
   std::vector<std::string> corpus;
   std::string input;
   for (int n = 0; n < 3000; ++n) {
      std::string text;
      const int parts = pick(3) == 0 ? 3 + 2 * pick(2) : 4;  // mostly 4, else 3 or 5
      for (int i = 0; i < parts; ++i) {
         if (i > 0) {
            // Now and then a doubled dot, which leaves an empty part between two numbers.
            text += pick(40) == 0 ? ".." : ".";
         }
         switch (pick(16)) {
            case 0:
               text += "0" + std::to_string(pick(30));  // a leading zero
               break;
            case 1:
               text += std::to_string(250 + pick(10));  // around 255
               break;
            case 2:
               text += std::to_string(pick(1000));
               break;
            case 3:
               // In three of four cases nothing is added, so this also makes empty parts.
               if (pick(4) == 0) text += "x";
               break;
            default:
               text += std::to_string(pick(256));
         }
      }
      // Puts one stray character at any position; the + 1 makes the end of the text a possible
      // place too.
      if (pick(30) == 0) text.insert(pick(static_cast<int>(text.size()) + 1), 1, " -+a%"[pick(5)]);
      corpus.push_back(text);
      // The generated texts hold no line feed, so one line stands for one text and the verdicts
      // come back in corpus order. The script strips just the line feed, which leaves stray blanks
      // for the parser to judge.
      input += text + "\n";
   }
   const std::string verdicts = Python(
       "import ipaddress, sys\n"
       "for line in sys.stdin:\n"
       "    try:\n"
       "        ipaddress.IPv4Address(line.rstrip('\\n')); print('1')\n"
       "    except ValueError:\n"
       "        print('0')\n",
       input);
   std::istringstream lines(verdicts);
   int valid = 0;
   for (const std::string& text : corpus) {
      std::string verdict;
      // Stops at a missing verdict, since each later text would otherwise be compared with
      // nothing.
      ASSERT_TRUE(std::getline(lines, verdict));
      EXPECT_EQ(verdict == "1", QorUtil_IsIpV4Address(text)) << '"' << text << '"';
      valid += verdict == "1";
   }
   // The corpus holds both kinds in numbers.
   EXPECT_GT(valid, 500);
   EXPECT_LT(valid, 2500);
}

TEST(Loopback, AddressesByFamily) {
   EXPECT_TRUE(IsLoopback(V4("127.255.0.1")));
   EXPECT_TRUE(IsLoopback(V4("127.0.0.0")));
   EXPECT_TRUE(IsLoopback(V4("127.0.0.1")));
   EXPECT_FALSE(IsLoopback(V4("128.0.0.1")));
   EXPECT_FALSE(IsLoopback(V4("126.255.255.255")));
   EXPECT_FALSE(IsLoopback(V4("0.0.0.0")));
   // "::1" is one only where the host has IPv6.
   EXPECT_EQ(QordOsLayer::IsIPv6Supported(), IsLoopback(V6("::1")));
   EXPECT_FALSE(IsLoopback(V6("::2")));
   // An IPv4 loopback written as an IPv6 address is none: the IPv6 branch compares all 16 bytes
   // with "::1" and never looks at the embedded IPv4 part.
   EXPECT_FALSE(IsLoopback(V6("::ffff:127.0.0.1")));
   EXPECT_FALSE(IsLoopback(V6("fe80::1")));
}

// The loopback table and the IPv4 pattern are made once however many
// threads use them first (this test runs in a process of its own under
// ctest, so its calls are the first).
TEST(Loopback, FirstUseFromManyThreads) {
   // Both addresses are built before the threads start and are only read by them.
   const struct sockaddr_storage inside = V4("127.1.2.3");
   const struct sockaddr_storage outside = V4("10.1.2.3");
   std::vector<std::thread> threads;
   // One counter for each thread, so the threads write to separate elements and need no lock; the
   // main thread reads them after the joins.
   std::vector<int> wrong(8, 0);
   for (int t = 0; t < 8; ++t) {
      // The index is captured by value because the loop changes it while the threads run. The rest
      // is captured by reference and outlives them, as they are joined below.
      threads.emplace_back([&, t] {
         for (int i = 0; i < 200; ++i) {
            uint8_t bytes[4];
            wrong[t] += !IsLoopback(inside) + IsLoopback(outside) +
                        !QorUtil_IsIpV4Address("10.20.30.40", bytes) + (bytes[2] != 30) +
                        QorUtil_IsIpV4Address("10.20.30.400");
         }
      });
   }
   for (std::thread& thread : threads) {
      thread.join();
   }
   for (int t = 0; t < 8; ++t) {
      EXPECT_EQ(0, wrong[t]) << "thread " << t;
   }
}

TEST(NumericAddress, FamiliesAndLinkLocal) {
   const struct {
      const char* text;
      bool numeric;
      bool ipv6;
      bool linkLocal;
   } cases[] = {
       {"10.1.2.3", true, false, false},
       {"::1", true, true, false},
       {"fe80::1", true, true, true},
       {"fe80::1%1", true, true, true},  // with a scope id
       {"febf:ffff::1", true, true, true},
       {"fec0::1", true, true, false},
       {"fe7f::1", true, true, false},
       {"2001:db8::5", true, true, false},
       {"::ffff:10.1.2.3", true, true, false},
       {"localhost", false, false, false},
       {"1.2.3.4.5", false, false, false},
       {"fe80::1::2", false, false, false},
       {"", false, false, false},
   };
   for (const auto& c : cases) {
      EXPECT_EQ(c.numeric, QorUtil_IsNumericAddress(c.text)) << c.text;
      EXPECT_EQ(c.ipv6, QorUtil_IsIpV6Literal(c.text)) << c.text;
      // Starts as the opposite of the expected answer, so the check passes only if the function
      // really writes the result.
      bool linkLocal = !c.linkLocal;
      // The return value tells whether the text is an IPv6 address, not whether it is link-local;
      // "::1" gives true here and false in the flag.
      EXPECT_EQ(c.ipv6, QorUtil_IsIpV6AddrLinkLocal(c.text, linkLocal)) << c.text;
      EXPECT_EQ(c.linkLocal, linkLocal) << c.text;
   }
   // python3 agrees on the link-local range.
   EXPECT_EQ("True False True False\n",
             Python("import ipaddress\n"
                    "print(*(ipaddress.IPv6Address(a).is_link_local for a in "
                    "('febf:ffff::1', 'fec0::1', 'fe80::1', 'fe7f::1')))\n"));
   // Created after the table above, whose rejected texts log errors too; the check below expects
   // its line to be the first one captured.
   LogCapture log;
   bool linkLocal = true;
   errno = 0;
   EXPECT_FALSE(QorUtil_IsIpV6AddrLinkLocal("10.1.2.3", linkLocal));
   EXPECT_FALSE(linkLocal);
   // Position 0 means that the log begins with this line. The error number and its text follow and
   // are not compared.
   EXPECT_EQ(0u, log.Records().find("[error] [QorUtil_IsIpV6AddrLinkLocal] Unable to getaddrinfo "
                                    "for 10.1.2.3: "))
       << log.Records();
   EXPECT_NE(std::string::npos, log.Records().find(", ignoring\n")) << log.Records();
}

TEST(HostNames, ShortNamesAndBlanks) {
   EXPECT_EQ("alpha", QorUtil_GetShortHostName("alpha.beta.gamma"));
   EXPECT_EQ("alpha", QorUtil_GetShortHostName("alpha"));
   EXPECT_EQ("", QorUtil_GetShortHostName(".beta"));
   EXPECT_EQ("", QorUtil_GetCanonicalHostName(" \t\r\n"));
   EXPECT_EQ("", QorUtil_GetCanonicalHostName(""));
   // An entry already in the list shows that the function appends and does not clear, and that a
   // blank host adds nothing.
   std::vector<std::string> list = {"kept"};
   QorUtil_ResolveAddresses(" \n", list);
   EXPECT_EQ(std::vector<std::string>{"kept"}, list);
   EXPECT_EQ("", QorUtil_ResolveFirstAddress("\t"));

   char name[256] = {};
   ASSERT_EQ(0, gethostname(name, sizeof name - 1));
   EXPECT_EQ(name, QorUtil_GetHostName());
}

// What getaddrinfo gives for "localhost" from this machine's /etc/hosts,
// record by record, is what getent ahosts lists.
TEST(HostNames, LocalhostResolvesAsGetentLists) {
   TrevaloTesting::ChildResult getent =
       TrevaloTesting::RunProgramWithInput({"/usr/bin/getent", "ahosts", "localhost"}, "");
   ASSERT_TRUE(getent.Exited(0)) << getent.err;
   std::vector<std::string> expected;
   std::istringstream lines(getent.out);
   for (std::string line; std::getline(lines, line);) {
      // The address is the first column of a getent line. Repeated addresses are kept, because
      // QorUtil_ResolveAddresses also appends one entry for each record.
      expected.push_back(line.substr(0, line.find_first_of(" \t")));
   }
   ASSERT_FALSE(expected.empty());
   std::vector<std::string> list;
   QorUtil_ResolveAddresses("localhost", list);
   EXPECT_EQ(expected, list);
   EXPECT_EQ(expected.front(), QorUtil_ResolveFirstAddress("localhost"));
   EXPECT_TRUE(QorUtil_IsLoopbackHost("localhost"));
   EXPECT_TRUE(QorUtil_IsLoopbackHost("127.0.0.2"));
   EXPECT_FALSE(QorUtil_IsLoopbackHost("10.1.2.3"));
   // The first address as text resolves to itself and so shares a numeric form with "localhost".
   EXPECT_TRUE(QorUtil_IsSameHost("localhost", expected.front()));
   EXPECT_FALSE(QorUtil_IsSameHost("localhost", "10.1.2.3"));
}

// The canonical names python3 gets with AI_CANONNAME, in lower case. The
// machine's own name need not resolve everywhere (containers without it in
// /etc/hosts): python3 then answers "-" and the name stays as it is.
TEST(HostNames, CanonicalNamesAgreeWithPython) {
   const std::string host = QorUtil_GetHostName();
   ASSERT_FALSE(host.empty());
   // The names go in on standard input: with no further arguments sys.argv has one element, and
   // the script reads its input instead.
   const std::string names = Python(
       "import socket, sys\n"
       "for host in sys.argv[1:] if len(sys.argv) > 1 else sys.stdin.read().split():\n"
       "    try:\n"
       "        print(socket.getaddrinfo(host, None, 0, 0, 0, socket.AI_CANONNAME)[0][3].lower())\n"
       "    except OSError:\n"
       "        print('-')\n",
       "localhost LocalHost " + host);
   const std::string prefix = "localhost\nlocalhost\n";
   // Two spellings of localhost must give the same lower-case name before the machine's own name
   // is looked at.
   ASSERT_EQ(names.compare(0, prefix.size(), prefix), 0) << names;
   if (names != prefix + "-\n") {
      EXPECT_EQ(prefix + QorUtil_GetCanonicalHostName(host) + "\n", names);
   }
   EXPECT_EQ("localhost", QorUtil_GetCanonicalHostName("LOCALHOST"));
   EXPECT_EQ("localhost", QorUtil_GetCanonicalHostName("localhost"));
}

// Lookups of names that are nowhere: a private /etc/hosts and name-service
// order ("files" only) keep them off the network.
class PrivateHostsTest : public testing::Test {
protected:
   // Runs the test again inside, with the host table below; false inside.
   bool RunInside() {
      // The second run finds itself inside and goes on to the checks. In the first run a true
      // result means that the caller must start the second one and return, or the checks would run
      // against the machine's own host table.
      if (TrevaloTesting::InsidePrivateEntries()) {
         return false;
      }
      _dir = std::make_unique<TrevaloTesting::TempDir>();
      // The temporary stream is closed at the end of the statement, so the file is complete before
      // the second run reads it.
      std::ofstream(*_dir / "nsswitch.conf") << "passwd: files\ngroup: files\nhosts: files\n";
      std::ofstream(*_dir / "hosts") << "127.0.0.1 localhost\n"
                                        "192.0.2.10 alpha.beta.gamma alpha\n"
                                        "192.0.2.10 alias.example\n"
                                        "192.0.2.11 other.example OTHER\n"
                                        "2001:db8::5 six.example\n"
                                        "192.0.2.20 "
                                     << QorUtil_GetHostName() << "\n";
      return true;
   }
   // A member, so that the directory still exists while the second run uses it.
   std::unique_ptr<TrevaloTesting::TempDir> _dir;
};

TEST_F(PrivateHostsTest, NamesThatResolveOnlyThroughTheHostTable) {
   if (RunInside()) {
      TREVALO_RUN_WITH_PRIVATE_ENTRIES("1", "/etc", _dir->Path());
      return;
   }
   LogCapture log;
   // Takes two steps: the address gives "alpha.beta.gamma", and the cut at the first "." gives
   // "alpha".
   EXPECT_EQ("alpha", QorUtil_GetShortHostName("192.0.2.10"));
   EXPECT_EQ("other.example", QorUtil_GetNameOfAddress("192.0.2.11"));
   EXPECT_EQ("nowhere", QorUtil_GetNameOfAddress("nowhere"));
   // The unresolved "nowhere" above must leave no log line; QorUtil_GetNameOfAddress hands back
   // its input silently.
   EXPECT_EQ("", log.Records());
   // No reverse name: the address whole, after the error line.
   EXPECT_EQ("192.0.2.99", QorUtil_GetShortHostName("192.0.2.99"));
   EXPECT_EQ("[error] [QorUtil] Failed to lookup dns name for 192.0.2.99\n", log.Records());
}

TEST_F(PrivateHostsTest, SameHostAndLocalAddresses) {
   if (RunInside()) {
      TREVALO_RUN_WITH_PRIVATE_ENTRIES("1", "/etc", _dir->Path());
      return;
   }
   const struct {
      const char* a;
      const char* b;
      bool same;
   } cases[] = {
       {"alpha", "alias.example", true},   {"alpha", "192.0.2.10", true},
       {"alpha", "other.example", false},  {"OTHER", "other.example", true},
       // A name that does not resolve compares as text.
       {"a", "a", true},                   {"a", "A", false},
       {"nowhere", "alpha", false},        {"alpha", "nowhere", false},
   };
   // The rows with "nowhere" on either side show that one failed lookup is enough to fall back to
   // comparing the texts.
   for (const auto& c : cases) {
      EXPECT_EQ(c.same, QorUtil_IsSameHost(c.a, c.b)) << c.a << " / " << c.b;
   }
   EXPECT_TRUE(QorUtil_IsLocalHostAddress("192.0.2.20"));
   EXPECT_FALSE(QorUtil_IsLocalHostAddress("127.0.0.1"));
   EXPECT_FALSE(QorUtil_IsLocalHostAddress("192.0.2.10"));
   EXPECT_FALSE(QorUtil_IsLoopbackHost("alpha"));
   // Caught by hand because the error code and the message are both checked; returning normally is
   // reported as a failure.
   try {
      QorUtil_IsLoopbackHost("nowhere");
      ADD_FAILURE() << "no exception";
   } catch (const Fundix::SystemException& e) {
      EXPECT_EQ(EAI_NONAME, e.GetErrorCode());
      EXPECT_NE(std::string::npos, std::string(e.what()).find(gai_strerror(EAI_NONAME)))
          << e.what();
   }
}

TEST_F(PrivateHostsTest, CanonicalNamesAndAddressLists) {
   if (RunInside()) {
      TREVALO_RUN_WITH_PRIVATE_ENTRIES("1", "/etc", _dir->Path());
      return;
   }
   // Host names are matched without regard to case, and the answer is the first name on the line,
   // not the alias asked for.
   EXPECT_EQ("alpha.beta.gamma", QorUtil_GetCanonicalHostName("ALPHA"));
   EXPECT_EQ("other.example", QorUtil_GetCanonicalHostName("OTHER"));
   LogCapture log;
   // The lookup takes the text untrimmed; the trimmed text, lower-cased,
   // is the answer when it fails.
   EXPECT_EQ("alpha", QorUtil_GetCanonicalHostName(" Alpha\n"));
   EXPECT_EQ("nowhere", QorUtil_GetCanonicalHostName("NoWhere"));
   const std::string records = log.Records();
   // The two blanks before Alpha are the one in the message and the one the host text begins with:
   // the message shows the host untrimmed.
   EXPECT_EQ(0u, records.find("[warning] [QorUtil] Failed to lookup address info for  Alpha\n"))
       << records;
   EXPECT_NE(std::string::npos,
             records.find("[warning] [QorUtil] Failed to lookup address info for NoWhere\n"))
       << records;

   std::vector<std::string> list;
   QorUtil_ResolveAddresses("six.example", list);
   ASSERT_FALSE(list.empty());
   // The address may come once for each socket type, so all entries are compared and their number
   // is left open.
   for (const std::string& address : list) {
      EXPECT_EQ("2001:db8::5", address);
   }
   list.clear();
   QorUtil_ResolveAddresses(" nowhere\t", list);
   // The surrounding blank and tab are gone, since a failed lookup appends the trimmed host.
   EXPECT_EQ(std::vector<std::string>{"nowhere"}, list);
   EXPECT_EQ("192.0.2.10", QorUtil_ResolveFirstAddress("alias.example"));
   EXPECT_EQ("nowhere", QorUtil_ResolveFirstAddress("nowhere"));
}

// Listening needs a thread of the pool, which the base fixture supplies.
class FreeLocalPortTest : public TrevaloTesting::PoolThreadTest {};

// A port that a python3 listener holds is skipped.
TEST_F(FreeLocalPortTest, SkipsAPortInUse) {
   // Keeps its port occupied until the test ends, as the searches below all start there.
   TrevaloTesting::TcpPeer holder("silent");
   const int held = holder.Port();
   ASSERT_GT(held, 0);
   // The range is the occupied port alone, so the search runs out and gives -1.
   EXPECT_EQ(-1, QorUtil_FindFreeLocalPort(held, 1));
   // The port found was let go: it can be listened on again, unless some
   // other program took it in between, so a few rounds are allowed.
   bool listened = false;
   for (int round = 0; round < 5 && !listened; round++) {
      const int32_t found = QorUtil_FindFreeLocalPort(held, 50);
      // The search starts at the occupied port and must go past it; with a count of 50 the last
      // port tried is held + 49.
      EXPECT_GT(found, held);
      EXPECT_LT(found, held + 50);
      Fundix::Ref<Fundix::System::TCPServerSocket> again = TrevaloTesting::NewServerSocket();
      try {
         again->Listen("localhost", found);
         listened = true;
      } catch (const Fundix::Exception&) {
      }
      // Closed after a failed attempt as well, before the next round makes a new socket.
      again->Close();
   }
   EXPECT_TRUE(listened);
   EXPECT_EQ(-1, QorUtil_FindFreeLocalPort(held, 0));
   // A negative count is treated as an empty range, not as a search downwards.
   EXPECT_EQ(-1, QorUtil_FindFreeLocalPort(held, -5));
}

// A count of 0 never reaches the socket layer: it answers even on a thread
// that is no pool thread, where listening would throw.
TEST(FreeLocalPort, NoCountNoListening) {
   EXPECT_EQ(-1, QorUtil_FindFreeLocalPort(1024, 0));
}

}  // namespace
