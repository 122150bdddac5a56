#include "trevalo/hostFileNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace Trevalo {
namespace {

Fundix::Ref<HostInfo> MakeHost(const std::string& id, const std::string& name) {
   Fundix::Ref<HostInfo> host(new HostInfo);
   host->id = id;
   host->name = name;
   return host;
}

TEST(HostFileNames, SafeDistinctNamesStayAndTheOthersGetTheirIdAdded) {
   HostList hosts;
   hosts.push_back(MakeHost("1", "host1.example.com"));
   hosts.push_back(MakeHost("2", "../x"));
   hosts.push_back(MakeHost("3", "."));
   hosts.push_back(MakeHost("4", ".."));
   hosts.push_back(MakeHost("5", std::string("a\0b", 3)));
   hosts.push_back(MakeHost("6", "twin"));
   hosts.push_back(MakeHost("7", "twin"));
   hosts.push_back(MakeHost("8", "<script>alert(1)</script>"));
   hosts.push_back(MakeHost("9", "50%/x"));
   hosts.push_back(MakeHost("10", ""));
   hosts.push_back(MakeHost("11", "host 11"));
   hosts.push_back(MakeHost("12", "esc\x1b[31m\x1b]0;t\x07"));
   hosts.push_back(MakeHost("13",
                            "cr\r\nbs\x08"
                            "del\x7f\ttab"));
   hosts.push_back(MakeHost("a/b", "/"));
   // C1 in UTF-8 (CSI, OSC, NEL, DCS) and as lone bytes; the other
   // characters whose bytes are in 0x80..0x9F are no control.
   hosts.push_back(MakeHost("16", "c1\xC2\x9BH\xC2\x9Dt\xC2\x85\xC2\x90"));
   hosts.push_back(MakeHost("17", "lone\x9BH\xE2\x80"));
   hosts.push_back(MakeHost("18", "r\xC5\x99-\xE2\x80\x94-\xC2\xA0"));
   const HostFileNameMap names = MakeHostFileNames(hosts);

   std::vector<std::string> got;
   for (const Fundix::Ref<HostInfo>& host : hosts) got.push_back(names.at(host.Get()));
   const std::vector<std::string> expected = {"host1.example.com",
                                              "..%2Fx-2",
                                              ".-3",
                                              "..-4",
                                              "a%00b-5",
                                              "twin-6",
                                              "twin-7",
                                              "<script>alert(1)<%2Fscript>-8",
                                              "50%25%2Fx-9",
                                              "",
                                              "host 11",
                                              "esc%1B[31m%1B]0;t%07-12",
                                              "cr%0D%0Abs%08del%7F%09tab-13",
                                              "%2F-a%2Fb",
                                              "c1%C2%9BH%C2%9Dt%C2%85%C2%90-16",
                                              "lone%9BH\xE2%80-17",
                                              "r\xC5\x99-\xE2\x80\x94-\xC2\xA0"};
   EXPECT_EQ(expected, got);
   for (const std::string& name : got) {
      EXPECT_TRUE(IsSafeFileName(name)) << name;
   }
}

TEST(HostFileNames, ARenamedHostNeverTakesAnotherHostsName) {
   HostList hosts;
   hosts.push_back(MakeHost("5", "a"));
   hosts.push_back(MakeHost("6", "a"));
   // Already named like the renamed forms of the twins above.
   hosts.push_back(MakeHost("1", "a-5"));
   hosts.push_back(MakeHost("2", "a-6"));
   // Twins in name and id as well (the database would not hold them).
   hosts.push_back(MakeHost("9", "b"));
   hosts.push_back(MakeHost("9", "b"));
   const HostFileNameMap names = MakeHostFileNames(hosts);
   std::set<std::string> distinct;
   for (const auto& entry : names) distinct.insert(entry.second);
   EXPECT_EQ(hosts.size(), distinct.size());
   EXPECT_EQ("a-5", names.at(std::next(hosts.begin(), 2)->Get()));
   EXPECT_EQ("a-5-2", names.at(hosts.front().Get()));
   EXPECT_EQ("a-6-2", names.at(std::next(hosts.begin(), 1)->Get()));
}

TEST(HostFileNames, TheOrderOfTheHostsDoesNotChangeTheNames) {
   HostList hosts;
   for (const char* id : {"4", "1", "3", "2"}) hosts.push_back(MakeHost(id, "same"));
   hosts.push_back(MakeHost("0", "same-1"));
   std::vector<const HostInfo*> order;
   for (const Fundix::Ref<HostInfo>& host : hosts) order.push_back(host.Get());
   const HostFileNameMap first = MakeHostFileNames(order);
   std::reverse(order.begin(), order.end());
   EXPECT_EQ(first, MakeHostFileNames(order));
   std::rotate(order.begin(), order.begin() + 2, order.end());
   EXPECT_EQ(first, MakeHostFileNames(order));
}

// A name is a path component: with the page's suffix it must stay within
// the file system's 255 bytes, or creating the page fails.
TEST(HostFileNames, LongNamesAreCutAtACharacterAndStayDistinct) {
   std::string umlauts;
   for (int i = 0; i < 120; i++) umlauts += "\xC3\xBC";  // 240 bytes
   const std::string fits(kMaxHostFileNameBytes, 'a');
   HostList hosts;
   hosts.push_back(MakeHost("1", fits));
   hosts.push_back(MakeHost("2", fits + "b"));
   hosts.push_back(MakeHost("3", fits + "c"));
   hosts.push_back(MakeHost("14", umlauts));
   hosts.push_back(MakeHost("15", umlauts + "x"));
   std::string csis;
   for (int i = 0; i < 100; i++) csis += "\xC2\x9B";
   hosts.push_back(MakeHost("16", csis));
   hosts.push_back(MakeHost("17", std::string(100, '\x9B')));
   hosts.push_back(MakeHost(std::string(300, '9'), "short"));
   hosts.push_back(MakeHost(std::string(300, '9'), "short"));
   const HostFileNameMap names = MakeHostFileNames(hosts);

   auto nameOf = [&](size_t i) { return names.at(std::next(hosts.begin(), i)->Get()); };
   EXPECT_EQ(fits, nameOf(0));
   EXPECT_EQ(fits.substr(0, kMaxHostFileNameBytes - 2) + "-2", nameOf(1));
   EXPECT_EQ(fits.substr(0, kMaxHostFileNameBytes - 2) + "-3", nameOf(2));
   // Before "-14" there is room for 231 bytes: 115 whole characters, and
   // not the first byte of the 116th.
   EXPECT_EQ(umlauts.substr(0, 2 * 115) + "-14", nameOf(3));
   EXPECT_EQ(umlauts.substr(0, 2 * 115) + "-15", nameOf(4));
   // A control character is encoded whole or not at all: 38 of "%C2%9B",
   // and of the lone bytes 77 of "%9B".
   std::string encodedCsis, encodedBytes;
   for (int i = 0; i < 38; i++) encodedCsis += "%C2%9B";
   for (int i = 0; i < 77; i++) encodedBytes += "%9B";
   EXPECT_EQ(encodedCsis + "-16", nameOf(5));
   EXPECT_EQ(encodedBytes + "-17", nameOf(6));
   std::set<std::string> distinct;
   for (const auto& entry : names) {
      const std::string& name = entry.second;
      distinct.insert(name);
      EXPECT_LE(name.size() + std::string(kHostPageSuffix).size(), size_t{255}) << name;
      EXPECT_TRUE(IsSafeFileName(name)) << name;
   }
   EXPECT_EQ(hosts.size(), distinct.size());
}

}  // namespace
}  // namespace Trevalo
