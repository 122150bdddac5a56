#include "common/urlHelper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/qorUrl.h"
#include "common/urlHelperTesting.h"
#include "common/urlTesting.h"
#include "fundix/main/exception.h"
#include "testing/configDir/runProgram.h"
#include "testing/deathTest.h"
#include "testing/logCapture.h"

namespace {

using Fundix::Ref;
using TrevaloTesting::LogCapture;
using UrlTesting::Datastores;
using UrlTesting::MountAt;
using UrlTesting::RegisterHostTypes;
namespace H = Jex::Host;

const std::string kId1 = "0AaF0AaF-0AaF0AaF-0AaF-0AaF0AaF0AaF";  // 8-8-4-12
const std::string kId2 = "0AaF0AaF-0AaF0AaF";                    // 8-8
const std::string kHex16 = "0123456789abcdeF";

std::string Python(const std::string& script, const std::vector<std::string>& args,
                   const std::string& input) {
   std::vector<std::string> command = {"/usr/bin/python3", "-c", script};
   command.insert(command.end(), args.begin(), args.end());
   TrevaloTesting::ChildResult python = TrevaloTesting::RunProgramWithInput(command, input);
   EXPECT_TRUE(python.Exited(0)) << python.err;
   return python.out;
}

std::string Identity() {
   UrlHelper::SharedHold hold;
   return UrlHelper::GetLocalIP();
}

bool IsNonDatastore(const std::string& path) {
   UrlHelper::SharedHold hold;
   return UrlHelper::IsNonDatastore(path);
}

bool IsDatastore(const std::string& path) {
   UrlHelper::SharedHold hold;
   return UrlHelper::IsDatastore(path);
}

bool MatchesPattern(const std::string& path) {
   UrlHelper::SharedHold hold;
   return UrlHelper::MatchesDatastorePattern(path);
}

void UsePatterns(const std::vector<int>& indexes) {
   std::vector<boost::regex> patterns;
   for (int index : indexes) patterns.push_back(UrlHelper::DefaultDatastorePatterns().at(index));
   UrlHelper::SetDatastorePatterns(patterns);
}

template <class Volume>
Ref<H::FileSystemMountInfo> Mount(const std::string& type, const std::optional<std::string>& path) {
   Ref<H::FileSystemMountInfo> mount = new H::FileSystemMountInfo();
   mount->SetMountInfo(MountAt(path).Get());
   mount->SetVolume(Ref<H::FileSystemVolume>(new Volume(type)).Get());
   return mount;
}

Ref<Morvik::DataArray<H::FileSystemMountInfo>> Mounts(
    std::initializer_list<Ref<H::FileSystemMountInfo>> mounts) {
   Ref<Morvik::DataArray<H::FileSystemMountInfo>> array =
       new Morvik::DataArray<H::FileSystemMountInfo>();
   for (const auto& mount : mounts) array->Append(mount.Get());
   return array;
}

template <class Info>
Ref<H::DatastoreMount> Record(const std::optional<std::string>& path) {
   Ref<Info> info = new Info();
   return new H::DatastoreMount(info.Get(), MountAt(path).Get());
}

Ref<H::DatastoreMount> RecordWithoutInfo(const std::optional<std::string>& path) {
   return new H::DatastoreMount(nullptr, MountAt(path).Get());
}

Ref<Morvik::DataArray<H::DatastoreMount>> Records(
    std::initializer_list<Ref<H::DatastoreMount>> records) {
   Ref<Morvik::DataArray<H::DatastoreMount>> array = new Morvik::DataArray<H::DatastoreMount>();
   for (const auto& record : records) array->Append(record.Get());
   return array;
}

class UrlHelperTest : public testing::Test {
protected:
   void SetUp() override { RegisterHostTypes(); }
};

TEST_F(UrlHelperTest, NonDatastoreEntriesAreTrimmedDirectoryTexts) {
   struct Case {
      std::vector<std::string> entries;
      std::string logged;
      std::vector<std::pair<std::string, bool>> probes;
   };
   const Case cases[] = {
       {{"/foo"}, "/foo/", {{"/foo/", true}, {"/foo/x", true}, {"/fooA", false}, {"/foo", false}}},
       {{"/bar/"}, "/bar/", {{"/bar/", true}, {"/barA", false}, {"/foo/", false}}},
       {{" \t/baz\r\n"}, "/baz/", {{"/baz/x", true}, {" \t/baz", false}}},
       // Empty and blank entries are kept empty and match nothing.
       {{"", "/a", " \t"}, " /a/ ", {{"", false}, {"/x", false}, {" ", false}, {"/a/b", true}}},
       {{}, "", {{"/", false}, {"", false}}},
       {{"/Case/"}, "/Case/", {{"/case/x", false}, {"/Case/x", true}}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.logged);
      LogCapture capture("verbose");
      UrlHelper::SetNonDatastores(c.entries);
      EXPECT_EQ("[verbose] [UrlHelper::SetNonDatastores] " + c.logged + "\n", capture.Records());
      for (const auto& [path, expected] : c.probes) {
         EXPECT_EQ(expected, IsNonDatastore(path)) << path;
      }
   }
   // Each call replaces the table.
   UrlHelper::SetNonDatastores({"/bar/"});
   UrlHelper::SetNonDatastores({"/foo/"});
   EXPECT_FALSE(IsNonDatastore("/bar/"));
   EXPECT_TRUE(IsNonDatastore("/foo/"));
}

TEST_F(UrlHelperTest, TheBuiltInPatterns) {
   const std::vector<boost::regex>& patterns = UrlHelper::DefaultDatastorePatterns();
   ASSERT_EQ(3u, patterns.size());
   EXPECT_EQ("^/quenfs/volumes/[0-9a-fA-F]{8}-[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}($|/)",
             patterns[0].str());
   EXPECT_EQ("^/quenfs/volumes/[0-9a-fA-F]{8}-[0-9a-fA-F]{8}($|/)", patterns[1].str());
   EXPECT_EQ("^/quenfs/volumes/[0-9A-Za-z]{1,8}:[0-9a-fA-F]{16}-[0-9a-fA-F]{16}($|/)",
             patterns[2].str());
   const std::string v = "/quenfs/volumes/";
   struct Case {
      int pattern;
      std::string path;
      bool found;
   };
   const Case cases[] = {
       {0, v + kId1, true},
       {0, v + kId1 + "/foo", true},
       {0, v + kId1 + "x", false},
       {0, v + kId2, false},
       {1, v + kId2 + "/bar", true},
       {1, v + kId2, true},
       {1, v + kId1, false},
       {2, v + "abc:" + kHex16 + "-" + kHex16, true},
       {2, v + "abc:" + kHex16 + "-" + kHex16 + "/x", true},
       {2, v + "abcdefghi:" + kHex16 + "-" + kHex16, false},
   };
   for (const Case& c : cases) {
      UsePatterns({c.pattern});
      EXPECT_EQ(c.found, MatchesPattern(c.path)) << c.pattern << " " << c.path;
   }
   LogCapture capture("verbose");
   UrlHelper::SetDefaultDatastorePatterns();
   EXPECT_EQ(
       "[verbose] [UrlHelper::SetDatastorePatterns]\n"
       "[verbose] [UrlHelper::SetDefaultDatastorePatterns] Set default regex patterns for "
       "matching local paths of datastores\n",
       capture.Records());
   EXPECT_TRUE(MatchesPattern(v + kId1));
   EXPECT_TRUE(MatchesPattern(v + kId2));
   EXPECT_TRUE(MatchesPattern(v + "Z:" + kHex16 + "-" + kHex16));
   UrlHelper::SetDatastorePatterns({});
   EXPECT_FALSE(MatchesPattern(v + kId1));
}

// Each pattern finds what python3's re.search finds, on volume paths made
// from every form, near misses and the places a volume may stand.
TEST_F(UrlHelperTest, PatternsAgreeWithPythonOnGeneratedPaths) {
   const std::string hex16 = kHex16;
   const std::vector<std::string> names = {
       kId1,
       kId2,
       "0aaf0aaf-0AAF0AAF",
       "0AaF0AaF-0AaF0AaF-0AaF-0AaF0AaF0Aa",
       "0AaF0AaF-0AaF0AaG",
       "0AaF0AaF0AaF0AaF",
       "0AaF0AaF-0AaF0AaF-0AaF-0AaF0AaF0AaF0",
       "abc:" + hex16 + "-" + hex16,
       "a:" + hex16 + "-" + hex16,
       "ABCDefg1:" + hex16 + "-" + hex16,
       "abcdefghi:" + hex16 + "-" + hex16,
       ":" + hex16 + "-" + hex16,
       "ab_:" + hex16 + "-" + hex16,
       "abc:" + hex16 + "-" + hex16.substr(1),
       "",
   };
   const std::vector<std::string> befores = {"/quenfs/volumes/",     "/quenfs/volumes//",
                                             "/mnt/quenfs/volumes/", "quenfs/volumes/",
                                             "/Quenfs/volumes/",     "x/quenfs/volumes/"};
   const std::vector<std::string> afters = {"", "/", "/foo", "x", "-", ".", " ", "//a"};
   std::vector<std::string> paths;
   for (const auto& before : befores) {
      for (const auto& name : names) {
         for (const auto& after : afters) paths.push_back(before + name + after);
      }
   }
   std::string input;
   for (const auto& path : paths) input += path + "\n";
   std::vector<std::string> texts;
   std::string ours;
   for (int index = 0; index < 3; ++index) {
      texts.push_back(UrlHelper::DefaultDatastorePatterns()[index].str());
      UsePatterns({index});
      for (const auto& path : paths) ours += MatchesPattern(path) ? '1' : '0';
      ours += '\n';
   }
   const std::string theirs = Python(
       "import re, sys\n"
       "paths = sys.stdin.read().split('\\n')[:-1]\n"
       "for pattern in sys.argv[1:]:\n"
       "    print(''.join('1' if re.search(pattern, p) else '0' for p in paths))\n",
       texts, input);
   EXPECT_EQ(theirs, ours);
   // The corpus holds finds and misses of each pattern.
   std::istringstream lines(ours);
   for (std::string line; std::getline(lines, line);) {
      EXPECT_NE(std::string::npos, line.find('1'));
      EXPECT_NE(std::string::npos, line.find('0'));
   }
}

TEST_F(UrlHelperTest, AGivenIdentityIsStoredAsItIs) {
   for (const std::string ip : {"10.23.30.40", " Mixed.Case\t", "fe80::1"}) {
      LogCapture capture("verbose");
      UrlHelper::SetLocalIP(ip);
      EXPECT_EQ(ip, Identity());
      EXPECT_EQ("[verbose] [UrlHelper::SetLocalIP] localip = " + ip + "\n", capture.Records());
   }
}

// With no identity given, the machine's: the lower-cased canonical name of
// its host name, as python3 finds it.
TEST_F(UrlHelperTest, TheEmptyIdentityIsThisMachinesCanonicalName) {
   std::string expected = Python(
       "import socket\n"
       "name = socket.gethostname()\n"
       "try:\n"
       "    records = socket.getaddrinfo(name, None, flags=socket.AI_CANONNAME)\n"
       "    name = next((r[3] for r in records if r[3]), name.strip())\n"
       "except socket.gaierror:\n"
       "    name = name.strip(' \\r\\n\\t')\n"
       "print(name.lower(), end='')\n",
       {}, "");
   ASSERT_FALSE(expected.empty());
   UrlHelper::SetLocalIP("10.0.0.1");
   UrlHelper::SetLocalIP("");
   EXPECT_EQ(expected, Identity());
   UrlHelper::SetLocalIP("10.0.0.1");
   EXPECT_TRUE(UrlHelper::InitLocalIP());
   EXPECT_EQ(expected, Identity());
}

int FailingHostName(char*, size_t) { return -1; }
int EmptyHostName(char* name, size_t) {
   name[0] = '\0';
   return 0;
}
int BlankHostName(char* name, size_t size) {
   snprintf(name, size, " \t ");
   return 0;
}

TEST_F(UrlHelperTest, NoHostNameIsAWarningAndKeepsTheIdentity) {
   for (auto hostName : {&FailingHostName, &EmptyHostName, &BlankHostName}) {
      UrlHelper::SetLocalIP("10.9.8.7");
      UrlHelperTestSeam_SetHostNameFunction(hostName);
      LogCapture capture;
      UrlHelper::SetLocalIP("");
      UrlHelperTestSeam_SetHostNameFunction(nullptr);
      EXPECT_NE(std::string::npos,
                capture.Records().find("[warning] [UrlHelper::SetLocalIP] Unable to determine IP "
                                       "address of host; no localhost entries added\n"));
      EXPECT_EQ(std::string::npos, capture.Records().find("localip ="));
      EXPECT_EQ("10.9.8.7", Identity());
   }
}

TEST_F(UrlHelperTest, NonDatastoresFromMountsSkipDatastoreVolumes) {
   LogCapture capture("verbose");
   UrlHelper::SetNonDatastoresFromMounts(
       Mounts(
           {
               Mount<H::QuenfsVolume>("quenfs", "/q"),
               Mount<H::NasVolume>("nfs", "/n"),
               Mount<H::LocalFileSystemVolume>("other", "/l"),
               Mount<H::FileSystemVolume>("pendry", "/p"),
               Mount<H::NasVolume>("pendry", "/np"),
               Mount<H::FileSystemVolume>("vfat", "/keep"),
               Mount<H::QuenfsVolume>("quenfs", std::nullopt),  // skipped before its path is read
               Mount<H::FileSystemVolume>("Pendry", " /keep2\n"),
           })
           .Get());
   EXPECT_EQ("[verbose] [UrlHelper::SetNonDatastores] /keep/ /keep2/\n", capture.Records());
   EXPECT_TRUE(IsNonDatastore("/keep/x"));
   EXPECT_FALSE(IsNonDatastore("/q/x"));

   // A mount without path, or without the objects it must have, throws
   // before the table is touched.
   auto withoutVolume = Mount<H::FileSystemVolume>("vfat", "/c");
   withoutVolume->SetVolume(nullptr);
   auto withoutMountInfo = Mount<H::FileSystemVolume>("vfat", "/d");
   withoutMountInfo->SetMountInfo(nullptr);
   for (const auto& bad :
        {Mount<H::FileSystemVolume>("vfat", std::nullopt), withoutVolume, withoutMountInfo}) {
      try {
         UrlHelper::SetNonDatastoresFromMounts(
             Mounts({Mount<H::FileSystemVolume>("vfat", "/a"), bad}).Get());
         ADD_FAILURE() << "no exception";
      } catch (const Fundix::NotInitializedException& e) {
         EXPECT_STREQ("Not initialized", e.what());
      }
      EXPECT_TRUE(IsNonDatastore("/keep2/x"));
      EXPECT_FALSE(IsNonDatastore("/a/x"));
   }

   UrlHelper::SetNonDatastoresFromMounts(nullptr);
   EXPECT_FALSE(IsNonDatastore("/keep/x"));
}

TEST_F(UrlHelperTest, DatastoresSkipLocalOnesAndThoseWithoutInformation) {
   LogCapture capture("verbose");
   UrlHelper::SetDatastores(Records({
                                        Record<H::DatastoreInfo>("/ds1"),
                                        Record<H::LocalDatastoreInfo>("/local"),
                                        RecordWithoutInfo("/none"),
                                        RecordWithoutInfo(std::nullopt),
                                        Record<H::DatastoreInfo>(" /ds2\r\n"),
                                        Record<H::DatastoreInfo>(""),
                                    })
                                .Get());
   EXPECT_EQ("[verbose] [UrlHelper::SetDatastores] /ds1/ /ds2/ \n", capture.Records());
   EXPECT_TRUE(IsDatastore("/ds1/x"));
   EXPECT_TRUE(IsDatastore("/ds2/x"));
   EXPECT_FALSE(IsDatastore("/local/x"));
   EXPECT_FALSE(IsDatastore("/none/x"));
   EXPECT_FALSE(IsDatastore("/x"));

   // Null keeps the table, and logs it.
   LogCapture kept("verbose");
   UrlHelper::SetDatastores(nullptr);
   EXPECT_EQ("[verbose] [UrlHelper::SetDatastores] /ds1/ /ds2/ \n", kept.Records());
   EXPECT_TRUE(IsDatastore("/ds1/x"));
}

TEST_F(UrlHelperTest, ADatastoreWithoutPathThrowsWithTheEntriesBeforeIt) {
   UrlHelper::SetDatastores(Datastores({"/old"}).Get());
   try {
      UrlHelper::SetDatastores(
          Records({Record<H::DatastoreInfo>("/first"), Record<H::DatastoreInfo>(std::nullopt),
                   Record<H::DatastoreInfo>("/third")})
              .Get());
      ADD_FAILURE() << "no exception";
   } catch (const Fundix::NotInitializedException& e) {
      EXPECT_STREQ("Not initialized", e.what());
   }
   EXPECT_FALSE(IsDatastore("/old/x"));
   EXPECT_TRUE(IsDatastore("/first/x"));
   EXPECT_FALSE(IsDatastore("/third/x"));
   // The lock was let go: a setter takes it exclusive again.
   UrlHelper::SetLocalIP("10.1.1.1");
   EXPECT_EQ("10.1.1.1", Identity());
}

TEST_F(UrlHelperTest, ANewLockServesEveryOperation) {
   EXPECT_TRUE(UrlHelper::CreateLock());
   UrlHelper::SetLocalIP("10.2.2.2");
   EXPECT_TRUE(UrlHelper::CreateLock());
   EXPECT_EQ("10.2.2.2", Identity());
   EXPECT_EQ("netfs://10.2.2.2//y", Url("/y").GetUrl());
}

// The labels the self-test reported failed, in order, and its verdicts.
std::string SelfTestSummary(const std::string& records) {
   std::string summary;
   std::istringstream lines(records);
   for (std::string line; std::getline(lines, line);) {
      const std::string prefix = "[info] [UrlHelper::UnitTestURL] ";
      if (line.compare(0, prefix.size(), prefix) != 0) {
         summary += "unexpected: " + line + ";";
         continue;
      }
      std::string rest = line.substr(prefix.size());
      if (rest.compare(0, 5, "Test ") == 0 && rest.size() > 12 &&
          rest.compare(rest.size() - 7, 7, " failed") == 0) {
         summary += rest.substr(5, rest.size() - 12) + ",";
      } else {
         summary += rest + ";";
      }
   }
   return summary;
}

// The self-test changes process-wide tables: it runs in a process of its
// own (a death test runs this test alone in a new one).
TEST_F(UrlHelperTest, TheSelfTestReportsTheSevenBackslashCases) {
   EXPECT_EXIT(
       {
          std::string out;
          for (int run = 1; run <= 2; ++run) {
             LogCapture capture("info");
             UrlHelper::UnitTestURL();
             out += "run " + std::to_string(run) + ": " + SelfTestSummary(capture.Records()) + " ";
          }
          LogCapture datastores("verbose");
          UrlHelper::SetDatastores(nullptr);  // logs the table it keeps
          out += "identity " + Identity() + "; " + datastores.Records();
          const std::string v = "/quenfs/volumes/";
          out += MatchesPattern(v + kId2) && !MatchesPattern(v + kId1) &&
                         !MatchesPattern(v + "a:" + kHex16 + "-" + kHex16)
                     ? "pattern 2 alone; "
                     : "other patterns; ";
          out += IsNonDatastore("/foo/x") && !IsNonDatastore("\\quenfs\\uuid\\x")
                     ? "non-datastores /foo/"
                     : "other non-datastores";
          fprintf(stderr, "<%s>", out.c_str());
          _exit(0);
       },
       testing::ExitedWithCode(0),
       TrevaloTesting::Literal("<run 1: 1.1,1.3,2.1,3.1,3.3,4.1,4.2,-SOME FAILED.; "
                               "run 2: 1.1,1.3,2.1,3.1,3.3,4.1,4.2,-SOME FAILED.; "
                               "identity 192.168.0.1; [verbose] [UrlHelper::SetDatastores] \n"
                               "pattern 2 alone; non-datastores /foo/>"));
}

// Four threads convert paths under the shared lock while a fifth replaces
// the tables and the identity: every answer is one the tables could give.
TEST_F(UrlHelperTest, ReadersConvertWhileAWriterReplacesTheTables) {
   UrlTesting::SetTables({"10.0.0.1", {"/ds"}, {}, {0, 1, 2}});
   std::atomic<bool> writing{true};
   std::atomic<int> bad{0};
   const std::string v = "/quenfs/volumes/" + kId2 + "/f";
   std::vector<std::thread> readers;
   for (int r = 0; r < 4; ++r) {
      readers.emplace_back([&] {
         for (int i = 0; writing.load() || i < 200; ++i) {
            const std::string url = Url("/ds/file").GetUrl();
            if (url != "ds:///ds/file" && url != "netfs://10.0.0.1//ds/file" &&
                url != "netfs://10.0.0.2//ds/file") {
               bad.fetch_add(1);
            }
            const std::string volume = Url(v).GetUrl();
            if (volume != "ds://" + v && volume != "netfs://10.0.0.1/" + v &&
                volume != "netfs://10.0.0.2/" + v) {
               bad.fetch_add(1);
            }
            Url remote("netfs://10.0.0.2//x");
            const std::string local = remote.GetLocalPath();
            if (local != "/x" && local != "") bad.fetch_add(1);
         }
      });
   }
   std::thread writer([&] {
      for (int round = 0; round < 300; ++round) {
         const bool odd = round % 2 == 1;
         UrlHelper::SetLocalIP(odd ? "10.0.0.2" : "10.0.0.1");
         UrlHelper::SetDatastores(
             Datastores(odd ? std::vector<std::string>{} : std::vector<std::string>{"/ds"}).Get());
         UrlHelper::SetNonDatastores(odd ? std::vector<std::string>{"/ds"}
                                         : std::vector<std::string>{});
         if (odd) {
            UrlHelper::SetDatastorePatterns({});
         } else {
            UrlHelper::SetDefaultDatastorePatterns();
         }
      }
      writing.store(false);
   });
   writer.join();
   for (auto& reader : readers) reader.join();
   EXPECT_EQ(0, bad.load());
}

}  // namespace
