/*
 * Tests the way of a record from a logger to its writers: gathering in chunks, log writers with
 * their masks and failure actions, the named writers of an output, and its recursive reader-writer
 * lock. A RecordingWriter at the end of the path shows by its call lengths and text what arrived.
 * The lock tests use LogOutputImpl directly, as the LogOutput interface has no read lock, and a
 * fault there may show as a hang instead of a failed check.
 */
#include "fundix/main/logOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/main/lockableImpl.h"
#include "fundix/main/logOutputImpl.h"
#include "fundix/main/logger.h"
#include "fundix/main/writer.h"
#include "testing/logCapture.h"

namespace Fundix::Service {
namespace {

// Keeps every Write call apart; may be told to fail.
class RecordingWriter : public Writer, public System::LockableObjectImpl {
public:
   void Write(const char* data, int32_t length) override {
      if (fail) throw IOException();
      System::Locker lock(this);
      calls.push_back(length);
      text.append(data, length);
   }
   void Close() override { closed = true; }

   bool fail = false;
   bool closed = false;
   std::vector<int32_t> calls;
   std::string text;
};

struct Fixture {
   Fixture() {
      writer = new RecordingWriter();
      CreateLogger(writer.Get(), "rec", "Chunk", nullptr, logger);
   }
   // The header of a record on this thread (same level, name and second).
   int32_t HeaderLength() {
      // An empty record arrives as one Write of header plus newline, hence the minus one. What was
      // recorded is then cleared, so the test sees only its own calls.
      LogText(logger.Get(), Level::Info, "");
      int32_t length = writer->calls.back() - 1;
      writer->calls.clear();
      writer->text.clear();
      return length;
   }

