#include "lib/misc/util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/log/log.h"
#include "lib/misc/hostinfo.h"
#include "lib/misc/iovector.h"
#include "lib/misc/stdIO.h"

namespace {

std::vector<std::string> lines;

void Collect(int level, const char* line) {
   lines.push_back(std::to_string(level) + " " + line);
}

std::string Expand(const char* text) {
   char* result = Util_ExpandString(text);
   std::string out = result != nullptr ? result : "<null>";
   free(result);
   return out;
}

TEST(UtilExpandString, HomeAndVariables) {
   Log_SetOutputFunction(Collect);
   lines.clear();
   setenv("HOME", "/home/a", 1);
   unsetenv("NOPE");
   unsetenv("pid");
   EXPECT_EQ("/home/a/x", Expand("~/x"));
   EXPECT_EQ("/home/a//y", Expand("$HOME/$NOPE/y"));
   ASSERT_EQ(1u, lines.size());
   EXPECT_EQ("110 Environment variable 'NOPE' not defined in '$HOME/$NOPE/y'.\n", lines[0]);
   EXPECT_EQ("a$", Expand("a$"));
   EXPECT_EQ("a$/b", Expand("a$/b"));
   EXPECT_EQ(std::to_string(getpid()), Expand("$pid"));
   EXPECT_EQ("x~y", Expand("x~y"));
   EXPECT_EQ("plain/name", Expand("plain/name"));
   setenv("PID", "env-wins", 1);
   EXPECT_EQ("env-wins", Expand("$PID"));
   unsetenv("PID");

   lines.clear();
   unsetenv("HOME");
   EXPECT_EQ("~", Expand("~"));
   ASSERT_EQ(1u, lines.size());
   EXPECT_EQ("120 Could not expand environment variable HOME.\n", lines[0]);
   EXPECT_EQ("/root/z", Expand("~root/z"));
   lines.clear();
   EXPECT_EQ("~nosuchuser9/z", Expand("~nosuchuser9/z"));
   EXPECT_EQ("120 Could not get information for user 'nosuchuser9'.\n", lines.at(0));
}

TEST(UtilExpandString, AtMostAHundredChunks) {
   Log_SetOutputFunction(Collect);
   std::string hundred;
   for (int i = 0; i < 50; i++) {
      hundred += "$/";  // two chunks each: "$" and "/"
   }
   EXPECT_EQ(hundred, Expand(hundred.c_str()));
   lines.clear();
   EXPECT_EQ("<null>", Expand((hundred + "$").c_str()));
   ASSERT_EQ(1u, lines.size());
   EXPECT_NE(std::string::npos, lines[0].find("Util_ExpandString: Filename \""));
   EXPECT_NE(std::string::npos, lines[0].find("\" has too many chunks.\n"));
}

struct ReadCase {
   std::string input;
   std::vector<std::string> lines;
};

TEST(StdIOReadNextLine, EndsOfLine) {
   ReadCase cases[] = {
      {"abc\r\n", {"abc"}},
      {"abc\rdef", {"abc", "def"}},
      {"xyz", {"xyz"}},
      {"", {}},
      {"\n", {""}},
      {"a\n\nb\r\r\nc\n", {"a", "", "b", "", "c"}},
      {std::string(5000, 'q') + "\n" + "end", {std::string(5000, 'q'), "end"}},
   };
   for (const ReadCase& c : cases) {
      FILE* stream = fmemopen((void*)c.input.data(), c.input.size(), "r");
      if (c.input.empty()) {
         stream = fopen("/dev/null", "r");
      }
      ASSERT_NE(nullptr, stream);
      std::vector<std::string> got;
      char* line = nullptr;
      size_t length = 0;
      StdIOStatus status;
      while ((status = StdIO_ReadNextLine(stream, &line, 0, &length)) == STDIO_READ_LINE) {
         EXPECT_EQ(strlen(line), length);
         got.emplace_back(line);
         free(line);
      }
      EXPECT_EQ(STDIO_READ_EOF, status);
      EXPECT_EQ(c.lines, got) << c.input;
      fclose(stream);
   }
}

TEST(StdIOReadNextLine, MaximumLength) {
   std::string input(3000, 'm');
   FILE* stream = fmemopen((void*)input.data(), input.size(), "r");
   char* line = nullptr;
   errno = 0;
   EXPECT_EQ(STDIO_READ_ERROR, StdIO_ReadNextLine(stream, &line, 100, nullptr));
   EXPECT_EQ(E2BIG, errno);
   fclose(stream);
}

TEST(Util, SafeDuplicatesAndAllocation) {
   char* copy = Util_SafeStrndup(-1, "abc", 2, __FILE__, __LINE__);
   EXPECT_STREQ("ab", copy);
   free(copy);
   copy = Util_SafeStrndup(-1, "abc", 10, __FILE__, __LINE__);
   EXPECT_STREQ("abc", copy);
   free(copy);
   EXPECT_EQ(nullptr, Util_SafeStrdup(-1, nullptr, __FILE__, __LINE__));
   EXPECT_EQ(nullptr, Util_SafeStrndup(-1, nullptr, 3, __FILE__, __LINE__));
   free(Util_SafeMalloc(-1, 0, __FILE__, __LINE__));
   free(Util_SafeCalloc(-1, 0, 8, __FILE__, __LINE__));
}

#ifndef TREVALO_SANITIZER_BUILD
TEST(UtilDeathTest, ExhaustedMemoryPanicsWithTheCallSite) {
   EXPECT_DEATH(Util_SafeMalloc(-1, SIZE_MAX / 2, "here.c", 12),
                "Unrecoverable memory allocation failure at here\\.c:12\n");
   EXPECT_DEATH(Util_SafeCalloc(77, SIZE_MAX / 4, 4, "there.c", 5),
                "Unrecoverable memory allocation failure at there\\.c:5\\.  Bug number: 77\n");
}
#endif

TEST(UtilDeathTest, ScatterNeedsABuffer) {
   struct iovec entry = {nullptr, 0};
   EXPECT_DEATH(IOVector_ScatterFromBuf(nullptr, 0, &entry, 1), "ASSERT .*:[0-9]+ bugNr=29009\n");
}

TEST(Util, MemcpyAndVectors) {
   alignas(8) char source[16] = "0123456789abcde";
   alignas(8) char target[16] = {0};
   Util_Memcpy(target, source, 12);  // 8-aligned addresses, 4-byte path
   EXPECT_EQ(0, memcmp(target, source, 12));
   EXPECT_EQ(0, target[12]);
   Util_Memcpy(target + 1, source, 7);
   EXPECT_EQ(0, memcmp(target + 1, source, 7));

   char a[3], b[4], c[5];
   struct iovec entries[3] = {{a, 3}, {b, 4}, {c, 5}};
   IOVector_ScatterFromBuf("ABCDEFGHI", 9, entries, 3);
   EXPECT_EQ(0, memcmp(a, "ABC", 3));
   EXPECT_EQ(0, memcmp(b, "DEFG", 4));
   EXPECT_EQ(0, memcmp(c, "HI", 2));
   char flat[12] = {0};
   IOVector_GatherToBuf(entries, 3, flat, 8);
   EXPECT_EQ(0, memcmp(flat, "ABCDEFGH", 8));
   EXPECT_EQ(0, flat[8]);
}

TEST(Util, SmallServices) {
   EXPECT_TRUE(StrUtil_StartsWith("abc", ""));
   EXPECT_TRUE(StrUtil_StartsWith("abc", "ab"));
   EXPECT_FALSE(StrUtil_StartsWith("ab", "abc"));
   EXPECT_TRUE(Util_IsAbsolutePath("/x"));
   EXPECT_FALSE(Util_IsAbsolutePath("x"));
   EXPECT_FALSE(Util_IsAbsolutePath(nullptr));
   EXPECT_EQ(gettid(), Util_GetCurrentThreadId());
   char* canonical = Util_GetCanonicalPath("/tmp/../tmp/.");
   EXPECT_STREQ("/tmp", canonical);
   free(canonical);

   uint64_t start = Hostinfo_SystemTimerNS();
   Util_Usleep(20000);
   EXPECT_GE(Hostinfo_SystemTimerNS() - start, 20000000u);
}

TEST(Util, DescriptorHelpers) {
   int fds[2];
   ASSERT_EQ(0, pipe(fds));
   EXPECT_TRUE(Util_SetFdNonBlocking(fds[0]));
   EXPECT_FALSE(Util_WaitForFdReadable(fds[0], 10));
   size_t total = 0;
   EXPECT_TRUE(Util_WriteFdAll(fds[1], "hello", 5, &total, 1000));
   EXPECT_EQ(5u, total);
   char buffer[5];
   EXPECT_TRUE(Util_ReadFdAll(fds[0], buffer, 5, &total, 1000));
   EXPECT_EQ(0, memcmp(buffer, "hello", 5));
   size_t count = 99;
   EXPECT_FALSE(Util_ReadFd(fds[0], buffer, 5, &count, 0));
   EXPECT_EQ(0u, count);
   close(fds[1]);
   EXPECT_TRUE(Util_WaitForFdReadable(fds[0], 100));  // end of file wakes the reader
   close(fds[0]);
   uint64_t uptimeMs = Hostinfo_SystemTimerNS() / 1000000;
   if (uptimeMs < (uint64_t)INT32_MAX) {
      EXPECT_FALSE(Util_WaitForFd(0, INT32_MIN, false));  // the deadline would overflow
   }
}

}  // namespace
