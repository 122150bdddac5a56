/*
 * Checks logging from the call to the written bytes: records are made through the Log helpers or
 * Begin, Write and End, and the assertions read what reached a string writer or an in-memory ring.
 * Most tests build a TestLogger of their own, while the last group works on the process-wide
 * default logger. Log context belongs to the thread and outlives a test's logger, so a test that
 * sets a key clears it again, or later headers would carry it. The same holds for levels changed
 * on the default logger.
 */
#include "fundix/main/logger.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/main/logManager.h"
#include "fundix/main/loggerTlsState.h"
#include "fundix/main/object.h"
#include "fundix/main/ringBufferWriterImpl.h"
#include "fundix/main/writer.h"
#include "lib/string/str.h"
#include "testing/logCapture.h"
#include "testing/deathTest.h"

namespace Fundix::Service {
namespace {

// A root logger (no manager) whose one writer collects the lines, and
// optionally an in-memory writer.
struct TestLogger {
   // Without withMemory the ring stays null, so a test that reads the ring has to ask for it.
   explicit TestLogger(const std::string& name = "Test", bool withMemory = false) {
      CreateStringWriter(text);
      LogWriterMap writers;
      Ref<LogWriter> plain;
      // Both writers accept the most detailed level, so the logger's own mask alone decides what a
      // test sees.
      CreateLogWriter("trivia", text.Get(), "continue", plain);
      writers["plain"] = plain;
      if (withMemory) {
         CreateRingStringWriter(4096, ring);
         Ref<LogWriter> memory;
         CreateMemoryLogWriter("trivia", ring.Get(), "continue", memory);
         writers["memory"] = memory;
      }
      CreateRootLogger(writers, name, nullptr, logger);
   }
   // Reduces each header to its level in brackets, as in "[info] hello", so expectations do not
   // depend on time, thread, name or context.
   std::string Records() { return TrevaloTesting::LogCapture::StripHeaders(text->GetString()); }

