// The application started the way the check tool starts it, in a program of
// its own (testing/appStartup): configuration file over defaults, rolling log
// files, and the end through the quick exit or past it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "testing/configDir/runProgram.h"
#include "testing/forkedChild.h"
#include "testing/syslog/syslogReceiver.h"
#include "testing/tempDir.h"

namespace {

using TrevaloTesting::ChildResult;
using TrevaloTesting::TempDir;

const char kProgram[] = TREVALO_BINARY_DIR "/testing/appStartup";
const std::regex kSectionHeader(
   "Section for appStartup, pid=[0-9]+, version=1\\.2\\.3, build=4711, option=Release");

ChildResult RunStartup(const std::string& config, int lines, const std::string& end) {
   std::string count = std::to_string(lines);
   return TrevaloTesting::RunInChild([&] {
      execl(kProgram, kProgram, config.c_str(), count.c_str(), end.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
   });
}

void WriteConfig(const std::string& path, const std::string& logDirectory, int maxFileSize) {
   std::ofstream(path) << "<ConfigRoot>\n"
                          "  <log>\n"
                          "    <directory>" << logDirectory << "</directory>\n"
                          "    <name>trevalo</name>\n"
                          "    <outputToConsole>false</outputToConsole>\n"
                          "    <maxFileSize>" << maxFileSize << "</maxFileSize>\n"
                          "    <maxFileNum>3</maxFileNum>\n"
                          "  </log>\n"
                          "</ConfigRoot>\n";
}

std::string FirstLine(const std::string& path) {
   std::ifstream in(path);
   std::string line;
   std::getline(in, line);
   return line;
}

std::string ReadAll(const std::string& path) {
   std::ifstream in(path);
   return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the shell command wrote to standard output; its status in status.
std::string Shell(const std::string& command, int& status) {
   std::string out;
   FILE* pipe = popen(command.c_str(), "r");
   char buffer[4096];
   size_t got;
   while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
   status = pclose(pipe);
   return out;
}

TEST(AppStartupTest, LogsToNumberedFilesAndEndsWithTheStatusItWasGiven) {
   struct Case {
      const char* end;
      int status;
      bool alert;  // ended past the quick exit
   } cases[] = {
      {"quick:0", 0, false},
      {"quick:255", 255, false},
      {"return:0", 0, true},
      {"return:255", 255, true},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.end);
      TempDir dir;
      std::string logs = dir / "logs";  // made by the start-up, with its parents
      WriteConfig(dir / "qord.cfg", logs + "/sub", 1 << 20);
      ChildResult child = RunStartup(dir / "qord.cfg", 3, c.end);
      EXPECT_TRUE(child.Exited(c.status)) << child.status << child.err;
      std::string first = logs + "/sub/trevalo-1.log";
      EXPECT_TRUE(std::regex_match(FirstLine(first), kSectionHeader)) << FirstLine(first);
      EXPECT_EQ(first, std::filesystem::read_symlink(logs + "/sub/trevalo.log").string());
      std::string text = ReadAll(first);
      EXPECT_NE(std::string::npos, text.find("info 'Libs'] appStartup: procedural line\n"));
      EXPECT_NE(std::string::npos, text.find("appStartup line 2 "));
      EXPECT_EQ(c.alert, text.find("not using QuickExit()") != std::string::npos) << text;
   }
}

TEST(AppStartupTest, RunsOnThePosixFamilyAndEndsWithZero) {
   TempDir dir;
   std::ofstream(dir / "qord.cfg") << "<ConfigRoot>\n"
                                      "  <log>\n"
                                      "    <directory>" << dir / "logs" << "</directory>\n"
                                      "    <outputToConsole>false</outputToConsole>\n"
                                      "  </log>\n"
                                      "  <fundix><threadPool><useAsio>false</useAsio></threadPool>"
                                      "</fundix>\n"
                                      "</ConfigRoot>\n";
   ChildResult child = RunStartup(dir / "qord.cfg", 1, "quick:0");
   EXPECT_TRUE(child.Exited(0)) << child.status << child.err;
}

TEST(AppStartupTest, RollsAtTheSizeLimitIntoCompressedFiles) {
   TempDir dir;
   WriteConfig(dir / "qord.cfg", dir.Path(), 4000);
   ChildResult child = RunStartup(dir / "qord.cfg", 300, "quick:0");
   ASSERT_TRUE(child.Exited(0)) << child.status << child.err;
   std::vector<int> plain;
   std::vector<int> compressed;
   const std::regex numbered("trevalo-([0-9]+)\\.log(\\.gz)?");
   for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
      std::smatch match;
      std::string name = entry.path().filename().string();
      if (!std::regex_match(name, match, numbered)) continue;
      (match[2].matched ? compressed : plain).push_back(std::stoi(match[1]));
      std::string path = entry.path().string();
      if (match[2].matched) {
         int status = 0;
         Shell("gzip -t '" + path + "' 2>&1", status);
         EXPECT_EQ(0, status) << path;
         std::string head = Shell("gzip -dc '" + path + "' | head -1", status);
         EXPECT_TRUE(std::regex_match(head, std::regex(".*\n")));
         head.pop_back();
         EXPECT_TRUE(std::regex_match(head, kSectionHeader)) << path << ": " << head;
      } else {
         EXPECT_TRUE(std::regex_match(FirstLine(path), kSectionHeader)) << path;
      }
   }
   // Three files are kept: the newest as it is, the two before it compressed.
   ASSERT_EQ(1u, plain.size());
   ASSERT_EQ(2u, compressed.size());
   std::sort(compressed.begin(), compressed.end());
   EXPECT_EQ(plain[0] - 2, compressed[0]);
   EXPECT_EQ(plain[0] - 1, compressed[1]);
   EXPECT_EQ(dir / ("trevalo-" + std::to_string(plain[0]) + ".log"),
             std::filesystem::read_symlink(dir / "trevalo.log").string());
}

// Entries planted under the log's numbered names that are not the log's own
// files: the highest possible number would stop every roll (no log at all),
// and a high one would push the window over the log's own files.
TEST(AppStartupTest, PlantedLogNamesNeitherStopNorShortenTheLog) {
   TempDir dir;
   WriteConfig(dir / "qord.cfg", dir / "logs", 1 << 20);
   std::filesystem::create_directory(dir / "logs");
   std::ofstream(dir / "logs/trevalo-1.log") << "first run\n";
   std::filesystem::create_symlink(dir / "elsewhere", dir / "logs/trevalo-4294967295.log");
   std::filesystem::create_directory(dir / "logs/trevalo-1000.log");
   ChildResult child = RunStartup(dir / "qord.cfg", 1, "quick:0");
   EXPECT_TRUE(child.Exited(0)) << child.status << child.err;
   // The earlier run's file is kept (compressed, as the older files are).
   EXPECT_TRUE(std::filesystem::exists(dir / "logs/trevalo-1.log.gz"));
   EXPECT_TRUE(std::regex_match(FirstLine(dir / "logs/trevalo-2.log"), kSectionHeader))
       << FirstLine(dir / "logs/trevalo-2.log");
   EXPECT_NE(std::string::npos, ReadAll(dir / "logs/trevalo-2.log").find("appStartup line 0 "));
   EXPECT_TRUE(std::filesystem::is_symlink(dir / "logs/trevalo-4294967295.log"));
   EXPECT_TRUE(std::filesystem::is_directory(dir / "logs/trevalo-1000.log"));
}

TEST(AppStartupTest, AMalformedConfigurationIsLoggedAndTheDefaultsRun) {
   TempDir dir;
   std::ofstream(dir / "qord.cfg") << "<ConfigRoot><log><name>x</name></ConfigRoot>\n";
   // Well formed, but the start-up refuses the main file's level: what the
   // start-up did with it is undone and the defaults run.
   std::ofstream(dir / "badLevel.cfg")
      << "<ConfigRoot><log><directory>" << (dir / "logs")
      << "</directory><name>t</name><fileLevel>loud</fileLevel></log></ConfigRoot>\n";
   // Nested 50,000 deep (350 KB): deeper than the parser's depth limit.
   {
      std::ofstream deep(dir / "deep.cfg");
      deep << "<ConfigRoot>";
      for (int i = 0; i < 50000; i++) deep << "<a>";
      for (int i = 0; i < 50000; i++) deep << "</a>";
      deep << "</ConfigRoot>\n";
   }
   // A missing file reads as an empty one; a malformed one is an error that
   // the program logs before it goes on with its defaults (on the console).
   struct Case {
      const char* config;
      bool error;
   } cases[] = {
       {"qord.cfg", true}, {"badLevel.cfg", true}, {"deep.cfg", true}, {"missing.cfg", false}};
   for (const Case& c : cases) {
      SCOPED_TRACE(c.config);
      ChildResult child = RunStartup(dir / c.config, 1, "quick:255");
      EXPECT_TRUE(child.Exited(255)) << child.status << child.err;
      EXPECT_EQ(c.error,
                child.out.find("error 'Default'] Failed reading " + (dir / c.config)) !=
                   std::string::npos)
         << child.out;
      EXPECT_NE(std::string::npos, child.out.find("appStartup line 0 ")) << child.out;
   }
}

// With "log/outputToSyslog" the start-up opens the system log with the
// configured ident and facility and writes its section header and every
// record there (one datagram per line). /dev/log is a receiver's socket in a
// private mount namespace.
TEST(AppStartupTest, WritesTheSectionHeaderAndRecordsToSyslog) {
   TempDir dir;
   std::filesystem::create_directory(dir / "dev");
   TrevaloTesting::SyslogReceiver receiver(dir / "dev/log");
   ASSERT_TRUE(receiver.Ready());
   std::ofstream(dir / "qord.cfg") << "<ConfigRoot><log>"
                                      "<outputToConsole>false</outputToConsole>"
                                      "<outputToFiles>false</outputToFiles>"
                                      "<outputToSyslog>true</outputToSyslog>"
                                      "<syslog><ident>trevalo-app</ident>"
                                      "<facility>local4</facility></syslog>"
                                      "</log></ConfigRoot>\n";
   ChildResult child = TrevaloTesting::RunProgram(
      {"/bin/sh", TREVALO_SOURCE_DIR "/testing/configDir/withPrivateEntries", "/dev",
       dir / "dev", "--", kProgram, dir / "qord.cfg", "2", "quick:0"});
   if (child.Exited(77)) {
      GTEST_SKIP() << "no private mount namespace here";
   }
   ASSERT_TRUE(child.Exited(0)) << child.status << child.err;
   std::vector<std::string> datagrams = receiver.Collect();
   const std::regex header("<166>.{15} trevalo-app: Section for appStartup, pid=[0-9]+, "
                           "version=1\\.2\\.3, build=4711, option=Release");
   const std::regex record("<166>.{15} trevalo-app: .* info .*\\] appStartup line 1 \\.+");
   ASSERT_FALSE(datagrams.empty());
   EXPECT_TRUE(std::regex_match(datagrams[0], header)) << datagrams[0];
   EXPECT_EQ(1, std::count_if(datagrams.begin(), datagrams.end(), [&](const std::string& d) {
                return std::regex_match(d, record);
             }));
}

}  // namespace
