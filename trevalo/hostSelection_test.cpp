#include "trevalo/hostSelection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