   Ref<StringWriter> text;
   Ref<RingStringWriter> ring;
   Ref<Logger> logger;
};

// Sets TZ for the scope; the header takes its zone from the local time.
class ScopedTimeZone {
public:
   explicit ScopedTimeZone(const char* zone) {
      const char* old = getenv("TZ");
      _had = old != nullptr;
      // Copied, because the setenv below may invalidate the pointer that getenv returned.
      if (_had) _old = old;
      setenv("TZ", zone, 1);
      // The C library need not notice a changed TZ in localtime_r until tzset has run.
      tzset();
   }
   ~ScopedTimeZone() {
      // An unset TZ means the system's zone while an empty one means UTC, so the two are restored
      // differently.
      if (_had) {
         setenv("TZ", _old.c_str(), 1);
      } else {
         unsetenv("TZ");
      }
      tzset();
   }

private:
   bool _had;
   std::string _old;
};

// Both strings are placed between single quotes in a shell command, so neither may contain one.
// Error output is merged into the result, so a Python failure shows up in the failed comparison.
std::string RunPython(const std::string& program, const std::string& argument) {
   std::string command = "python3 -c '" + program + "' '" + argument + "' 2>&1";
   FILE* pipe = popen(command.c_str(), "r");
   std::string out;
   char buffer[256];
   size_t n;
   while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
   pclose(pipe);
   return out;
}

// Groups: 1 date, 2 time, 3 zone, 4 level, 5 name, 6 all context pairs. Each pair brings its
// leading space, so one pair gives " op=42" and no context gives an empty group. What follows the
// match is the body.
const std::regex kHeader(
   R"(^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2}:\d{2}\.\d{3})(Z|[+-]\d{2}:\d{2}) \[[0-9A-F]+ (\w+) '([^']*)'(( [^ =\]]+=[^ \]]*)*)\] )");

// The header of every line of a record set that does not continue one.
TEST(LoggerLineTest, EveryLineStartsWithTheHeaderThatPythonReads) {
   struct Case {
      const char* zone;
      // Python writes a negative offset as a negative day plus a positive rest: 21 hours minus 24
      // hours is the -03:00 of the third case.
      const char* offset;  // as python's utcoffset() prints it
      const char* designator;
   } cases[] = {
      {"UTC", "0:00:00", "Z"},
      {"Asia/Kolkata", "5:30:00", "+05:30"},
      {"America/Sao_Paulo", "-1 day, 21:00:00", "-03:00"},
   };
   for (const Case& c : cases) {
      ScopedTimeZone zone(c.zone);
      TestLogger t("Main");
      SetLogContext("op", "42");
      LogText(t.logger.Get(), Level::Info, "hello");
      Log2(t.logger.Get(), Level::Warning, "%1 and %2", "one", 2);
      SetLogContext("op", "");
      std::string text = t.text->GetString();

      std::vector<std::string> lines;
      // Splits at newlines and drops them. It relies on the text ending in a newline, as every
      // finished record does.
      for (size_t start = 0; start < text.size();) {
         size_t end = text.find('\n', start);
         lines.push_back(text.substr(start, end - start));
         start = end + 1;
      }
      // Stops the test here on a wrong count, because the loop below indexes arrays of two
      // entries.
      ASSERT_EQ(2u, lines.size()) << text;
      const char* levels[] = {"info", "warning"};
      const char* bodies[] = {"hello", "one and 2"};
      for (size_t i = 0; i < lines.size(); ++i) {
         std::smatch m;
         // The match refers into lines[i], so that string must stay unchanged while m is in use.
         ASSERT_TRUE(std::regex_search(lines[i], m, kHeader)) << lines[i];
         EXPECT_EQ(c.designator, m[3].str());
         EXPECT_EQ(levels[i], m[4].str());
         EXPECT_EQ("Main", m[5].str());
         EXPECT_EQ(" op=42", m[6].str());
         EXPECT_EQ(bodies[i], m.suffix().str());
         // The thread as the bounded formatter's "%p" writes it.
         char thread[32];
         Str_Snprintf(thread, sizeof thread, "%p", reinterpret_cast<void*>(pthread_self()));
         // The 3 covers the space and bracket before the thread and the space after it. With "Z"
         // as the zone the compared piece is 1 + 3 + the thread's length.
         EXPECT_EQ(m[3].str() + " [" + thread + " ",
                   lines[i].substr(m.position(3), m[3].length() + 3 + std::strlen(thread)));
         // The zone is glued back to date and time, so Python judges the whole stamp as one ISO
         // 8601 value.
         std::string stamp = m[1].str() + "T" + m[2].str() + m[3].str();
         EXPECT_EQ(std::string(c.offset) + "\n",
                   RunPython("import sys, datetime; "
                             "print(datetime.datetime.fromisoformat(sys.argv[1]).utcoffset())",
                             stamp))
            << stamp;
      }
   }
}

// The cached date follows the local date: zones 26 hours apart on one
// writer give the local date of each.
TEST(LoggerLineTest, DateAndZoneFollowTheLocalTimeOfEachRecord) {
   TestLogger t;
   // The signs in these names are reversed: Etc/GMT+12 is twelve hours behind UTC and Etc/GMT-14
   // is fourteen ahead. As 26 hours is more than a day, the first two local dates differ at
   // whatever time the test runs, and a date kept from the previous zone would show.
   for (const char* zoneName : {"Etc/GMT+12", "Etc/GMT-14", "UTC"}) {
      ScopedTimeZone zone(zoneName);
      t.text->Clear();
      time_t now = time(nullptr);
      LogText(t.logger.Get(), Level::Info, "x");
      struct tm local;
      localtime_r(&now, &local);
      char expected[16];
      strftime(expected, sizeof expected, "%Y-%m-%d", &local);
      std::smatch m;
      std::string line = t.text->GetString();
      ASSERT_TRUE(std::regex_search(line, m, kHeader)) << line;
      EXPECT_EQ(expected, m[1].str()) << zoneName;
   }
}

TEST(LoggerLineTest, NewlinesOfTextNameAndContextAreContinued) {
   struct Case {
      const char* name;
      const char* contextValue;
      const char* text;
      // Null where the newline sits in the header: the stripped form is not compared then, only
      // the continuation rule at the end of the loop.
      const char* expected;
   } cases[] = {
      {"N", "", "a\nb\n", "[info] a\n--> b\n--> \n"},
      {"N", "", "one line", "[info] one line\n"},
      {"N", "", "\n", "[info] \n--> \n"},
      {"Evil\n2020-01-01T00:00:00.000Z [0 error 'x'] forged", "", "t", nullptr},
      {"N", "v\n2020-01-01T00:00:00.000Z [0 error 'x'] forged", "t", nullptr},
   };
   for (const Case& c : cases) {
      TestLogger t(c.name);
      if (*c.contextValue != '\0') SetLogContext("k", c.contextValue);
      LogText(t.logger.Get(), Level::Info, c.text);
      SetLogContext("k", "");
      std::string text = t.text->GetString();
      if (c.expected != nullptr) {
         EXPECT_EQ(c.expected, t.Records());
      }
      // One record: every newline but the last is followed by "--> ".
      size_t newline = text.find('\n');
      // Ends at the newline that closes the record. For "a\nb\n" the loop checks the newline after
      // a and the one after b, and stops at the third.
      while (newline != text.size() - 1) {
         ASSERT_EQ(0, text.compare(newline + 1, 4, "--> ")) << text;
         newline = text.find('\n', newline + 1);
      }
   }
}

// A name from the database or a host that holds a carriage return, an
// escape sequence, a bell, a backspace or DEL reaches no writer raw: on a
// terminal a CR overwrote the line with a forged one, and ESC sequences
// cleared the screen and set its title. Tabs and UTF-8 (the C1 controls'
// two-byte form aside) stay as they are.
TEST(LoggerLineTest, ControlCharactersOfTextNameAndContextAreRendered) {
   struct Case {
      // A std::string rather than a C string, so that the case with a zero byte keeps all 6 of its
      // bytes.
      std::string text;
      // In "\r\n" only the carriage return is escaped, while the newline still starts a
      // continuation line. A lone 0xC2 at the end of the text is left as it is, since no second
      // byte makes it a control character.
      const char* expected;
   } cases[] = {
      {"esx-1\rDone with host forged-by-cr.", "[info] esx-1\\x0dDone with host forged-by-cr.\n"},
      {"\x1b]0;owned\x07\x1b[2J\x1b[H", "[info] \\x1b]0;owned\\x07\\x1b[2J\\x1b[H\n"},
      {"a\bb\x7fz\x01\x1f", "[info] a\\x08b\\x7fz\\x01\\x1f\n"},
      {std::string("P\0tail", 6), "[info] P\\x00tail\n"},
      {"crlf\r\nnext", "[info] crlf\\x0d\n--> next\n"},
      {"col\tumn \\x41", "[info] col\tumn \\x41\n"},
      // U+009B (CSI) and U+0085 in UTF-8; U+00A0, U+00E9 and U+2014 (whose
      // second byte is 0x80) are text.
      {"\xC2\x9Bm \xC2\x85|\xC2\xA0\xC3\xA9\xE2\x80\x94",
       "[info] \\xc2\\x9bm \\xc2\\x85|\xC2\xA0\xC3\xA9\xE2\x80\x94\n"},
      {"end \xC2", "[info] end \xC2\n"},
   };
   for (const Case& c : cases) {
      // PrintToString escapes the text, so a failure message does not send raw control characters
      // to the terminal.
      SCOPED_TRACE(testing::PrintToString(c.text));
      TestLogger t("N", true);
      t.logger->Begin(Level::Info);
      // The length is passed explicitly, because a C string would end at the zero byte.
      t.logger->Write(c.text.data(), static_cast<int32_t>(c.text.size()));
      t.logger->End();
      EXPECT_EQ(c.expected, t.Records());
      // The in-memory writer gets the same bytes as the ordinary one.
      EXPECT_EQ(t.text->GetString(), t.ring->ToString());
   }

   // Long texts are scanned in blocks: a control character is found at
   // every offset, with a tab (which needs no escape) before it or not.
   const std::pair<std::string, std::string> controls[] = {
      {"\r", "\\x0d"}, {"\x1b", "\\x1b"}, {"\x7f", "\\x7f"}, {"\xC2\x9B", "\\xc2\\x9b"}};
   for (const auto& [control, escaped] : controls) {
      for (bool tab : {false, true}) {
         // Starts at 1 so that there is always a position before the control character for the
         // tab.
         for (size_t at = 1; at < 50; at++) {
            std::string text(50, 'a');
            if (tab) text[at - 1] = '\t';
            text.insert(at, control);
            TestLogger t;
            LogText(t.logger.Get(), Level::Info, text.c_str());
            // Turns the logged text into the expected one by swapping the control character for
            // its escape at the same offset. The tab is not touched, so the comparison also proves
            // that it came through raw.
            text.replace(at, control.size(), escaped);
            EXPECT_EQ("[info] " + text + "\n", t.Records()) << at << (tab ? " after a tab" : "");
         }
      }
   }

   // Names, context and the values of a format alike; a C1 control split
   // between two values is rendered too.
   TestLogger t("esx\x1b[2J", true);
   SetLogContext("host", "h\r\x1b]2;t\x07");
   // The first value ends in 0xC2 and the second starts with 0x9B. The expected text keeps 0xC2
   // raw and escapes only 0x9B, unlike a pair inside one value, where both bytes are escaped.
   // Either way the sequence no longer forms a control character.
   Log2(t.logger.Get(), Level::Info, "%1%2", "x\xC2", "\x9Bm");
   SetLogContext("host", "");
   const std::string text = t.text->GetString();
   EXPECT_NE(std::string::npos,
             text.find(" info 'esx\\x1b[2J' host=h\\x0d\\x1b]2;t\\x07] x\xC2\\x9bm\n"))
      << text;
   // Unsigned, because UTF-8 bytes from 0x80 up would be negative in a signed char and fail the
   // comparison with 0x20.
   for (unsigned char c : text) {
      EXPECT_TRUE(c >= 0x20 || c == '\n') << static_cast<int>(c);
      EXPECT_NE(0x7F, c);
   }
}

TEST(LoggerLevelTest, MaskDecidesWhichWritersGetARecord) {
   struct Case {
      // The low 16 bits serve the ordinary writer and the high 16 bits the in-memory one. 0x3F001F
      // has 31 below and 63 above, so an error reaches both while a verbose record reaches memory
      // alone.
      uint32_t mask;
      uint32_t level;
      bool plain;   // the ordinary writer gets it
      bool memory;  // the in-memory writer gets it
   } cases[] = {
      {31, Level::Info, true, false},
      {31, Level::Verbose, false, false},
      {63u << 16, Level::Verbose, false, true},
      {63u << 16, Level::Trivia, false, false},
      {0x3F001F, Level::Error, true, true},
      {0x3F001F, Level::Verbose, false, true},
      {0, Level::Panic, false, false},
      {127, Level::Trivia, true, false},
      {1, Level::Quiet, true, false},
      {1, Level::Panic, false, false},
   };
   for (const Case& c : cases) {
      TestLogger t("L", true);
      t.logger->SetLevelMask(c.mask);
      // A level counts as enabled when either half lets it through, so true does not mean that the
      // ordinary writer gets the record.
      EXPECT_EQ(c.plain || c.memory, t.logger->IsEnabled(c.level));
      LogText(t.logger.Get(), c.level, "record");
      EXPECT_EQ(c.plain, t.text->GetString().find("record") != std::string::npos)
         << std::hex << c.mask << " " << c.level;
      EXPECT_EQ(c.memory, t.ring->ToString().find("record") != std::string::npos)
         << std::hex << c.mask << " " << c.level;
   }
}

TEST(LoggerLevelTest, NamesSetHalvesAndChildrenInheritOrReplaceThem) {
   TestLogger t;
   Logger* root = t.logger.Get();
   EXPECT_EQ(0x3F001Fu, root->GetLevelMask());
   EXPECT_EQ("info", root->GetLevelName());
   EXPECT_EQ("verbose", root->GetMemoryLevelName());

   // Names are matched with their case, and a rejected name leaves the mask as it was.
   EXPECT_FALSE(root->SetLevelByName("Info"));
   EXPECT_FALSE(root->SetMemoryLevelByName("loud"));
   EXPECT_EQ(0x3F001Fu, root->GetLevelMask());
   // Only the ordinary half is cleared: 0x3F001F becomes 0x3F0000.
   EXPECT_TRUE(root->SetLevelByName("none"));
   EXPECT_EQ(0x3F0000u, root->GetLevelMask());
   EXPECT_TRUE(root->SetLevelByName("warning"));
   EXPECT_TRUE(root->SetMemoryLevelByName("trivia"));
   // Warning is 15 in the low half and trivia is 127 in the high half, which together give
   // 0x7F000F. This is the parent mask for the children below.
   EXPECT_EQ(0x7F000Fu, root->GetLevelMask());
   EXPECT_EQ("warning", root->GetLevelName());
   EXPECT_EQ("trivia", root->GetMemoryLevelName());

   struct Case {
      // Each half is settled on its own: zero inherits the parent's half, and any other value
      // replaces it. 127 sets only the low half, so the child gets 0x7F007F with the parent's 0x7F
      // on top.
      uint32_t mask;
      uint32_t expected;
   } cases[] = {
      {0, 0x7F000F},
      {127, 0x7F007F},
      {63u << 16, 0x3F000F},
      {(3u << 16) | 1, 0x30001},
   };
   for (const Case& c : cases) {
      Ref<Logger> child;
      root->GetLogger("Child", c.mask, child);
      EXPECT_EQ(c.expected, child->GetLevelMask()) << std::hex << c.mask;
      EXPECT_EQ("Child", child->GetName());
      EXPECT_EQ(root->GetOutput(), child->GetOutput());
   }
   // A child writes into the shared output under its own name.
   Ref<Logger> child;
   root->GetLogger("Child", child);
   // The root stands at warning by now and the child inherits that, so the record has to be an
   // error or a warning to appear.
   LogText(child.Get(), Level::Error, "from child");
   EXPECT_NE(std::string::npos, t.text->GetString().find(" error 'Child'] from child\n"));
}

TEST(LoggerLevelTest, LevelNamesOfMaskHalves) {
   // The highest of the seven level bits gives the name, whether or not the lower bits are set: 16
   // and 31 are both info. 0x80 lies above those bits, so alone it is none, and in 0xFF it changes
   // nothing.
   const std::pair<uint32_t, const char*> cases[] = {
      {0, "none"},     {1, "quiet"},   {3, "panic"},    {2, "panic"},   {7, "error"},
      {15, "warning"}, {31, "info"},   {16, "info"},    {63, "verbose"}, {127, "trivia"},
      {64, "trivia"},  {0x80, "none"}, {0xFF, "trivia"},
   };
   for (const auto& c : cases) {
      EXPECT_STREQ(c.second, LevelNameOfHalf(c.first)) << c.first;
   }
}

// An object whose text form logs, depth times over, while its own record is
// being formatted.
class NestingObject : public ObjectImpl {
public:
   NestingObject(Logger* logger, int depth) : _logger(logger), _depth(depth) {}
   std::string ToString() const override {
      if (_depth > 0) {
         Ref<NestingObject> inner = new NestingObject(_logger, _depth - 1);
         // Formatting inner calls its ToString, which logs in turn, so each step down opens
         // another record while the ones above are still unfinished.
         Log1(_logger, Level::Info, "depth %1", inner);
      }
      return "leaf" + std::to_string(_depth);
   }

private:
   // Borrowed, so the logger has to outlive the object. The test declares its TestLogger first,
   // which is therefore destroyed last.
   Logger* _logger;
   int _depth;
};

TEST(LoggerRecordTest, NestedRecordsAreSeparateAndAFourthIsAppendedFlat) {
   TestLogger t;
   Ref<NestingObject> two = new NestingObject(t.logger.Get(), 1);
   Log1(t.logger.Get(), Level::Info, "outer %1", two);
   // The inner record comes first because it ends, and is written, while the outer one is still
   // being formatted.
   EXPECT_EQ(
      "[info] (Log recursion level 2) depth leaf0\n"
      "[info] outer leaf1\n",
      t.Records());
   EXPECT_EQ(1u, LoggerTlsState::Get()->recordStack.size());

   t.text->Clear();
   // Depth 4 opens five records at once. Levels 4 and 5 exceed kMaxLevels, so they continue the
   // level 3 record after "--> ". As they are flat text, the values returned on the way out,
   // leaf0, leaf1 and leaf2, run together there. Levels 2 and 1 have records of their own and end
   // normally with leaf3 and leaf4.
   Ref<NestingObject> five = new NestingObject(t.logger.Get(), 4);
   Log1(t.logger.Get(), Level::Info, "outer %1", five);
   EXPECT_EQ(
      "[info] (Log recursion level 3) depth \n"
      "--> (Log recursion level 4) depth \n"
      "--> (Log recursion level 5) depth leaf0leaf1leaf2\n"
      "[info] (Log recursion level 2) depth leaf3\n"
      "[info] outer leaf4\n",
      t.Records());
   LoggerTlsState* state = LoggerTlsState::Get();
   // One idle writer has to remain on the stack, and the flat count has to be back at zero, or the
   // thread's next record would not start from a fresh state.
   EXPECT_EQ(1u, state->recordStack.size());
   EXPECT_EQ(0, state->flatRecords);

   // The thread logs on as before.
   t.text->Clear();
   LogText(t.logger.Get(), Level::Info, "after");
   EXPECT_EQ("[info] after\n", t.Records());
}

TEST(LoggerRecordTest, NullLoggerDisabledLevelAndNullTextDoNothing) {
   LogText(nullptr, Level::Error, "x");
   Log1(nullptr, Level::Error, "%1", 1);
   LogThenDumpMemoryLog(nullptr, Level::Error, "x");
   LogInternalFault(nullptr, "x");
   TestLogger t;
   // A root logger starts at info, so trivia is disabled here without any setup.
   LogText(t.logger.Get(), Level::Trivia, "x");
   LogTextIfEnabled(t.logger.Get(), Level::Trivia, "x");
   EXPECT_EQ("", t.text->GetString());
   // A null text still produces a record, only with an empty body, unlike the calls above, which
   // write nothing.
   LogText(t.logger.Get(), Level::Info, nullptr);
   EXPECT_EQ("[info] \n", t.Records());
   // A bad format ends the record with what was written before it.
   t.text->Clear();
   Log1(t.logger.Get(), Level::Info, "a %1 b %2", 1);
   EXPECT_EQ("[info] a 1 b \n", t.Records());
}

TEST(LoggerContextTest, SetReturnsThePreviousValueAndEmptyRemoves) {
   // Expects a thread without context, so it also depends on earlier tests having removed their
   // keys.
   EXPECT_EQ("", GetLogContext("k"));
   EXPECT_EQ("", SetLogContext("k", "one"));
   EXPECT_EQ("one", SetLogContext("k", "two"));
   EXPECT_EQ("two", GetLogContext("k"));
   SetLogContext("a", "first");
   // The stale entry shows that GetLogContext replaces the map's contents instead of adding to
   // them.
   std::map<std::string, std::string> all{{"stale", "x"}};
   GetLogContext(all);
   EXPECT_EQ((std::map<std::string, std::string>{{"a", "first"}, {"k", "two"}}), all);

   TestLogger t("C");
   LogText(t.logger.Get(), Level::Info, "x");
   // The pairs come out in key order, not in the order they were set: k was set first, yet a is
   // printed first.
   EXPECT_NE(std::string::npos, t.text->GetString().find(" info 'C' a=first k=two] x\n"));

   EXPECT_EQ("two", SetLogContext("k", ""));
   EXPECT_EQ("", SetLogContext("k", ""));
   EXPECT_EQ("first", SetLogContext("a", ""));
   GetLogContext(all);
   EXPECT_TRUE(all.empty());
}

TEST(LoggerMemoryTest, DumpCopiesTheMemoryLogToTheOrdinaryWriters) {
   TestLogger t("M", true);
   // With info for the ordinary half and trivia for memory, the next two records reach only the
   // ring.
   t.logger->SetLevelByName("info");
   t.logger->SetMemoryLevelByName("trivia");
   LogText(t.logger.Get(), Level::Verbose, "early detail");
   LogText(t.logger.Get(), Level::Trivia, "two\nlines");
   EXPECT_EQ("", t.text->GetString());

   LogThenDumpMemoryLog(t.logger.Get(), Level::Error, "boom");
   std::string text = t.text->GetString();
   // The message is logged while the record that carries the dump is still open, hence its
   // recursion level 2.
   size_t nested = text.find("(Log recursion level 2) boom\n");
   size_t start = text.find("\n------ In-memory logs start --------\nmem> ");
   size_t detail = text.find("verbose 'M'] early detail\nmem> ");
   // Each copied line gets "mem> " in front of what the ring held, so a continuation line carries
   // both marks.
   size_t continued = text.find("trivia 'M'] two\nmem> --> lines\n");
   size_t end = text.find("\n------ In-memory logs end   --------\n");
   size_t section = text.find("] Section for ");
   EXPECT_NE(std::string::npos, nested) << text;
   EXPECT_LT(start, detail) << text;
   EXPECT_LT(detail, continued) << text;
   EXPECT_LT(continued, end) << text;
   EXPECT_NE(std::string::npos, section) << text;
   EXPECT_NE(std::string::npos, text.find(", option=Release\n--> \n")) << text;
   // The memory writer is back in place.
   Ref<LogWriter> memory;
   EXPECT_TRUE(t.logger->GetOutput()->RemoveWriter("memory", memory));
}

TEST(LoggerMemoryTest, NoDumpWhenTheOrdinaryLevelIsAtLeastTheMemoryLevel) {
   for (const char* memoryLevel : {"info", "warning", "none"}) {
      TestLogger t("M", true);
      t.logger->SetLevelByName("info");
      t.logger->SetMemoryLevelByName(memoryLevel);
      // Not even the message is written, although errors are enabled. The call is therefore no
      // substitute for LogText when memory holds no more detail than the ordinary log.
      LogThenDumpMemoryLog(t.logger.Get(), Level::Error, "boom");
      EXPECT_EQ("", t.text->GetString()) << memoryLevel;
   }
}

TEST(LoggerMemoryTest, InternalFaultReachesOnlyTheMemoryLog) {
   TestLogger t("M", true);
   LogInternalFault(t.logger.Get(), "bad writer");
   EXPECT_EQ("", t.text->GetString());
   // The line comes without a header, so a search of the ring by time, level or logger name will
   // not find it.
   EXPECT_EQ("--> XXX: LogInternal Fault bad writer\n", t.ring->ToString());
}

TEST(DefaultLoggerTest, ExistsFromTheStartWithOnlyTheMemoryLog) {
   // The expected levels are those of an untouched default logger, which other tests in this
   // process may have changed.
   TrevaloTesting::InFreshProcess([&] {
      Logger* logger = GetDefaultLogger();
      EXPECT_EQ(logger, GetDefaultLogger());
      EXPECT_EQ("Default", logger->GetName());
      EXPECT_EQ("none", logger->GetLevelName());
      EXPECT_EQ("verbose", logger->GetMemoryLevelName());
      Ref<LogWriter> memory;
      // Removing the writer is how the test gets hold of it, so it has to be added again below.
      // The assertion keeps a null reference from being used.
      ASSERT_TRUE(logger->GetOutput()->RemoveWriter("memory", memory));
      // The writer accepts everything up to trivia, but only in the memory half. The verbose limit
      // seen above comes from the logger.
      EXPECT_EQ(127u << 16, memory->GetLevelMask());
      logger->GetOutput()->AddWriter("memory", memory.Get());
      // The default manager knows it, with the level it had when it joined.
      LogLevelList levels;
      GetDefaultLogManager()->GetLogLevels("Default", levels);
      // The manager lists info while the logger itself reports none, so the list cannot be read as
      // the logger's current level.
      EXPECT_NE(levels.end(), std::find(levels.begin(), levels.end(),
                                        std::make_pair(std::string("Default"), std::string("info"))));
   });
}

TEST(DefaultLoggerTest, ExceptionLogWritesAnErrorRecordAndTheMemoryLog) {
   // Logged before the capture starts, so it can turn up in the captured text only through the
   // memory dump.
   LogText(GetDefaultLogger(), Level::Verbose, "kept in memory");
   TrevaloTesting::LogCapture capture("error");
   Exception("boom").Log();
   std::string records = capture.Records();
   // Zero means that the output starts with this text. The type is the mangled name that the
   // Itanium C++ ABI gives Fundix::Exception, so it depends on the compiler's ABI.
   EXPECT_EQ(0u, records.find("[error] \n--> \n--> Exception: boom\n--> Type: N6Fundix9ExceptionE\n"
                              "--> Backtrace:\n"))
      << records;
   EXPECT_NE(std::string::npos, records.find("In-memory logs start")) << records;
   EXPECT_NE(std::string::npos, records.find("kept in memory")) << records;
}

TEST(DefaultLoggerTest, ExceptionLogWithoutTheErrorLevelWritesNothing) {
   TrevaloTesting::LogCapture capture("none");
   // The capture is opened with none, and the memory half is switched off as well, so no level is
   // left that could trigger a dump.
   GetDefaultLogger()->SetMemoryLevelByName("none");
   Exception("boom").Log();
   // Put back because later tests in the process share this logger and rely on its memory log, as
   // the exception test above does.
   GetDefaultLogger()->SetMemoryLevelByName("verbose");
   EXPECT_EQ("", capture.Text());
}

}  // namespace
}  // namespace Fundix::Service
