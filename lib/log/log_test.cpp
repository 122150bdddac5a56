#include "lib/log/log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lib/log/panic.h"
#include "lib/misc/msgList.h"
#include "testing/deathTest.h"
#include "testing/tempDir.h"

namespace {

std::vector<std::pair<int, std::string>> received;

void Collect(int level, const char* line) {
   received.emplace_back(level, line);
}

void Discard(int, const char*) {}

// Every test starts with an empty early-log ring, no output function and
// nothing received, and leaves the output function unset: the lines an
// earlier test of the program logged never reach its function.
class LogLines : public ::testing::Test {
protected:
   void SetUp() override {
      // A line left unfinished is completed first, so it goes as well.
      Log_SetOutputFunction(nullptr);
      Log("\n");
      Log_SetOutputFunction(Discard);
      Log_SetOutputFunction(nullptr);
      received.clear();
   }
   void TearDown() override {
      Log_SetOutputFunction(nullptr);
      received.clear();
   }
};

void LogAt(uint32_t level, const char* format, ...) {
   va_list args;
   va_start(args, format);
   LogV(level, nullptr, format, args);
   va_end(args);
}

TEST_F(LogLines, EarlyLinesAreReplayedInOrder) {
   Log("first %d\n", 1);
   Warning("second\n");
   LogAt(125, "dropped by the thresholds\n");
   LogAt(115, "always\n");
   LogAt(101, "odd level\n");
   Log("held ");
   Log("until completed\n");
   Log("unfinished");
   Log_SetOutputFunction(Collect);
   std::vector<std::pair<int, std::string>> expected = {
      {120, "first 1\n"}, {110, "second\n"},   {115, "always\n"},
      {120, "odd level\n"}, {120, "held until completed\n"},
   };
   EXPECT_EQ(expected, received);

   // From now on every line goes straight to the function.
   received.clear();
   Log("direct\n");
   LogAt(125, "still dropped\n");
   EXPECT_EQ((std::vector<std::pair<int, std::string>>{{120, "direct\n"}}), received);
}

TEST_F(LogLines, LinesFromManyThreadsAllArrive) {
   std::vector<std::thread> threads;
   for (int t = 0; t < 4; t++) {
      threads.emplace_back([t] {
         for (int i = 0; i < 20; i++) {
            Log("thread %d line %d\n", t, i);
         }
      });
   }
   for (auto& thread : threads) {
      thread.join();
   }
   Log_SetOutputFunction(Collect);
   int lines = 0;
   for (auto& entry : received) {
      lines += entry.second.rfind("thread ", 0) == 0;
   }
   EXPECT_EQ(80, lines);
}

TEST_F(LogLines, TheRingKeepsTheNewestLines) {
   for (int i = 0; i < 1000; i++) {
      Log("line %04d %s\n", i, "with some padding text to fill the ring quickly");
   }
   Log_SetOutputFunction(Collect);
   ASSERT_FALSE(received.empty());
   EXPECT_LT(received.size(), 1000u);
   EXPECT_EQ(received.back().second.substr(0, 9), "line 0999");
   int first = atoi(received.front().second.c_str() + 5);
   for (size_t i = 0; i < received.size(); i++) {
      EXPECT_EQ(first + (int)i, atoi(received[i].second.c_str() + 5));
   }
}

TEST_F(LogLines, LongLinesAreCutAtACharacterBoundary) {
   Log_SetOutputFunction(Collect);
   std::string text(400, 'x');
   Log("%s\n", text.c_str());
   ASSERT_EQ(1u, received.size());
   EXPECT_EQ(std::string(318, 'x') + "\n", received[0].second);

   received.clear();
   std::string euros;
   for (int i = 0; i < 150; i++) {
      euros += "\xE2\x82\xAC";
   }
   Log("%s", euros.c_str());
   ASSERT_EQ(1u, received.size());
   const std::string& line = received[0].second;
   EXPECT_LE(line.size(), 319u);
   EXPECT_EQ('\n', line.back());
   EXPECT_EQ(0u, (line.size() - 1) % 3);  // whole characters only
}

TEST_F(LogLines, LongEarlyLinesAreCutOnReplay) {
   std::string text(400, 'y');
   Log("%s\n", text.c_str());
   Log_SetOutputFunction(Collect);
   ASSERT_EQ(1u, received.size());
   EXPECT_EQ(std::string(318, 'y') + "\n", received[0].second);
}

// Large buffers stay on for the rest of the process.
TEST_F(LogLines, LargeBuffersKeepLongLinesWhole) {
   TrevaloTesting::InFreshProcess([] {
      Log_EnableLargeBuffers();
      Log_SetOutputFunction(Collect);
      std::string text(1000, 'z');
      Log("%s\n", text.c_str());
      ASSERT_EQ(1u, received.size());
      EXPECT_EQ(text + "\n", received[0].second);
   });
}

TEST_F(LogLines, KeepsErrno) {
   Log_SetOutputFunction(Collect);
   errno = 42;
   Log("a\n");
   EXPECT_EQ(42, errno);
   Warning("b %s\n", "c");
   EXPECT_EQ(42, errno);
}

std::string ReadFile(const std::string& path) {
   std::string content;
   FILE* file = fopen(path.c_str(), "r");
   if (file == nullptr) {
      return content;
   }
   char buffer[4096];
   size_t n;
   while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) {
      content.append(buffer, n);
   }
   fclose(file);
   return content;
}

