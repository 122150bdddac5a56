#include "trevalo/hostSelection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/system/fileIOException.h"
#include "testing/report/reportFixture.h"
#include "testing/tempDir.h"

namespace Trevalo {
namespace {

HostList MakeHosts(const std::vector<std::string>& ids) {
   HostList hosts;
   for (const std::string& id : ids) {
      Fundix::Ref<HostInfo> host(new HostInfo);
      host->id = id;
      host->name = "host-" + id;
      hosts.push_back(host);
   }
   return hosts;
}

std::string SelectedIds(const HostList& hosts) {
   std::string ids;
   for (const Fundix::Ref<HostInfo>& host : hosts) {
      ids += "[" + host->id + "]";
   }
   return ids;
}

TEST(SelectHostsFromFile, TakesTheIdBeforeTheFirstCommaAndKeepsTheDatabaseOrder) {
   const HostList all = MakeHosts({"7", "12", "3", " 5", "5", "", "9,9", "a b"});
   struct Case {
      const char* what;
      std::string file;
      std::string expected;
   };
   const Case cases[] = {
       {"ids alone", "12\n7\n", "[7][12]"},
       {"the rest of a list-mode line is ignored", "3, host3.example.com, 10.0.0.3, host3\n", "[3]"},
       {"id with a trailing comma", "12,\n", "[12]"},
       {"repeated ids count once, file order does not matter", "3\n7\n3\n3,x\n", "[7][3]"},
       {"blanks are not trimmed", " 5\n7 \n", "[ 5]"},
       {"an empty line selects the host with the empty id", "\n", "[]"},
       {"CR LF and lone CR end lines too", "7\r\n12\r3\r\n", "[7][12][3]"},
       {"the last line needs no terminator", "7\n12", "[7][12]"},
       {"an id holding a comma can never be named", "9,9\n", ""},
       {"an inner blank belongs to the id", "a b\n", "[a b]"},
       {"unknown ids are ignored", "100\nhost\n", ""},
       {"an empty file selects nothing", "", ""},
   };
   TrevaloTesting::TempDir dir;
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      TrevaloTesting::WriteWholeFile(dir / "ids.txt", c.file);
      HostList selected;
      SelectHostsFromFile((dir / "ids.txt").c_str(), all, selected);
      EXPECT_EQ(c.expected, SelectedIds(selected));
   }
}

TEST(SelectHostsFromFile, SharesTheHostRecordsAndAppends) {
   const HostList all = MakeHosts({"1", "2"});
   TrevaloTesting::TempDir dir;
   TrevaloTesting::WriteWholeFile(dir / "ids.txt", "2\n");
   HostList selected = MakeHosts({"earlier"});
   SelectHostsFromFile((dir / "ids.txt").c_str(), all, selected);
   ASSERT_EQ(2u, selected.size());
   EXPECT_EQ("earlier", selected.front()->id);
   EXPECT_EQ(all.back().Get(), selected.back().Get());
   EXPECT_EQ(2, all.back()->GetRefCount());
}

// The file may name anything; a line or a file past its bound ends the
// selection with a message, after reading no more than the bound.
TEST(SelectHostsFromFile, ALineOrAFilePastItsBoundIsRefused) {
   const std::string longestId(kMaxHostIdLineBytes, '7');
   const HostList all = MakeHosts({"1", longestId});
   TrevaloTesting::TempDir dir;
   const std::string path = dir / "ids.txt";
   auto select = [&](const std::string& file) {
      HostList selected;
      try {
         SelectHostsFromFile(file.c_str(), all, selected);
      } catch (const Fundix::Exception& e) {
         return std::string(e.what());
      }
      return std::to_string(selected.size()) + " selected";
   };
   const std::string tooLong =
       "The host-id file " + path + " has a line longer than 4096 bytes.";
   TrevaloTesting::WriteWholeFile(path, "1\n" + longestId + "\r\n");
   EXPECT_EQ("2 selected", select(path));
   TrevaloTesting::WriteWholeFile(path, longestId + ", name\n");
   EXPECT_EQ(tooLong, select(path));
   TrevaloTesting::WriteWholeFile(path, "1\n" + longestId + "7");
   EXPECT_EQ(tooLong, select(path));
   EXPECT_EQ("The host-id file /dev/zero has a line longer than 4096 bytes.", select("/dev/zero"));

   // 64 MiB of lines is read whole; one byte more is refused.
   std::string lines;
   lines.reserve(kMaxHostIdFileBytes + 1);
   lines += "1\n";
   lines.append(kMaxHostIdFileBytes - 2, '\n');
   TrevaloTesting::WriteWholeFile(path, lines);
   EXPECT_EQ("1 selected", select(path));
   TrevaloTesting::WriteWholeFile(path, lines + "1");
   EXPECT_EQ("The host-id file " + path + " is larger than 67108864 bytes.", select(path));
}

TEST(SelectHostsFromFile, AMissingFileThrowsTheFileException) {
   const HostList all = MakeHosts({"1"});
   TrevaloTesting::TempDir dir;
   HostList selected;
   EXPECT_THROW(SelectHostsFromFile((dir / "missing.txt").c_str(), all, selected),
                Fundix::FileIOException);
   EXPECT_TRUE(selected.empty());
}

}  // namespace
}  // namespace Trevalo
