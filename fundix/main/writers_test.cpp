/*
 * Runs the string, buffered, write-read and double writers and the string reader against known
 * bytes and checks what comes out. Each object is made by its creating function and used through
 * its interface. For the decorating writers a recording target sits at the far end, so the tests
 * see how the bytes were split into calls and in which order, not just the joined text. The
 * write-read buffer has two phases: it is filled first, and its first read closes it for writing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/main/object.h"
#include "fundix/main/reader.h"
#include "fundix/main/writeReadBuffer.h"
#include "fundix/main/writer.h"

namespace Fundix {
namespace {

// Passes an explicit length, so text with a NUL inside arrives whole.
void WriteText(Writer* w, const std::string& text) {
   w->Write(text.data(), static_cast<int32_t>(text.size()));
}

// Records what reaches it, call by call; can be told to fail.
class RecordingWriter : public Writer, public ObjectImpl {
public:
   void Write(const char* data, int32_t length) override {
      // Throws before recording, so writes holds only the calls that succeeded.
      if (failWrites) {
         throw Exception(failMessage);
      }
      writes.emplace_back(data, static_cast<size_t>(length));
   }
   void Close() override { events.push_back("close"); }
   void Flush() override { events.push_back("flush"); }

   bool failWrites = false;
   std::string failMessage = "write failed";
   std::vector<std::string> writes;
   std::vector<std::string> events;
};

TEST(StringWriterTest, CollectsClearsAndReleasesMemory) {
   Ref<StringWriter> w;
   CreateStringWriter(w);
   w->Reserve(4096);
   WriteText(w.Get(), "ab");
   // The length 3 keeps the embedded NUL, which a plain literal would cut off; 2 + 3 gives the
   // size 5 below.
   WriteText(w.Get(), std::string("c\0d", 3));
   EXPECT_EQ(5, w->GetSize());
   EXPECT_EQ(std::string("abc\0d", 5), w->GetString());
   EXPECT_EQ(w->GetString(), w->ToString());
   w->Clear();
   EXPECT_EQ(0, w->GetSize());
   // 15 characters is what a libstdc++ string holds without heap memory, so the 4096 reserved
   // above must be gone.
   EXPECT_LE(w->GetString().capacity(), 15u) << "memory kept after Clear";
   WriteText(w.Get(), "x");
   w->Close();
   // Close drops the content too: "x" was written just before.
   EXPECT_EQ("", w->ToString());
}

TEST(StringReaderTest, ReadsItsOwnCopyAndRestartsOnSetText) {
   std::string text = "hello world";
   Ref<StringReader> r;
   CreateStringReader(text, r);
   text[0] = 'J';  // the reader holds a copy
   char buffer[8];
   EXPECT_EQ(8, r->Read(buffer, 8));
   EXPECT_EQ("hello wo", std::string(buffer, 8));
   // A short read is not yet the end: 11 characters come as 8, then 3, and only the next call
   // returns -1.
   EXPECT_EQ(3, r->Read(buffer, 8));
   EXPECT_EQ("rld", std::string(buffer, 3));
   EXPECT_EQ(-1, r->Read(buffer, 8));
   r->SetText("again");
   EXPECT_EQ(5, r->Read(buffer, 8));
   EXPECT_EQ(-1, r->Read(buffer, 8));

   Ref<StringReader> empty;
   CreateStringReader("", 0, empty);
   EXPECT_EQ(-1, empty->Read(buffer, 8));
}

TEST(BufferedWriterTest, GathersSmallWritesAndPassesLargeOnes) {
   Ref<RecordingWriter> target = new RecordingWriter();
   Ref<BufferedWriter> w;
   CreateBufferedWriter(8, target.Get(), w);
   WriteText(w.Get(), "abc");
   WriteText(w.Get(), "defgh");  // exactly full: still buffered
   EXPECT_TRUE(target->writes.empty());
   WriteText(w.Get(), "i");  // does not fit: the full buffer goes first
   EXPECT_EQ(std::vector<std::string>({"abcdefgh"}), target->writes);
   WriteText(w.Get(), "0123456789");  // larger than the buffer: straight through
   // The waiting "i" goes out before the large write, or the bytes would change order.
   EXPECT_EQ(std::vector<std::string>({"abcdefgh", "i", "0123456789"}), target->writes);
   WriteText(w.Get(), "z");
   w->Flush();
   EXPECT_EQ("z", target->writes.back());
   EXPECT_TRUE(target->events.empty()) << "Flush must not flush the target";
   WriteText(w.Get(), "end");
   w->Close();
   EXPECT_EQ("end", target->writes.back());
   // Both events come from Close, which hands over the buffered "end", then flushes the target and
   // closes it.
   EXPECT_EQ(std::vector<std::string>({"flush", "close"}), target->events);
}

TEST(WriteReadBufferTest, WritesThenReadsAcrossChunksAndRewinds) {
   Ref<WriteReadBuffer> b;
   CreateWriteReadBuffer(b);
   std::string data;
   // The pattern repeats every 26 bytes, which does not divide the 1024-byte chunk, so a chunk
   // read twice or skipped shows up as wrong text.
   for (int i = 0; i < 3000; ++i) {
      data += static_cast<char>('a' + i % 26);
   }
   // Writes of 1, 1500 and 1499 bytes: the second crosses the chunk border at 1024, the third the
   // one at 2048.
   WriteText(b.Get(), data.substr(0, 1));
   WriteText(b.Get(), data.substr(1, 1500));
   WriteText(b.Get(), data.substr(1501));
   EXPECT_EQ(3000, b->GetSize());
   EXPECT_THROW(b->Rewind(), InvalidStateException);

   for (int pass = 0; pass < 2; ++pass) {
      std::string got;
      std::vector<int32_t> counts;
      char buffer[1000];
      int32_t n;
      while ((n = b->Read(buffer, sizeof buffer)) >= 0) {
         counts.push_back(n);
         got.append(buffer, static_cast<size_t>(n));
      }
      // Reads do not stop at a chunk border: the second covers bytes 1000 to 1999 across 1024, the
      // third 2000 to 2999 across 2048.
      EXPECT_EQ(std::vector<int32_t>({1000, 1000, 1000}), counts);
      EXPECT_EQ(data, got);
      b->Rewind();
   }
   try {
      // Rewind has put the position back to the start, but it does not reopen the buffer for
      // writing.
      WriteText(b.Get(), "late");
      FAIL() << "no exception";
   } catch (const InvalidStateException& e) {
      EXPECT_STREQ("Invalid state", e.what());
   }
}

TEST(WriteReadBufferTest, ExactChunkMultipleAndEmptyBuffer) {
   Ref<WriteReadBuffer> b;
   CreateWriteReadBuffer(b);
   char buffer[4096];
   EXPECT_EQ(-1, b->Read(buffer, 10));

   // A new buffer is needed because the read above ended the writing, even though it found
   // nothing.
   CreateWriteReadBuffer(b);
   std::string data(2048, 'q');
   WriteText(b.Get(), data);
   EXPECT_EQ(2048, b->GetSize());
   // Two exactly full chunks: the read must stop after the second, and the next one returns -1
   // rather than 0.
   EXPECT_EQ(2048, b->Read(buffer, sizeof buffer));
   EXPECT_EQ(-1, b->Read(buffer, sizeof buffer));
}

TEST(DoubleWriterTest, SecondWriterGetsBytesWhenFirstThrows) {
   Ref<RecordingWriter> first = new RecordingWriter();
   Ref<RecordingWriter> second = new RecordingWriter();
   Ref<Writer> w;
   CreateDoubleWriter(first.Get(), second.Get(), w);
   WriteText(w.Get(), "one");
   EXPECT_EQ(std::vector<std::string>({"one"}), first->writes);
   EXPECT_EQ(std::vector<std::string>({"one"}), second->writes);

   first->failWrites = true;
   first->failMessage = "first failed";
   // Turns the outcome into text, so a swallowed exception shows up as "no exception" in the
   // comparison.
   auto messageOf = [&](const std::string& text) {
      try {
         WriteText(w.Get(), text);
      } catch (const Exception& e) {
         return std::string(e.what());
      }
      return std::string("no exception");
   };
   EXPECT_EQ("first failed", messageOf("two"));
   EXPECT_EQ(std::vector<std::string>({"one", "two"}), second->writes);

   // Both fail: the first writer's exception is the one seen.
   second->failWrites = true;
   second->failMessage = "second failed";
   EXPECT_EQ("first failed", messageOf("three"));

   first->failWrites = false;
   // With the first writer working again, the second one's failure must reach the caller as well.
   EXPECT_EQ("second failed", messageOf("four"));
   w->Close();
   EXPECT_EQ(std::vector<std::string>({"close"}), first->events);
   EXPECT_EQ(std::vector<std::string>({"close"}), second->events);
}

}  // namespace
}  // namespace Fundix