class LogFile : public LogLines {
protected:
   void SetUp() override {
      LogLines::SetUp();
      ASSERT_FALSE(_directory.empty());
   }
   void TearDown() override {
      Log_CloseFile();
      LogLines::TearDown();
   }

   TrevaloTesting::TempDir _temp;
   std::string _directory = _temp.Path();
};

TEST_F(LogFile, HeaderPrefixAndEarlyLines) {
   Log("before the file\n");
   std::string path = _directory + "/app.log";
   LogFileOptions options = {path.c_str(), "tester", "1.2", true, true, true, false, 0, false, 0};
   MsgList* messages = nullptr;
   ASSERT_TRUE(Log_OpenFile(&options, &messages));
   EXPECT_EQ(nullptr, messages);
   Log("one\ntwo\n");
   Warning("careful\n");
   std::string content = ReadFile(path);
   std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}"
                       "(Z|[+-][0-9]{2}:[0-9]{2})\\| vthread-[0-9]+\\| ";
   std::regex expected(stamp + "I120: Log for tester pid=[0-9]+ version=1\\.2 build=build-4180647 "
                               "option=Release\n" +
                       stamp + "I120: The process is 64-bit\\.\n" + stamp +
                       "I120: Host codepage=.* encoding=.*\n" + stamp + "I120: Host is .*\n" +
                       stamp + "I120: before the file\n" + stamp + "I120: one\n" + stamp +
                       "I120\\+ two\n" + stamp + "W110: careful\n");
   EXPECT_TRUE(std::regex_match(content, expected)) << content;
}

TEST_F(LogFile, RefusesASymbolicLink) {
   std::string target = _directory + "/target";
   std::string link = _directory + "/link.log";
   ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
   LogFileOptions options = {link.c_str(), "tester", "1", false, false, false, false, 0, false, 0};
   MsgList* messages = nullptr;
   EXPECT_FALSE(Log_OpenFile(&options, &messages));
   ASSERT_NE(nullptr, messages);
   EXPECT_STREQ("msg.log.openIsLink", messages->id);
   char* text = MsgFmt_Asprintf(nullptr, messages->format, messages->args, messages->numArgs);
   EXPECT_EQ("Log file '" + link + "' is a symbolic link.\n", std::string(text));
   free(text);
   EXPECT_NE(0, access(target.c_str(), F_OK));  // nothing was created through the link
   MsgList_Free(messages);
   messages = nullptr;

   std::string missing = _directory + "/no/such/dir.log";
   options.fileName = missing.c_str();
   EXPECT_FALSE(Log_OpenFile(&options, &messages));
   ASSERT_NE(nullptr, messages);
   EXPECT_STREQ("msg.log.openFailed", messages->id);
   MsgList_Free(messages);
}

TEST_F(LogFile, SwitchesAndRotatesBySize) {
   std::string path = _directory + "/roll.log";
   LogFileOptions options = {path.c_str(), "tester", "1", false, false, false, false, 2, false,
                             600};
   MsgList* messages = nullptr;
   ASSERT_TRUE(Log_OpenFile(&options, &messages));
   for (int i = 0; i < 40; i++) {
      Log("entry %02d of a series of lines\n", i);
   }
   std::string current = ReadFile(path);
   std::string older = ReadFile(_directory + "/roll-0.log");
   EXPECT_NE(std::string::npos, current.find("entry 39"));
   EXPECT_EQ(0u, current.find("I120: Log for tester"));
   EXPECT_NE(std::string::npos, older.find("I120: Log for tester"));
   EXPECT_NE(std::string::npos, ReadFile(_directory + "/roll-1.log").find("entry"));
   EXPECT_LT(current.size(), 1000u);
}

TEST_F(LogFile, ThrottlesPastTheThreshold) {
   std::string path = _directory + "/throttle.log";
   LogFileOptions options = {path.c_str(), "tester", "1", false, false, false, false, 0, false, 0};
   MsgList* messages = nullptr;
   ASSERT_TRUE(Log_OpenFile(&options, &messages));
   Log_SetThrottle(100, 0);
   for (int i = 0; i < 20; i++) {
      Log("throttled line %02d\n", i);
   }
   Log_SetThrottle(0, -1);
   std::string content = ReadFile(path);
   EXPECT_NE(std::string::npos, content.find("throttled line 00"));
   EXPECT_NE(std::string::npos, content.find("<<< Log Throttled >>>\n"));
   EXPECT_EQ(std::string::npos, content.find("throttled line 19"));
   // Throttled lines wait in the ring and reach a later output function.
   Log_SetOutputFunction(Collect);
   ASSERT_FALSE(received.empty());
   EXPECT_EQ("throttled line 19\n", received.back().second);
}

TEST(LogDeathTest, PanicShowsTheEarlyLinesFirst) {
   EXPECT_DEATH(
      {
         Warning("a warning before the end\n");
         Panic("the end %d\n", 7);
      },
      "a warning before the end\n(.|\n)*Panic: the end 7\n");
}

TEST(LogDeathTest, AnInstalledPanicFunctionGetsTheMessage) {
   Panic_SetPanicFunction([](const char* message) {
      fprintf(stderr, "runtime panic <%s>", message);
      fflush(stderr);
      _exit(3);
   });
   EXPECT_EXIT(Panic("%s:%d lost\n", "file.c", 9), ::testing::ExitedWithCode(3),
               "runtime panic <file\\.c:9 lost\n>");
   Panic_SetPanicFunction(nullptr);
}

}  // namespace
