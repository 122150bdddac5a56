#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fundix/main/bufferedReaderImpl.h"
#include "fundix/main/object.h"
#include "fundix/main/reader.h"

namespace Fundix {
namespace {

// A source that hands out at most chunk bytes per Read and, when asked,
// answers every other call with 0 bytes, as a slow pipe may.
class ChunkedReader : public Reader, public ObjectImpl {
public:
   ChunkedReader(std::string text, int32_t chunk, bool stutter)
       : _text(std::move(text)), _chunk(chunk), _stutter(stutter) {}

   int32_t Read(void* buffer, int32_t length) override {
      lastRequest = length;
      if (_stutter && (_calls++ % 2 == 0)) {
         return 0;
      }
      if (_pos >= _text.size()) {
         return -1;
      }
      size_t n =
          std::min({static_cast<size_t>(_chunk), static_cast<size_t>(length), _text.size() - _pos});
      std::memcpy(buffer, _text.data() + _pos, n);
      _pos += n;
      return static_cast<int32_t>(n);
   }
   void Close() override { closed = true; }

   int32_t lastRequest = 0;
   bool closed = false;

private:
   std::string _text;
   size_t _pos = 0;
   int32_t _chunk;
   bool _stutter;
   int _calls = 0;
};

// Lines as "\n", "\r" and "\r\n" end them; a last unterminated line counts.
std::vector<std::string> SplitLines(const std::string& text) {
   std::vector<std::string> lines;
   std::string line;
   size_t i = 0;
   bool open = false;
   while (i < text.size()) {
      char c = text[i++];
      if (c == '\n' || c == '\r') {
         if (c == '\r' && i < text.size() && text[i] == '\n') {
            ++i;
         }
         lines.push_back(line);
         line.clear();
         open = false;
      } else {
         line += c;
         open = true;
      }
   }
   if (open) {
      lines.push_back(line);
   }
   return lines;
}

std::vector<std::string> ReadAllLines(BufferedReader* reader) {
   std::vector<std::string> lines;
   std::string line;
   while (reader->ReadLine(line)) {
      lines.push_back(line);
   }
   EXPECT_FALSE(reader->ReadLine(line));
   EXPECT_EQ("", line);
   return lines;
}

TEST(BufferedReaderTest, ReadLineSplitsAtEveryTerminatorAcrossAllBoundaries) {
   const std::string texts[] = {
       "a\r\nb",           "a\r\rb", "one\ntwo\rthree\r\nfour",
       "\r\n\r\n\n\r",     "\r",     "x\r\n",
       "tail without end", "",       "long line of text\r\nshort\r\r\n\n\rend\r",
   };
   for (const std::string& text : texts) {
      std::vector<std::string> expected = SplitLines(text);
      int32_t limit = static_cast<int32_t>(text.size()) + 1;
      for (int32_t chunk = 1; chunk <= limit; ++chunk) {
         for (int32_t bufferSize = 1; bufferSize <= limit; ++bufferSize) {
            for (bool stutter : {false, true}) {
               Ref<ChunkedReader> source = new ChunkedReader(text, chunk, stutter);
               Ref<BufferedReader> reader;
               CreateBufferedReader(source.Get(), bufferSize, reader);
               EXPECT_EQ(expected, ReadAllLines(reader.Get()))
                   << "text \"" << text << "\" chunk " << chunk << " buffer " << bufferSize
                   << (stutter ? " stuttering" : "");
            }
         }
      }
   }
}

TEST(BufferedReaderTest, ReadLineEdgeCasesFromTheDesign) {
   struct Case {
      std::string text;
      std::vector<std::string> lines;
   };
   const Case cases[] = {
       {std::string("a\r\nb"), {"a", "b"}},
       {std::string("a\r\rb"), {"a", "", "b"}},
       {std::string("a\n\nb\n"), {"a", "", "b"}},
   };
   for (const Case& c : cases) {
      Ref<ChunkedReader> source = new ChunkedReader(c.text, 1, false);
      Ref<BufferedReader> reader;
      CreateBufferedReader(source.Get(), 1, reader);
      EXPECT_EQ(c.lines, ReadAllLines(reader.Get())) << c.text;
   }
}

TEST(BufferedReaderTest, ReadGathersAcrossRefillsAndEndsWithMinusOne) {
   std::string text(100, 'z');
   text += "0123456789";
   Ref<ChunkedReader> source = new ChunkedReader(text, 7, true);
   Ref<BufferedReader> reader;
   CreateBufferedReader(source.Get(), 16, reader);
   char buffer[200];
   EXPECT_EQ(0, reader->Read(buffer, 0));
   EXPECT_EQ(105, reader->Read(buffer, 105));
   EXPECT_EQ(text.substr(0, 105), std::string(buffer, 105));
   // Only the end of the source makes a read come back short.
   EXPECT_EQ(5, reader->Read(buffer, 50));
   EXPECT_EQ("56789", std::string(buffer, 5));
   EXPECT_EQ(-1, reader->Read(buffer, 50));
}

TEST(BufferedReaderTest, SizeBelowOneUsesOneKilobyteBuffer) {
   for (int32_t size : {0, -5}) {
      Ref<ChunkedReader> source = new ChunkedReader("abc", 100, false);
      Ref<BufferedReader> reader;
      CreateBufferedReader(source.Get(), size, reader);
      std::string line;
      ASSERT_TRUE(reader->ReadLine(line));
      EXPECT_EQ(1024, source->lastRequest);
   }
}

TEST(BufferedReaderTest, CloseClosesTheSourceAndLaterReadsFindTheEnd) {
   Ref<ChunkedReader> source = new ChunkedReader("first\nsecond\n", 100, false);
   Ref<BufferedReader> reader;
   CreateBufferedReader(source.Get(), 64, reader);
   std::string line;
   ASSERT_TRUE(reader->ReadLine(line));
   EXPECT_EQ("first", line);
   reader->Close();
   EXPECT_TRUE(source->closed);
   // The source is no longer referenced by the reader.
   EXPECT_EQ(1, source->GetRefCount());
   EXPECT_FALSE(reader->ReadLine(line));
   char c;
   EXPECT_EQ(-1, reader->Read(&c, 1));
}

TEST(BufferedReaderTest, LockIsHeldOnlyByTheLockingThread) {
   Ref<ChunkedReader> source = new ChunkedReader("", 1, false);
   Ref<BufferedReaderImpl> reader = new BufferedReaderImpl(source.Get(), 8);
   EXPECT_FALSE(reader->IsLocked());
   reader->Lock();
   EXPECT_TRUE(reader->IsLocked());
   reader->Unlock();
   EXPECT_FALSE(reader->IsLocked());
}

}  // namespace
}  // namespace Fundix
