#include "trevalo/hostListFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "fundix/main/exception.h"
#include "testing/report/reportFixture.h"
#include "testing/tempDir.h"
#include "trevalo/hostSelection.h"

namespace Trevalo {
namespace {

Fundix::Ref<HostInfo> MakeHost(const std::string& id, const std::string& name,
                               const std::string& dnsName, const std::string& ipAddress) {
   Fundix::Ref<HostInfo> host(new HostInfo);
   host->id = id;
   host->name = name;
   host->dnsName = dnsName;
   host->ipAddress = ipAddress;
   host->userName = "root";
   host->password = "secret";
   return host;
}

// Writes chosen as a host list and gives the list back as the host-id file
// over all: the hosts it selects; written receives the list's text.
HostList WrittenAndSelected(const HostList& chosen, const HostList& all, std::string& written) {
   TrevaloTesting::TempDir dir;
   WriteHostList(chosen, (dir / "hosts.txt").c_str());
   written = TrevaloTesting::ReadWholeFile(dir / "hosts.txt");
   HostList selected;
   SelectHostsFromFile((dir / "hosts.txt").c_str(), all, selected);
   return selected;
}

unsigned ModeOf(const std::string& path) {
   struct stat st;
   return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

TEST(WriteHostList, WritesIdDnsNameAddressAndNameInListOrder) {
   HostList hosts;
   hosts.push_back(MakeHost("12", "host12", "host12.example.com", "10.0.0.12"));
   // NULL columns arrive as empty texts and stay empty in the line.
   hosts.push_back(MakeHost("3", "host3", "", ""));
   hosts.push_back(MakeHost("4", "", "host4.example.com", "10.0.0.4"));
   TrevaloTesting::TempDir dir;
   WriteHostList(hosts, (dir / "hosts.txt").c_str());
   EXPECT_EQ(
       "12, host12.example.com, 10.0.0.12, host12\n"
       "3, , , host3\n"
       "4, host4.example.com, 10.0.0.4, \n",
       TrevaloTesting::ReadWholeFile(dir / "hosts.txt"));
   EXPECT_EQ(0600u & ~TrevaloTesting::CurrentUmask(), ModeOf(dir / "hosts.txt"));
}

TEST(WriteHostList, EmptiesAnExistingFileAndKeepsItsMode) {
   TrevaloTesting::TempDir dir;
   const std::string path = dir / "hosts.txt";
   TrevaloTesting::WriteWholeFile(path, std::string(5000, 'x'));
   ASSERT_EQ(0, ::chmod(path.c_str(), 0640));
   HostList hosts;
   hosts.push_back(MakeHost("1", "a", "a.example.com", "10.0.0.1"));
   WriteHostList(hosts, path.c_str());
   EXPECT_EQ("1, a.example.com, 10.0.0.1, a\n", TrevaloTesting::ReadWholeFile(path));
   EXPECT_EQ(0640u, ModeOf(path));

   WriteHostList(HostList(), path.c_str());
   EXPECT_EQ("", TrevaloTesting::ReadWholeFile(path));
}

// Lines are written in blocks of many: a long list, with a line longer
// than a block in the middle, comes out whole and in order.
TEST(WriteHostList, LongListsAndLongLinesComeOutWhole) {
   HostList hosts;
   std::string expected;
   for (int i = 0; i < 5000; ++i) {
      std::string id = std::to_string(i);
      std::string name = i == 2500 ? std::string(200000, 'n') : "host-" + id;
      hosts.push_back(MakeHost(id, name, name + ".example.com", "10.0.0." + id));
      expected += id + ", " + name + ".example.com, 10.0.0." + id + ", " + name + "\n";
   }
   TrevaloTesting::TempDir dir;
   WriteHostList(hosts, (dir / "hosts.txt").c_str());
   EXPECT_TRUE(expected == TrevaloTesting::ReadWholeFile(dir / "hosts.txt"));
}

TEST(WriteHostList, ALineCanBeGivenBackAsTheHostIdFile) {
   HostList all;
   all.push_back(MakeHost("1", "a", "a.example.com", "10.0.0.1"));
   all.push_back(MakeHost("2", "b", "b.example.com", "10.0.0.2"));
   all.push_back(MakeHost("3", "c", "c.example.com", "10.0.0.3"));
   std::string written;
   HostList selected = WrittenAndSelected({all.back(), all.front()}, all, written);
   ASSERT_EQ(2u, selected.size());
   EXPECT_EQ("1", selected.front()->id);
   EXPECT_EQ("3", selected.back()->id);
}

// Texts from the database are written as psql's text output writes them:
// a name with a line break cannot add a line, which an administrator who
// edits the list into a host-id file would select. Other control
// characters, C1 too, stay as psql leaves them.
TEST(WriteHostList, ControlCharactersOfNamesAreEscapedAsPsqlWritesThem) {
   HostList all;
   all.push_back(MakeHost("1", "x\n7, forged.dns, 10.6.6.6, forged\r", "a\tb.example.com",
                          "10.0.0.1"));
   all.push_back(MakeHost("7", "host7", "host7.example.com", "10.0.0.7"));
   all.push_back(MakeHost("8\\", "back\\slash", "\x01raw-bytes\x7f\xc3\xbc\xc2\x9b", "10.0.0.8"));
   std::string written;
   HostList selected = WrittenAndSelected({all.front(), all.back()}, all, written);
   EXPECT_EQ(
       "1, a\\tb.example.com, 10.0.0.1, x\\n7, forged.dns, 10.6.6.6, forged\\r\n"
       "8\\\\, \x01raw-bytes\x7f\xc3\xbc\xc2\x9b, 10.0.0.8, back\\\\slash\n",
       written);
   ASSERT_EQ(1u, selected.size());
   EXPECT_EQ("1", selected.front()->id);
}

TEST(WriteHostList, AFileThatCannotBeCreatedThrows) {
   TrevaloTesting::TempDir dir;
   EXPECT_THROW(WriteHostList(HostList(), (dir / "missing/hosts.txt").c_str()), Fundix::Exception);
}

}  // namespace
}  // namespace Trevalo