   Ref<RecordingWriter> writer;
   Ref<Logger> logger;
};

TEST(LogChunkTest, RecordsAreGatheredInChunksAndLongWritesGoThrough) {
   struct Case {
      const char* what;
      int32_t first;   // bytes in the chunk, header included, before the second write
      int32_t second;  // 0: none
      std::vector<int32_t> calls;
   } cases[] = {
      {"exactly one chunk", 2047, 0, {2048}},
      {"one byte more", 2048, 0, {2048, 1}},
      {"long write flushes and goes through", 1000, 1500, {1000, 1500, 1}},
      {"short write after a full flush is buffered", 1500, 600, {1500, 601}},
      {"short write that fits is buffered", 1000, 600, {1601}},
   };
   for (const Case& c : cases) {
      Fixture f;
      int32_t header = f.HeaderLength();
      ASSERT_GT(header, 40);
      f.logger->Begin(Level::Info);
      // The run of 'a' is shortened by the header, so the chunk holds exactly c.first bytes. For
      // 1500 and 600 the sum 2100 passes 2048: the 1500 bytes go out first and the 600 wait for
      // the newline, 601 in all. With 1000 and 600 everything fits in one call of 1601. A second
      // write of 1500 after 1000 is passed on by itself, and the newline follows alone.
      f.logger->Write(std::string(c.first - header, 'a'));
      if (c.second > 0) f.logger->Write(std::string(c.second, 'b'));
      f.logger->End();
      EXPECT_EQ(c.calls, f.writer->calls) << c.what;
      EXPECT_EQ(static_cast<size_t>(c.first + c.second + 1), f.writer->text.size()) << c.what;
   }
}

TEST(LogWriterTest, CreationParsesActionAndLevel) {
   Ref<RecordingWriter> w = new RecordingWriter();
   Ref<LogWriter> out;
   struct Case {
      const char* level;
      const char* action;
      const char* error;
   } bad[] = {
      {"verbose", "retry", "Invalid argument : Bad failure action string"},
      {"loud", "continue", "Invalid argument : Bad log level in configuration."},
      {"Info", "abort", "Invalid argument : Bad log level in configuration."},
   };
   // Both creators must refuse each pair and leave out null. Info fails because level names are
   // case-sensitive.
   for (const Case& c : bad) {
      try {
         CreateLogWriter(c.level, w.Get(), c.action, out);
         ADD_FAILURE() << c.level << " " << c.action;
      } catch (const InvalidArgumentException& e) {
         EXPECT_STREQ(c.error, e.what());
      }
      EXPECT_THROW(CreateMemoryLogWriter(c.level, w.Get(), c.action, out),
                   InvalidArgumentException);
   }
   EXPECT_TRUE(out.IsNull());

   CreateLogWriter("info", w.Get(), "break", out);
   // The mask of info is 31, the low five bits. An ordinary writer keeps a level's mask in the low
   // half and a memory writer shifts it up by 16, so neither accepts bits meant for the other's
   // half.
   EXPECT_EQ(31u, out->GetLevelMask());
   EXPECT_TRUE(out->IsEnabled(Level::Info));
   EXPECT_FALSE(out->IsEnabled(Level::Info << 16));
   EXPECT_EQ("", out->ToString());
   CreateMemoryLogWriter("trivia", w.Get(), "continue", out);
   EXPECT_EQ(127u << 16, out->GetLevelMask());
   EXPECT_FALSE(out->IsEnabled(Level::Error));
   EXPECT_TRUE(out->IsEnabled(Level::Trivia << 16));
   Ref<Writer> wrapped;
   out->GetWriter(wrapped);
   EXPECT_EQ(static_cast<Writer*>(w.Get()), wrapped.Get());
}

TEST(LogOutputTest, WritersAreNamedOnceAndComeBackOut) {
   Ref<RecordingWriter> first = new RecordingWriter();
   Ref<RecordingWriter> second = new RecordingWriter();
   Ref<LogWriter> a;
   Ref<LogWriter> b;
   CreateMemoryLogWriter("trivia", first.Get(), "continue", a);
   CreateMemoryLogWriter("trivia", second.Get(), "continue", b);
   Ref<LogOutput> output = new LogOutputImpl(LogWriterMap{{"memory", a}}, 8);
   EXPECT_THROW(output->AddWriter("memory", b.Get()), AlreadyExistsException);

   // Starting out as b makes it visible if a failed removal touched it.
   Ref<LogWriter> out = b;
   EXPECT_FALSE(output->RemoveWriter("absent", out));
   EXPECT_EQ(b, out);
   EXPECT_TRUE(output->RemoveWriter("memory", out));
   EXPECT_EQ(a, out);  // the first one stayed in place
   EXPECT_FALSE(output->RemoveWriter("memory", out));

   // a wraps the first writer, so closing the output must reach that writer through a, and must
   // also forget the name x.
   output->AddWriter("x", a.Get());
   output->Close();
   EXPECT_TRUE(first->closed);
   EXPECT_FALSE(output->RemoveWriter("x", out));
}

TEST(LogOutputTest, AFailingWriterNeverStopsTheOthers) {
   for (const char* action : {"continue", "break"}) {
      Ref<RecordingWriter> bad = new RecordingWriter();
      Ref<RecordingWriter> good = new RecordingWriter();
      bad->fail = true;
      Ref<LogWriter> b;
      Ref<LogWriter> g;
      CreateLogWriter("trivia", bad.Get(), action, b);
      CreateLogWriter("trivia", good.Get(), "continue", g);
      Ref<Logger> logger;
      // Writers are served in name order, so a-bad fails before b-good gets its turn. The second
      // record shows that whatever the failure action did to the bad writer leaves the good one
      // working.
      CreateRootLogger(LogWriterMap{{"a-bad", b}, {"b-good", g}}, "F", nullptr, logger);
      LogText(logger.Get(), Level::Error, "still here");
      LogText(logger.Get(), Level::Error, "and here");
      EXPECT_NE(std::string::npos, good->text.find("still here")) << action;
      EXPECT_NE(std::string::npos, good->text.find("and here")) << action;
   }
}

TEST(LogOutputDeathTest, AbortActionClosesTheWriterAndEndsTheProcess) {
   // The statement runs in a child process. The record's write fails, and the abort action must
   // end the process before the last line prints; running through to the end fails the test.
   EXPECT_DEATH(
      {
         Ref<RecordingWriter> bad = new RecordingWriter();
         bad->fail = true;
         Ref<LogWriter> b;
         CreateLogWriter("trivia", bad.Get(), "abort", b);
         Ref<Logger> logger;
         CreateRootLogger(LogWriterMap{{"bad", b}}, "F", nullptr, logger);
         LogText(logger.Get(), Level::Error, "x");
         fprintf(stderr, "survived\n");
      },
      "");
}

TEST(LogOutputTest, AReaderThatAsksForTheWriteLockGetsItAtOnce) {
   Ref<LogOutputImpl> output = new LogOutputImpl(LogWriterMap{}, 8);
   // The lock word counts readers in its low half and writers in its high half. It goes from 1 to
   // 2^32 + 1 with the first write lock, while the second raises only this thread's own count. The
   // unlocks bring it back to 1 and then 0; the other thread needs 0, so a count left behind would
   // hang the join.
   output->RecursiveReadLock();
   output->RecursiveWriteLock();  // would wait for ever on itself otherwise
   output->RecursiveWriteLock();
   output->WriteUnlock();
   output->WriteUnlock();
   output->ReadUnlock();
   // Both locks are free again: another thread takes the write lock.
   std::thread other([&] {
      output->RecursiveWriteLock();
      output->WriteUnlock();
   });
   other.join();
}

// Writers exclude everyone, readers only writers; a holder that keeps the
// lock longer than a waiter tries for it sends the waiter to sleep on its
// condition, and every release wakes it again (a lost wake-up would hang).
TEST(LogOutputTest, ReadersAndWritersExcludeEachOtherAndSleepersAreWoken) {
   Ref<LogOutputImpl> output = new LogOutputImpl(LogWriterMap{}, 8);
   std::atomic<int> writersInside{0};
   std::atomic<int> readersInside{0};
   std::atomic<int> violations{0};
   constexpr int kRounds = 200;
   auto writer = [&] {
      for (int i = 0; i < kRounds; ++i) {
         output->RecursiveWriteLock();
         // Each side counts itself in before it looks at the other's count, so when a writer and a
         // reader overlap at least one of them sees the other. The count goes down again before
         // the unlock, or the next holder would find a stale one.
         if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0) ++violations;
         if (i % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
         writersInside.fetch_sub(1);
         output->WriteUnlock();
      }
   };
   auto reader = [&] {
      for (int i = 0; i < kRounds; ++i) {
         output->RecursiveReadLock();
         readersInside.fetch_add(1);
         if (writersInside.load() != 0) ++violations;
         if (i % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
         readersInside.fetch_sub(1);
         output->ReadUnlock();
      }
   };
   std::vector<std::thread> threads;
   for (int t = 0; t < 3; ++t) {
      threads.emplace_back(writer);
      threads.emplace_back(reader);
   }
   for (auto& thread : threads) thread.join();
   EXPECT_EQ(0, violations.load());
   // Free again.
   output->RecursiveWriteLock();
   output->WriteUnlock();
}

// Records of many threads, each longer than a chunk, never interleave: in
// the plain and in the fast path.
TEST(LogOutputTest, RecordsOfManyThreadsArriveWhole) {
   for (bool fastPath : {false, true}) {
      SetLogFastPath(fastPath);
      Ref<RecordingWriter> writer = new RecordingWriter();
      Ref<Logger> logger;
      CreateLogger(writer.Get(), "rec", "Threads", nullptr, logger);
      constexpr int kThreads = 6;
      constexpr int kRecords = 40;
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
         threads.emplace_back([&, t] {
            std::string mark(1, static_cast<char>('a' + t));
            for (int i = 0; i < kRecords; ++i) {
               // Short records take the fast path, long ones the chunks.
               size_t size = i % 2 == 0 ? 100 : 5000;
               std::string body;
               // Each block is 49 letters and a bar: 2 blocks for size 100, and 100 blocks for
               // size 5000, which fills more than two chunks of 2048.
               for (size_t k = 0; k < size / 50; ++k) body += std::string(49, mark[0]) + "|";
               Log1(logger.Get(), Level::Info, "<%1>", body);
            }
         });
      }
      for (auto& thread : threads) thread.join();
      // The switch is global to the process, so it is turned off before the checks below, where a
      // failed ASSERT leaves the test at once.
      SetLogFastPath(false);
      int records = 0;
      std::string text = writer->text;
      for (size_t start = 0; start < text.size();) {
         size_t end = text.find('\n', start);
         ASSERT_NE(std::string::npos, end);
         std::string line = text.substr(start, end - start);
         size_t open = line.find("] <");
         ASSERT_NE(std::string::npos, open) << line.substr(0, 200);
         // Three characters before the body and the closing '>' are cut off: for "h] <aa|>" open
         // is 1 and the body is substr(4, 3), "aa|". Each thread writes a single letter, so any
         // other letter in a body comes from another record.
         std::string body = line.substr(open + 3, line.size() - open - 4);
         ASSERT_EQ('>', line.back());
         EXPECT_EQ(std::string::npos, body.find_first_not_of(std::string(1, body[0]) + "|"))
            << "interleaved record";
         ++records;
         start = end + 1;
      }
      EXPECT_EQ(kThreads * kRecords, records);
   }
}

}  // namespace
}  // namespace Fundix::Service
