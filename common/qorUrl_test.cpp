#include "common/qorUrl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/qorUtilFile.h"
#include "common/urlHelper.h"
#include "common/urlTesting.h"
#include "testing/deathTest.h"
#include "testing/logCapture.h"

namespace {

using TrevaloTesting::LogCapture;
using UrlTesting::SetTables;
using UrlTesting::Tables;

const std::string kId1 = "0AaF0AaF-0AaF0AaF-0AaF-0AaF0AaF0AaF";  // 8-8-4-12
const std::string kId2 = "0AaF0AaF-0AaF0AaF";                    // 8-8

struct Conversion {
   const char* what;
   Tables tables;
   std::string input;
   std::string hostName;
   std::string url;
   std::string host;
   std::string path;
   std::string localPath;
   bool isUrl;
};

const Tables kPlain{"10.23.30.40", {}, {}, {}};
const Tables kEveryTable{"192.168.0.1", {"/quenfs/uuid"}, {"/quenfs/uuid"}, {0, 1, 2}};

// What a Url built from input and hostName holds, on the given tables.
const std::vector<Conversion>& Conversions() {
   static const std::vector<Conversion> table = {
       {"an empty path on a remote host", kPlain, "", "1.2.3.4", "netfs://1.2.3.4/", "1.2.3.4", "",
        "", false},
       {"a local path no table claims", kPlain, "C:\\Temp\\testurl.txt", "",
        "netfs://10.23.30.40/C:\\Temp\\testurl.txt", "10.23.30.40", "C:\\Temp\\testurl.txt",
        "C:\\Temp\\testurl.txt", false},
       {"a path on a named host", kPlain, "C:\\Temp\\testurl.txt", "10.23.30.50",
        "netfs://10.23.30.50/C:\\Temp\\testurl.txt", "10.23.30.50", "C:\\Temp\\testurl.txt", "",
        false},
       {"a datastore prefix",
        {"10.23.30.40", {"/quenfs/sanfs-uuid"}, {}, {}},
        "/quenfs/sanfs-uuid/vm\\vm.grelp",
        "",
        "ds:///quenfs/sanfs-uuid/vm\\vm.grelp",
        "",
        "/quenfs/sanfs-uuid/vm\\vm.grelp",
        "/quenfs/sanfs-uuid/vm\\vm.grelp",
        false},
       {"a datastore prefix with backslashes",
        {"10.23.30.40", {"\\quenfs\\sanfs-uuid"}, {}, {}},
        "\\quenfs\\sanfs-uuid/vm\\vm.grelp",
        "",
        "ds://\\quenfs\\sanfs-uuid/vm\\vm.grelp",
        "",
        "\\quenfs\\sanfs-uuid/vm\\vm.grelp",
        "\\quenfs\\sanfs-uuid/vm\\vm.grelp",
        false},
       {"a non-datastore prefix with backslashes",
        {"10.23.30.60", {}, {"\\quenfs\\uuid"}, {}},
        "\\quenfs\\uuid/vm\\vm.grelp",
        "",
        "netfs://10.23.30.60/\\quenfs\\uuid/vm\\vm.grelp",
        "10.23.30.60",
        "\\quenfs\\uuid/vm\\vm.grelp",
        "\\quenfs\\uuid/vm\\vm.grelp",
        false},
       {"a non-datastore prefix",
        {"10.23.30.60", {}, {"/quenfs/uuid"}, {}},
        "/quenfs/uuid//vm/vm.grelp",
        "",
        "netfs://10.23.30.60//quenfs/uuid/vm/vm.grelp",
        "10.23.30.60",
        "/quenfs/uuid/vm/vm.grelp",
        "/quenfs/uuid//vm/vm.grelp",
        false},
       {"the 8-8-4-12 pattern, below the volume",
        {"10.23.30.40", {}, {}, {0}},
        "/quenfs/volumes/" + kId1 + "/foo",
        "",
        "ds:///quenfs/volumes/" + kId1 + "/foo",
        "",
        "/quenfs/volumes/" + kId1 + "/foo",
        "/quenfs/volumes/" + kId1 + "/foo",
        false},
       {"the 8-8-4-12 pattern, the volume itself",
        {"10.23.30.40", {}, {}, {0}},
        "/quenfs/volumes/" + kId1,
        "",
        "ds:///quenfs/volumes/" + kId1,
        "",
        "/quenfs/volumes/" + kId1,
        "/quenfs/volumes/" + kId1,
        false},
       {"the 8-8 pattern",
        {"10.23.30.40", {}, {}, {1}},
        "/quenfs/volumes/" + kId2 + "/bar",
        "",
        "ds:///quenfs/volumes/" + kId2 + "/bar",
        "",
        "/quenfs/volumes/" + kId2 + "/bar",
        "/quenfs/volumes/" + kId2 + "/bar",
        false},
       {"an 8-8 volume under the 8-8-4-12 pattern",
        {"10.23.30.40", {}, {}, {0}},
        "/quenfs/volumes/" + kId2 + "/bar",
        "",
        "netfs://10.23.30.40//quenfs/volumes/" + kId2 + "/bar",
        "10.23.30.40",
        "/quenfs/volumes/" + kId2 + "/bar",
        "/quenfs/volumes/" + kId2 + "/bar",
        false},
       {"a pattern found mid-path",
        {"10.23.30.40", {}, {}, {0, 1, 2}},
        "/mnt/quenfs/volumes/" + kId2,
        "",
        "netfs://10.23.30.40//mnt/quenfs/volumes/" + kId2,
        "10.23.30.40",
        "/mnt/quenfs/volumes/" + kId2,
        "/mnt/quenfs/volumes/" + kId2,
        false},
       {"a non-datastore prefix before a pattern",
        {"10.23.30.40", {}, {"/quenfs/volumes/" + kId2}, {1}},
        "/quenfs/volumes/" + kId2 + "/x",
        "",
        "netfs://10.23.30.40//quenfs/volumes/" + kId2 + "/x",
        "10.23.30.40",
        "/quenfs/volumes/" + kId2 + "/x",
        "/quenfs/volumes/" + kId2 + "/x",
        false},
       {"a datastore prefix before a non-datastore one",
        {"10.23.30.40", {"/d"}, {"/d"}, {}},
        "/d/x",
        "",
        "ds:///d/x",
        "",
        "/d/x",
        "/d/x",
        false},
       {"the local host's URL", kEveryTable, "netfs://192.168.0.1//vm/vm.grelp", "",
        "netfs://192.168.0.1//vm/vm.grelp", "192.168.0.1", "/vm/vm.grelp", "/vm/vm.grelp", true},
       {"another host's URL", kEveryTable, "netfs://192.168.0.2//vm/vm.grelp", "1.1.1.1",
        "netfs://192.168.0.2//vm/vm.grelp", "192.168.0.2", "/vm/vm.grelp", "", true},
       {"one slash after the host", kEveryTable, "netfs://192.168.0.1/vm/vm.grelp", "",
        "netfs://192.168.0.1/vm/vm.grelp", "192.168.0.1", "vm/vm.grelp", "vm/vm.grelp", true},
       {"a datastore URL, whatever the tables", kEveryTable, "ds:///quenfs/uuid/vm/vm.grelp", "",
        "ds:///quenfs/uuid/vm/vm.grelp", "", "/quenfs/uuid/vm/vm.grelp", "/quenfs/uuid/vm/vm.grelp",
        true},
       {"doubled slashes in a datastore URL", kPlain,
        "ds:///quenfs/volumes/5cb2a7e1-4d19be30-a7c4-3f8e21b05d96/vm1//vm1.zantor", "",
        "ds:///quenfs/volumes/5cb2a7e1-4d19be30-a7c4-3f8e21b05d96/vm1/vm1.zantor", "",
        "/quenfs/volumes/5cb2a7e1-4d19be30-a7c4-3f8e21b05d96/vm1/vm1.zantor",
        "/quenfs/volumes/5cb2a7e1-4d19be30-a7c4-3f8e21b05d96/vm1/vm1.zantor", true},
       {"a file-system URL without host", kPlain, "netfs:///x", "", "ds://x", "", "x", "x", true},
       {"an upper-case scheme", kPlain, "DS://x", "", "netfs://10.23.30.40/DS:/x", "10.23.30.40",
        "DS:/x", "DS://x", false},
       {"a capitalised scheme", kPlain, "Netfs://h/x", "", "netfs://10.23.30.40/Netfs:/h/x",
        "10.23.30.40", "Netfs:/h/x", "Netfs://h/x", false},
       {"netfs:// without a slash after the host", kPlain, "netfs://h", "",
        "netfs://10.23.30.40/netfs:/h", "10.23.30.40", "netfs:/h", "netfs://h", false},
       {"a file-system URL with its path", kPlain, "netfs://foo/bar/xyz", "", "netfs://foo/bar/xyz",
        "foo", "bar/xyz", "", true},
       {"a file-system URL without path", kPlain, "netfs://foo/", "", "netfs://foo/", "foo", "", "",
        true},
       {"a datastore URL without path", kPlain, "ds://", "", "ds://", "", "", "", true},
       {"climbing parts are carried", kPlain, "/a/../../etc/passwd", "",
        "netfs://10.23.30.40//a/../../etc/passwd", "10.23.30.40", "/a/../../etc/passwd",
        "/a/../../etc/passwd", false},
       {"climbing parts in a URL", kPlain, "ds:///quenfs/../../x", "", "ds:///quenfs/../../x", "",
        "/quenfs/../../x", "/quenfs/../../x", true},
       {"no escaping", kPlain, "ds:///a b/%20?x#y\\z", "", "ds:///a b/%20?x#y\\z", "",
        "/a b/%20?x#y\\z", "/a b/%20?x#y\\z", true},
   };
   return table;
}

TEST(Url, ConversionsOnSetUpTables) {
   for (const Conversion& c : Conversions()) {
      SCOPED_TRACE(c.what);
      SetTables(c.tables);
      Url url(c.input, c.hostName);
      EXPECT_EQ(c.url, url.GetUrl());
      EXPECT_EQ(c.host, url.GetHost());
      EXPECT_EQ(c.path, url.GetPath());
      EXPECT_EQ(c.isUrl, url.IsUrl());
      EXPECT_EQ(c.localPath, url.GetLocalPath());
      EXPECT_EQ(c.localPath, url.GetLocalPath(false));
      // The URL names what the object holds.
      EXPECT_EQ(c.host.empty() ? "ds://" + c.path : "netfs://" + c.host + "/" + c.path,
                url.GetUrl());
   }
}

TEST(Url, TwoEmptyTextsMakeNothingAndLogNothing) {
   SetTables(kPlain);
   LogCapture capture;
   Url url("", "");
   EXPECT_EQ("", url.GetUrl());
   EXPECT_EQ("", url.GetHost());
   EXPECT_EQ("", url.GetPath());
   EXPECT_EQ("", url.GetLocalPath());
   EXPECT_FALSE(url.IsUrl());
   EXPECT_EQ("", capture.Records());
}

TEST(Url, ConstructionLogsItsInputsAndResultAtTrivia) {
   SetTables(kPlain);
   LogCapture capture;
   Url url("/a//b", "h");
   EXPECT_EQ(
       "[trivia] [Url::Url] Input: urlLocalpath = (/a//b) hostName = (h) Output: "
       "_localPath = () _url=(netfs://h//a/b)\n",
       capture.Records());
}

// The local path of a URL follows the identity when it is asked for, not
// when the object was built.
TEST(Url, TheLocalPathFollowsTheIdentityOfTheMoment) {
   SetTables({"192.168.0.1", {}, {}, {}});
   Url url("netfs://192.168.0.2//x");
   EXPECT_EQ("", url.GetLocalPath());
   UrlHelper::SetLocalIP("192.168.0.2");
   EXPECT_EQ("/x", url.GetLocalPath());
   UrlHelper::SetLocalIP("192.168.0.1");
   EXPECT_EQ("", url.GetLocalPath());
   // A local path keeps what it was built with.
   Url local("/y");
   UrlHelper::SetLocalIP("10.0.0.9");
   EXPECT_EQ("/y", local.GetLocalPath());
   EXPECT_EQ("netfs://192.168.0.1//y", local.GetUrl());
}

// In a fresh process (a death test runs this test alone in a new one) the
// identity was never set: a path nobody claims gets the empty host, so it
// becomes a datastore URL. The operations make the tables' lock themselves.
TEST(Url, BeforeAnyIdentityUnclaimedPathsBecomeDatastoreUrls) {
   EXPECT_EXIT(
       {
          Url url("/vm/a.grelp");
          fprintf(stderr, "<%s|%s|%s>", url.GetUrl().c_str(), url.GetHost().c_str(),
                  url.GetLocalPath().c_str());
          _exit(0);
       },
       testing::ExitedWithCode(0), TrevaloTesting::Literal("<ds:///vm/a.grelp||/vm/a.grelp>"));
}

TEST(Url, ParseUrlAndIsUrl) {
   struct Case {
      std::string text;
      bool accepted;
      std::string host;
      std::string path;
   };
   const Case cases[] = {
       {"ds:///quenfs/volumes", true, "", "/quenfs/volumes"},
       {"netfs://ip//path", true, "ip", "/path"},
       {"netfs://ip/", true, "ip", ""},
       {"ds://", true, "", ""},
       {"netfs:///x", true, "", "x"},
       {"ds://a///b//", true, "", "a/b/"},
       {"netfs://h:80/a://b", true, "h:80", "a:/b"},
       {"netfs://", false, "", ""},
       {"netfs://ip", false, "", ""},
       {"ds:/", false, "", ""},
       {"netfs1://ip", false, "", ""},
       {"DS://x", false, "", ""},
       {"Netfs://h/x", false, "", ""},
       {"://x", false, "", ""},
       {"x/ds://y", false, "", ""},
       {"", false, "", ""},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      std::string host = "untouched";
      std::string path = "untouched";
      EXPECT_EQ(c.accepted, Url::ParseUrl(c.text, host, path));
      EXPECT_EQ(c.accepted, Url::IsUrl(c.text));
      EXPECT_EQ(c.accepted, QorUtil_IsUrl(c.text));
      EXPECT_EQ(c.accepted ? c.host : "untouched", host);
      EXPECT_EQ(c.accepted ? c.path : "untouched", path);
   }
}

TEST(Url, SplitUrlDirNameAndFileName) {
   struct Case {
      std::string text;
      std::string directory;
      std::string fileName;
   };
   const Case cases[] = {
       {"netfs://foo", "netfs://foo", ""},
       {"netfs://foo/", "netfs://foo/", ""},
       {"netfs://foo/bar/xyz", "netfs://foo/bar/", "xyz"},
       {"ds://", "ds://", ""},
       {"ds://dir", "ds://dir", ""},
       {"ds://dir/", "ds://dir/", ""},
       {"ds://dir/file", "ds://dir/", "file"},
       {"", "", ""},
       {"file", "", "file"},
       {"dir/", "dir/", ""},
       {"dir/file", "dir/", "file"},
       {"/", "/", ""},
       {"//", "//", ""},
       {":/", ":/", ""},
       {"a\\b", "", "a\\b"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      std::string directory = "old";
      std::string fileName = "old";
      Url::SplitUrl(c.text, &directory, &fileName);
      EXPECT_EQ(c.directory, directory);
      EXPECT_EQ(c.fileName, fileName);
      EXPECT_EQ(c.directory, Url::GetDirName(c.text));
      EXPECT_EQ(c.fileName, Url::GetFileName(c.text));
      // Either output may be absent.
      directory = "old";
      Url::SplitUrl(c.text, &directory, nullptr);
      EXPECT_EQ(c.directory, directory);
      fileName = "old";
      Url::SplitUrl(c.text, nullptr, &fileName);
      EXPECT_EQ(c.fileName, fileName);
      Url::SplitUrl(c.text, nullptr, nullptr);
   }
   SetTables(kPlain);
   EXPECT_EQ("xyz", Url("netfs://foo/bar/xyz").GetFileName());
   EXPECT_EQ("", Url("ds://").GetFileName());
}

TEST(Url, MakeDir) {
   const std::pair<std::string, std::string> cases[] = {
       {"", ""},    {"a", "a/"}, {"a/", "a/"},      {"a/.", "a/"},
       {".", "./"}, {"/.", "/"}, {"a/..", "a/../"},
   };
   for (const auto& [text, dir] : cases) {
      EXPECT_EQ(dir, Url::MakeDir(text)) << text;
   }
}

TEST(Url, CompareDirsLogsMissingSlashesButOnlyComparesBytes) {
   struct Case {
      std::string dir1;
      std::string dir2;
      bool equal;
      std::string log;
   };
   const Case cases[] = {
       {"", "", true, ""},
       {"a/", "", false, ""},
       {"", "a/", false, ""},
       {"a/", "a/", true, ""},
       {"a/", "b/", false, ""},
       {"a/", "A/", false, ""},
       {"a", "a", true,
        "[error] Url1 a not slash terminated\n[error] Url2 a not slash terminated\n"},
       {"a", "a/", false, "[error] Url1 a not slash terminated\n"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.dir1 + " " + c.dir2);
      LogCapture capture;
      EXPECT_EQ(c.equal, Url::CompareDirs(c.dir1, c.dir2));
      EXPECT_EQ(c.log, capture.Records());
   }
}

TEST(Url, StringConversionsLogWhatTheyResolved) {
   SetTables({"192.168.0.1", {}, {}, {}});
   struct Case {
      std::string (*convert)(const std::string&);
      char* (*convertCopy)(const char*);
      std::string input;
      std::string result;
      std::string log;
   };
   const std::string toUrl = "[verbose] [Url::LocalPath2UrlStr] Resolved localPath ";
   const std::string toLocal = "[verbose] [Url::Url2LocalPathStr] Resolved URL ";
   const Case cases[] = {
       {Url::LocalPath2UrlStr, Url::LocalPath2Url, "ds://a//b", "ds://a/b",
        toUrl + "ds://a//b to URL ds://a/b"},
       {Url::LocalPath2UrlStr, Url::LocalPath2Url, "/some//dir", "netfs://192.168.0.1//some/dir",
        toUrl + "/some//dir to URL netfs://192.168.0.1//some/dir"},
       {Url::Url2LocalPathStr, Url::Url2LocalPath, "/some/dir/file", "/some/dir/file",
        toLocal + "/some/dir/file to localPath /some/dir/file"},
       {Url::Url2LocalPathStr, Url::Url2LocalPath, "netfs://192.168.0.1//x//y", "/x/y",
        toLocal + "netfs://192.168.0.1//x//y to localPath /x/y"},
       {Url::Url2LocalPathStr, Url::Url2LocalPath, "netfs://192.168.0.2//x", "",
        toLocal + "netfs://192.168.0.2//x to localPath "},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.input);
      LogCapture capture("verbose");
      EXPECT_EQ(c.result, c.convert(c.input));
      EXPECT_EQ(c.log + "\n", capture.Records());
      char* copy = c.convertCopy(c.input.c_str());
      EXPECT_EQ(c.result, copy);
      free(copy);
   }
}

// Long texts cost one pass: a megabyte of slashes collapses to one.
TEST(Url, VeryLongPathsAreCarriedWhole) {
   SetTables(kPlain);
   const std::string slashes(1 << 20, '/');
   Url datastore("ds://" + slashes + "x");
   EXPECT_EQ("ds:///x", datastore.GetUrl());
   const std::string longName(1 << 20, 'n');
   Url local("/" + longName);
   EXPECT_EQ("netfs://10.23.30.40//" + longName, local.GetUrl());
   std::string directory;
   std::string fileName;
   Url::SplitUrl(local.GetUrl(), &directory, &fileName);
   EXPECT_EQ("netfs://10.23.30.40//", directory);
   EXPECT_EQ(longName, fileName);
}

}  // namespace
