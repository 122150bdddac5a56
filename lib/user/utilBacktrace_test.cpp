/*
 * Drives the backtrace functions through small callers with external linkage and compares what
 * they write with the real stack and the program's own symbol table. Lines reach the tests in two
 * ways: CollectLine appends to a vector passed as the data pointer, while Collect stands in as the
 * log's output function and fills a shared global. Expected function names come from running nm on
 * the running executable, so the tests need nm on the path and a program whose symbols have not
 * been stripped.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unwind.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstdarg>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "lib/log/log.h"
#include "lib/user/userUtil.h"

// Outside the anonymous namespace and never inlined: the symbolic walk must
// find this function under the name the program's symbol table gives it.
__attribute__((noinline)) void BacktraceTestCaller(std::vector<std::string>* lines, int bugNr);
// External linkage matters here too: SymbolFromNm accepts only symbols that nm marks with a
// capital T.
__attribute__((noinline)) int CollectTestCaller(uintptr_t* addresses, size_t capacity);
__attribute__((noinline)) int CollectTestOuter(uintptr_t* addresses, size_t capacity);

namespace {

// The data pointer must be a vector of strings. A line over 1023 characters is cut and loses its
// newline, so it would match neither pattern of the walk test.
void CollectLine(void* data, const char* format, ...) {
   char line[1024];
   va_list args;
   va_start(args, format);
   vsnprintf(line, sizeof line, format, args);
   va_end(args);
   ((std::vector<std::string>*)data)->push_back(line);
}

std::string ProgramPath() {
   char path[PATH_MAX];
   // readlink writes no terminating NUL, so the string is built from the returned length. A
   // failure gives an empty path.
   ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
   return n > 0 ? std::string(path, (size_t)n) : std::string();
}

// The symbol that nm lists for a function whose name contains part.
std::string SymbolFromNm(const std::string& part) {
   // The portable format of nm puts the name first, then the type letter, so the text up to the
   // first space is the mangled name. If several symbols contain the part, the last one listed
   // wins; if none does, the result is empty.
   std::string command = "nm -P '" + ProgramPath() + "'";
   FILE* pipe = popen(command.c_str(), "r");
   std::string found;
   char line[4096];
   while (pipe != nullptr && fgets(line, sizeof line, pipe) != nullptr) {
      std::string text(line);
      std::string name = text.substr(0, text.find(' '));
      if (name.find(part) != std::string::npos && text.find(" T ") != std::string::npos) {
         found = name;
      }
   }
   if (pipe != nullptr) pclose(pipe);
   return found;
}

// One parsed line of either walk. Addresses stay as their hexadecimal text; function and object
// are empty for raw lines and for symbolic lines without a symbol.
struct Frame {
   unsigned number;
   std::string cfa;
   std::string rip;
   std::string function;
   std::string object;
};

}  // namespace

void BacktraceTestCaller(std::vector<std::string>* lines, int bugNr) {
   Util_BacktraceWithFunc(bugNr, CollectLine, lines);
   asm volatile("" ::: "memory");  // no tail call: this frame stays on the stack
}

int CollectTestCaller(uintptr_t* addresses, size_t capacity) {
   // Frames from the caller's up have their frame address at or above this.
   uintptr_t base = (uintptr_t)__builtin_dwarf_cfa() - 8;
   int result = Util_CollectReturnAddresses(base, addresses, capacity);
   asm volatile("" ::: "memory");
   return result;
}

int CollectTestOuter(uintptr_t* addresses, size_t capacity) {
   // The barrier after this call keeps it from becoming a jump, so this function's frame is there
   // to be found as the first collected one.
   int result = CollectTestCaller(addresses, capacity);
   asm volatile("" ::: "memory");
   return result;
}

namespace {

TEST(UtilBacktrace, TwoWalksInTheirFormats) {
   std::vector<std::string> lines;
   BacktraceTestCaller(&lines, 0);
   // The heading plus at least two frames in each of the two walks makes five lines.
   ASSERT_GE(lines.size(), 5u);
   EXPECT_EQ("Backtrace:\n", lines[0]);

   const std::regex raw(
      "Backtrace\\[([0-9]+)\\] ([0-9a-f]{16}) rip=([0-9a-f]{16}) rbx=[0-9a-f]{16} "
      "rbp=[0-9a-f]{16} r12=[0-9a-f]{16} r13=[0-9a-f]{16} r14=[0-9a-f]{16} r15=[0-9a-f]{16}\n");
   // The optional group covers frames for which no symbol was found; their line ends with a space
   // and a newline right after rip.
   const std::regex symbolic(
      "SymBacktrace\\[([0-9]+)\\] ([0-9a-f]{16}) rip=([0-9a-f]{16}) "
      "(?:in function (.*) in object (.*) loaded at [0-9a-f]{16})?\n");
   std::vector<Frame> rawFrames;
   std::vector<Frame> symbolicFrames;
   for (size_t i = 1; i < lines.size(); i++) {
      std::smatch m;
      if (std::regex_match(lines[i], m, raw)) {
         ASSERT_TRUE(symbolicFrames.empty()) << "the raw walk comes first";
         rawFrames.push_back({(unsigned)std::stoul(m[1]), m[2], m[3], "", ""});
      } else if (std::regex_match(lines[i], m, symbolic)) {
         symbolicFrames.push_back({(unsigned)std::stoul(m[1]), m[2], m[3], m[4], m[5]});
      } else {
         ADD_FAILURE() << "unexpected line: " << lines[i];
      }
   }
   ASSERT_GE(rawFrames.size(), 2u);
   ASSERT_EQ(rawFrames.size(), symbolicFrames.size());
   for (size_t i = 0; i < rawFrames.size(); i++) {
      // Numbered from 0 in each walk; both walk the same frames, each frame
      // above the one before.
      EXPECT_EQ(i, rawFrames[i].number);
      EXPECT_EQ(i, symbolicFrames[i].number);
      EXPECT_EQ(rawFrames[i].cfa, symbolicFrames[i].cfa);
      EXPECT_EQ(rawFrames[i].rip, symbolicFrames[i].rip);
      // Strictly greater, because PrintFrame raises its bound to the printed address plus 8 after
      // each frame.
      if (i > 0) {
         EXPECT_GT(std::stoull(rawFrames[i].cfa, nullptr, 16),
                   std::stoull(rawFrames[i - 1].cfa, nullptr, 16));
      }
   }
   // The walk starts at the caller of the backtrace function.
   std::string caller = SymbolFromNm("BacktraceTestCaller");
   ASSERT_NE("", caller);
   EXPECT_EQ(caller, symbolicFrames[0].function);
   // The loader may report the program under the path it was started with, while /proc/self/exe
   // gives the resolved one, so both are brought to the same form. realpath allocates the result,
   // hence the free below.
   char* object = realpath(symbolicFrames[0].object.c_str(), nullptr);
   EXPECT_EQ(ProgramPath(), object != nullptr ? object : "");
   free(object);
}

TEST(UtilBacktrace, BugNumberHeading) {
   std::vector<std::string> lines;
   BacktraceTestCaller(&lines, 42);
   ASSERT_FALSE(lines.empty());
   EXPECT_EQ("Backtrace for bugNr=42\n", lines[0]);
}

// Global because the log's output function receives no data pointer; it must be cleared before
// each case.
std::vector<std::string> logged;

void Collect(int level, const char* line) {
   logged.push_back(std::to_string(level) + " " + line);
}

TEST(UtilBacktrace, DefaultOutputIsOneLogLine) {
   Log_EnableLargeBuffers();  // lines of more than 318 characters reach the output whole
   Log_SetOutputFunction(Collect);
   std::string long600(600, 'a');
   // The 600 letters are cut to 508 and then get a newline. The 507 letters with their own newline
   // are exactly 508 characters, so nothing is cut and no second newline is added.
   struct {
      std::string text;
      std::string line;
   } cases[] = {
      {"abc", "abc\n"},
      {"abc\n", "abc\n"},
      {"", "\n"},
      {long600, std::string(508, 'a') + "\n"},
      {std::string(507, 'b') + "\n", std::string(507, 'b') + "\n"},
   };
   for (const auto& c : cases) {
      logged.clear();
      Util_BacktraceToLog(nullptr, "%s", c.text.c_str());
      EXPECT_EQ(std::vector<std::string>{"120 " + c.line}, logged);
   }
   logged.clear();
   Util_Backtrace(0);
   // Restored before the assertions, since a failing ASSERT leaves the test at once and would keep
   // Collect installed for later tests.
   Log_SetOutputFunction(nullptr);
   ASSERT_GE(logged.size(), 3u);
   EXPECT_EQ("120 Backtrace:\n", logged[0]);
   EXPECT_EQ(0u, logged[1].rfind("120 Backtrace[0] ", 0));
}

TEST(UtilCollectReturnAddresses, FramesFromTheBaseUp) {
   uintptr_t addresses[64] = {};
   EXPECT_EQ(_URC_END_OF_STACK, CollectTestOuter(addresses, 64));
   // The first frame at or above the base is the collecting function's
   // caller.
   Dl_info info;
   ASSERT_NE(0, dladdr((void*)addresses[0], &info));
   ASSERT_NE(nullptr, info.dli_sname);
   EXPECT_EQ(SymbolFromNm("CollectTestOuter"), info.dli_sname);
   EXPECT_NE(0u, addresses[1]);

   // At most capacity entries are written.
   uintptr_t few[4] = {0, 0, 0, 0};
   // The first entry matches the earlier run because it is the same return point inside
   // CollectTestOuter. The second lies in this test, after a different call than before, so it is
   // only checked to be set. The third must keep its zero.
   CollectTestOuter(few, 2);
   EXPECT_EQ(addresses[0], few[0]);
   EXPECT_NE(0u, few[1]);
   EXPECT_EQ(0u, few[2]);
}

}  // namespace
