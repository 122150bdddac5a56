/*
 * Checks the framing of the pipe buffer from both ends: each string travels as its length in hex,
 * a space and its bytes, and a zero byte closes the message. Compose and Decompose drive a writing
 * and a reading buffer, and the cases compare the outcome with literal bytes, with each other and
 * with a Python peer, both plain and zlib-compressed. Strings are read once a feed has answered
 * ARDB_OK, which says that a whole message is held. Further cases pin the growth of the area, the
 * refusal of malformed headers and the limits on what a reader will hold.
 */
#include "lib/ardb/ardbPipeBuf.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "lib/ardb/ardbResult.h"
#include "lib/string/hexDigits.h"
#include "testing/baseLogCapture.h"
#include "testing/ardb/deflater.h"
#include "testing/outsideCommand.h"
#include "testing/tempDir.h"

namespace {

using ArdbTesting::Deflater;
using Message = std::vector<std::string>;

// Lets unique_ptr give the buffer back through the C interface; unique_ptr doesn't call it for a
// null pointer.
struct BufferDeleter {
   void operator()(ArdbPipeBuf* buffer) const { ArdbPipeBuf_Free(buffer); }
};
using Buffer = std::unique_ptr<ArdbPipeBuf, BufferDeleter>;

// The first argument picks the side: true makes a buffer that composes messages, false one that is
// fed bytes and read from.
Buffer Writer(bool compressed = false) { return Buffer(ArdbPipeBuf_New(true, compressed)); }
Buffer Reader(bool compressed = false) { return Buffer(ArdbPipeBuf_New(false, compressed)); }

// The length is passed explicitly because the bytes contain a zero at each message end, where a
// plain C string conversion would stop.
std::string Unread(const ArdbPipeBuf* buffer) {
   return std::string(reinterpret_cast<const char*>(ArdbPipeBuf_GetUnread(buffer)),
                      ArdbPipeBuf_GetUnreadLength(buffer));
}

// The bytes of the messages as the writing side composes them.
std::string Compose(const std::vector<Message>& messages, bool compressed = false) {
   // One writer takes all the messages, so the result holds them back to back and a single feed
   // can carry several.
   Buffer writer = Writer(compressed);
   for (const Message& message : messages) {
      for (const std::string& text : message) {
         // The text is passed as a C string, so a sample string must not contain a zero byte or it
         // would be cut short there.
         EXPECT_EQ(ArdbPipeBuf_WriteStr(writer.get(), text.c_str()), ARDB_OK);
      }
      EXPECT_EQ(ArdbPipeBuf_EndMessage(writer.get()), ARDB_OK);
   }
   return Unread(writer.get());
}

// Feeds the bytes in chunks of the given size and reads every whole
// message, checking each read's result: 1 exactly at the last string of
// the last whole message held.
std::vector<Message> Decompose(const std::string& bytes, bool compressed, size_t chunk) {
   Buffer reader = Reader(compressed);
   std::vector<Message> messages;
   Message current;
   for (size_t at = 0; at < bytes.size(); at += chunk) {
      // The last chunk may be shorter: 10 bytes in chunks of 7 are fed as 7 and 3.
      size_t count = std::min(chunk, bytes.size() - at);
      int32_t fed = ArdbPipeBuf_Feed(reader.get(), bytes.data() + at, static_cast<uint32_t>(count));
      EXPECT_GE(fed, 0);
      // ARDB_FALSE means that no whole message is held yet, so reading waits for the chunk that
      // brings the zero byte.
      if (fed != ARDB_OK) {
         continue;
      }
      int32_t result;
      do {
         char* text = nullptr;
         ArdbHeap heap;
         ArdbHeap_InitDefault(&heap);
         result = ArdbPipeBuf_AllocReadStr(reader.get(), &heap, &text);
         EXPECT_GE(result, 0);
         // A failed read ends the run at once; the caller then sees the messages read so far and
         // its comparison fails.
         if (result < 0) {
            return messages;
         }
         // An allocated read gives null for an empty string, so it is turned back into "" to
         // compare equal with the source message.
         current.push_back(text == nullptr ? "" : text);
         free(text);
         // A message end shows as a read position back at the front.
         if (reader->readPos == 0) {
            messages.push_back(current);
            current.clear();
         }
      } while (result == ARDB_OK);
   }
   EXPECT_TRUE(current.empty());
   return messages;
}

std::string Hex(const std::string& bytes) {
   std::string text;
   // The bytes must be unsigned: as a signed char, 0xff shifted right by 4 would give -1 and index
   // in front of the digits.
   for (unsigned char c : bytes) {
      text += kHexDigitsLower[c >> 4];
      text += kHexDigitsLower[c & 15];
   }
   return text;
}

// The text form shared with the peer has one line per message and commas between the hex strings.
// Hex keeps commas and line feeds in the data apart from the separators, and empty strings stay
// visible: {"", "x", ""} becomes ",78,".
std::string Lines(const std::vector<Message>& messages) {
   std::string text;
   for (const Message& message : messages) {
      for (size_t i = 0; i < message.size(); i++) {
         text += (i == 0 ? "" : ",") + Hex(message[i]);
      }
      text += "\n";
   }
   return text;
}

// Runs the independent framing peer over the input; its output, or the
// empty text with a failure.
std::string Peer(const std::string& mode, bool compressed, const std::string& input) {
   TrevaloTesting::TempDir directory;
   std::string in = directory / "in";
   // The input goes through a file because it holds zero bytes, which can't be part of a command
   // line.
   TrevaloTesting::WriteWholeFile(in, input);
   int status;
   std::string output = TrevaloTesting::CommandOutput(
       std::string("python3 ") + TREVALO_SOURCE_DIR + "/testing/ardb/pipeFraming.py " + mode +
           (compressed ? " --zlib" : "") + " < " + in,
       status);
   EXPECT_EQ(status, 0) << mode;
   return output;
}

// Messages that reach every part of the framing: empty strings, bytes
// above 0x7f, a line feed, strings around the growth steps, a message of
// no strings and one of many.
std::vector<Message> SampleMessages() {
   std::vector<Message> messages = {
       {"TUPLES", "/a/", "\n"},
       {"", "x", ""},
       {std::string("\x01\x7f\x80\xff \t", 6)},
       {std::string(1023, 'a'), std::string(1025, 'b')},
       {std::string(70000, 'c'), "tail"},
   };
   // The C++ standard fixes the sequence of this generator, so the same seed gives the same 300
   // strings, of 0 to 39 bytes, on every run.
   std::mt19937 random(7);
   Message many;
   for (int i = 0; i < 300; i++) {
      std::string text(random() % 40, '\0');
      for (char& c : text) {
         // The range is 1 to 255; a zero byte would end the string early when Compose passes it
         // on.
         c = static_cast<char>(1 + random() % 255);
      }
      many.push_back(text);
   }
   messages.push_back(many);
   return messages;
}

TEST(ArdbPipeBuf, CapacityFollowsTheGrowthRule) {
   struct Case {
      uint64_t needed;
      uint64_t capacity;
   };
   // Up to 65536 the capacity is 1024 doubled until the need fits, so 40000 gives 65536. Above
   // that it is the next multiple of 65536: 131073 gives 196608, where doubling would have given
   // 262144.
   const Case cases[] = {
       {0, 1024},     {1024, 1024},   {1025, 2048},   {2049, 4096},     {40000, 65536},
       {65535, 65536}, {65536, 65536}, {65537, 131072}, {70000, 131072}, {131073, 196608},
   };
   Buffer buffer = Writer();
   EXPECT_EQ(buffer->capacity, 1024u);
   for (const Case& c : cases) {
      ASSERT_TRUE(ArdbPipeBuf_Grow(buffer.get(), c.needed));
      EXPECT_EQ(buffer->capacity, c.capacity) << c.needed;
   }
   // The area also shrinks, but never below the bytes held.
   ASSERT_EQ(ArdbPipeBuf_WriteStr(buffer.get(), std::string(3000, 'x').c_str()), ARDB_OK);
   // The string takes the header "bb8 " and 3000 bytes, 3004 in all, so a request for 10 still
   // ends at 4096 and not at 1024.
   ASSERT_TRUE(ArdbPipeBuf_Grow(buffer.get(), 10));
   EXPECT_EQ(buffer->capacity, 4096u);
}

TEST(ArdbPipeBuf, WritesTheFramedBytes) {
   Buffer buffer = Writer();
   EXPECT_TRUE(ArdbPipeBuf_IsEmpty(buffer.get()));
   EXPECT_EQ(ArdbPipeBuf_WriteStr(buffer.get(), "TUPLES"), ARDB_OK);
   EXPECT_EQ(ArdbPipeBuf_WriteStr(buffer.get(), "/a/"), ARDB_OK);
   EXPECT_EQ(ArdbPipeBuf_WriteStr(buffer.get(), "\n"), ARDB_OK);
   // A null text is framed like an empty one, as "0 ".
   EXPECT_EQ(ArdbPipeBuf_WriteStr(buffer.get(), nullptr), ARDB_OK);
   // A length of 26 shows that the header is in lower-case hex, "1a", and not in decimal.
   EXPECT_EQ(ArdbPipeBuf_WriteStr(buffer.get(), std::string(26, 'z').c_str()), ARDB_OK);
   EXPECT_EQ(ArdbPipeBuf_EndMessage(buffer.get()), ARDB_OK);
   EXPECT_EQ(Unread(buffer.get()),
             std::string("6 TUPLES3 /a/1 \n0 1a ") + std::string(26, 'z') + std::string(1, '\0'));
   EXPECT_FALSE(ArdbPipeBuf_IsEmpty(buffer.get()));
   ASSERT_TRUE(ArdbPipeBuf_Reset(buffer.get(), 0, 0));
   EXPECT_TRUE(ArdbPipeBuf_IsEmpty(buffer.get()));
   EXPECT_EQ(ArdbPipeBuf_GetUnreadLength(buffer.get()), 0u);
}

// One read of the first string of the bytes held; the text read (null as
// "(null)") and the read position afterwards.
struct ReadCase {
   const char* name;
   std::string bytes;
   // Chooses ArdbPipeBuf_AllocReadStr when true, ArdbPipeBuf_ReadStr otherwise.
   bool allocate;
   // The destination size handed to ArdbPipeBuf_ReadStr; the allocating cases don't use it.
   int32_t size;
   int32_t result;
   std::string text;
   // In the middle of a message this is the count of bytes consumed, 4 for "2 ab"; it is 0 after a
   // message end and after the failures in the table.
   uint64_t readPos;
};

TEST(ArdbPipeBuf, ReadsStringsAndRefusesBadHeaders) {
   const std::string end(1, '\0');
   // Result 0 says that another string can be read at once, 1 that the whole messages held are
   // used up. After "2 ab" and its zero byte, a following "1 c" gives 1 while it lacks its own
   // zero byte, and 0 once it has it. A destination needs one byte more than the text for the
   // terminator, so "abc" fails with 3 and fits in 4.
   const ReadCase cases[] = {
       {"empty string into a buffer", "0 " + end, false, 8, 1, "", 0},
       {"empty string allocated", "0 " + end, true, 0, 1, "(null)", 0},
       {"more strings follow", "2 ab1 c" + end, false, 8, 0, "ab", 4},
       {"last string, nothing after", "2 ab" + end, false, 8, 1, "ab", 0},
       {"last string, a partial message after", "2 ab" + end + "1 c", false, 8, 1, "ab", 0},
       {"last string, a whole message after", "2 ab" + end + "1 c" + end, false, 8, 0, "ab", 0},
       {"leading blank, sign and prefix", " +0x2 ab" + end, true, 0, 1, "ab", 0},
       {"upper-case digits", "A " + std::string(10, 'q') + end, true, 0, 1, std::string(10, 'q'), 0},
       {"no digits", "x ab" + end, false, 8, ARDB_E_PIPE_READ_FAILED, "", 0},
       {"no space after the digits", "2ab" + end, false, 8, ARDB_E_PIPE_READ_FAILED, "", 0},
       {"negative length", "-2 ab" + end, false, 8, ARDB_E_PIPE_READ_FAILED, "", 0},
       {"shorter than declared", "5 ab" + end, true, 0, ARDB_E_PIPE_READ_FAILED, "(null)", 0},
       {"declared 2^31", "80000000 ab" + end, true, 0, ARDB_E_PIPE_READ_FAILED, "(null)", 0},
       {"declared past 64 bits", std::string(40, 'f') + " ab" + end, false, 8,
        ARDB_E_PIPE_READ_FAILED, "", 0},
       {"destination of exactly the length", "3 abc" + end, false, 3, ARDB_E_BUFFER_TOO_SMALL,
        "", 0},
       {"destination one longer", "3 abc" + end, false, 4, 1, "abc", 0},
   };
   for (const ReadCase& c : cases) {
      SCOPED_TRACE(c.name);
      // Each case has its own capture, so a warning logged by one case doesn't count for the next.
      TrevaloTesting::BaseLogCapture log;
      Buffer buffer = Reader();
      ASSERT_GE(ArdbPipeBuf_Feed(buffer.get(), c.bytes.data(), static_cast<uint32_t>(c.bytes.size())),
                0);
      std::string text;
      int32_t result;
      if (c.allocate) {
         ArdbHeap heap;
         ArdbHeap_InitDefault(&heap);
         // Starts as a non-null value so that a null afterwards proves the call stored it, as it
         // must for empty strings and failed reads.
         char* out = reinterpret_cast<char*>(1);
         result = ArdbPipeBuf_AllocReadStr(buffer.get(), &heap, &out);
         text = out == nullptr ? "(null)" : out;
         free(out);
      } else {
         // Starts empty, so the failing cases can expect "" as the text.
         char out[16] = "";
         result = ArdbPipeBuf_ReadStr(buffer.get(), out, c.size);
         text = out;
      }
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(text, c.text);
      EXPECT_EQ(buffer->readPos, c.readPos);
      bool warned = log.Contains("ArdbPipeBuf_ReadStr: Couldn't parse the string\n") ||
                    log.Contains("ArdbPipeBuf_AllocReadStr: Couldn't parse the string\n");
      // Works in both directions: a parse failure must be logged, and other outcomes, including a
      // destination that is too small, must not log it.
      EXPECT_EQ(warned, c.result == ARDB_E_PIPE_READ_FAILED);
   }
}

TEST(ArdbPipeBuf, AMessageFedInPartsIsWholeAtItsZeroByte) {
   std::string bytes = Compose({{"STATUS", "0", "\n"}, {"x"}});
   Buffer buffer = Reader();
   // The first five bytes, "6 STA", stop inside the first string.
   EXPECT_EQ(ArdbPipeBuf_Feed(buffer.get(), bytes.data(), 5), ARDB_FALSE);
   EXPECT_EQ(ArdbPipeBuf_Feed(buffer.get(), bytes.data() + 5, static_cast<uint32_t>(bytes.size() - 5)),
             ARDB_OK);
   char text[16];
   EXPECT_EQ(ArdbPipeBuf_ReadStr(buffer.get(), text, sizeof text), ARDB_OK);
   EXPECT_EQ(ArdbPipeBuf_ReadStr(buffer.get(), text, sizeof text), ARDB_OK);
   EXPECT_STREQ(text, "0");
   // The second message is whole too, so the end of the first gives 0.
   EXPECT_EQ(ArdbPipeBuf_ReadStr(buffer.get(), text, sizeof text), ARDB_OK);
   EXPECT_EQ(ArdbPipeBuf_ReadStr(buffer.get(), text, sizeof text), ARDB_FALSE);
   EXPECT_STREQ(text, "x");
   // A buffer filled to its capacity keeps room for a terminator.
   Buffer full = Reader();
   std::string partial(1024, 'p');
   EXPECT_EQ(ArdbPipeBuf_Feed(full.get(), partial.data(), 1024), ARDB_FALSE);
   // The 1024 bytes alone would fit the initial capacity exactly; 2048 shows that the need was
   // counted as at least 1025.
   EXPECT_EQ(full->capacity, 2048u);
}

TEST(ArdbPipeBuf, RoundTripsPlainAndCompressedInAnyChunks) {
   std::vector<Message> messages = SampleMessages();
   for (bool compressed : {false, true}) {
      std::string bytes = Compose(messages, compressed);
      // Chunks of 1 cut at every possible place, inside headers, strings and the compressed
      // stream; the last size feeds everything at once, so many whole messages are held together.
      for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, bytes.size()}) {
         SCOPED_TRACE(std::to_string(compressed) + " " + std::to_string(chunk));
         EXPECT_EQ(Decompose(bytes, compressed, chunk), messages);
      }
   }
}

TEST(ArdbPipeBuf, AgreesWithAnIndependentPeer) {
   std::vector<Message> messages = SampleMessages();
   for (bool compressed : {false, true}) {
      SCOPED_TRACE(compressed ? "zlib" : "plain");
      // Our output, read by the peer.
      EXPECT_EQ(Peer("decode", compressed, Compose(messages, compressed)), Lines(messages));
      // The peer's output, read by us.
      std::string theirs = Peer("encode", compressed, Lines(messages));
      ASSERT_FALSE(theirs.empty());
      EXPECT_EQ(Decompose(theirs, compressed, 4096), messages);
      // Only plain output has to match byte for byte; two zlib streams can differ and still
      // inflate to the same bytes.
      if (!compressed) {
         EXPECT_EQ(theirs, Compose(messages));
      }
   }
}

TEST(ArdbPipeBuf, AMessageStopsAtItsBound) {
   TrevaloTesting::BaseLogCapture log;
   const uint32_t chunk = 1u << 20;
   std::string bytes(chunk, 'm');
   // Exactly the bound is a message; one byte more is refused.
   Buffer exact = Reader();
   // The loop lands exactly on the bound only while ARDB_PIPE_MAX_MESSAGE is a multiple of the
   // chunk, 1 MiB.
   for (uint32_t fed = 0; fed < ARDB_PIPE_MAX_MESSAGE; fed += chunk) {
      ASSERT_EQ(ArdbPipeBuf_Feed(exact.get(), bytes.data(), chunk), ARDB_FALSE);
   }
   // The closing zero byte doesn't count towards the bound.
   EXPECT_EQ(ArdbPipeBuf_Feed(exact.get(), "\0", 1), ARDB_OK);
   // Frees the first full-size message before the second one is built up.
   exact.reset();

   Buffer over = Reader();
   for (uint32_t fed = 0; fed < ARDB_PIPE_MAX_MESSAGE; fed += chunk) {
      ASSERT_EQ(ArdbPipeBuf_Feed(over.get(), bytes.data(), chunk), ARDB_FALSE);
   }
   uint64_t held = over->length;
   EXPECT_EQ(ArdbPipeBuf_Feed(over.get(), "m\0", 2), ARDB_E_PIPE_READ_FAILED);
   EXPECT_EQ(over->length, held);  // refused before it was copied
   EXPECT_TRUE(log.Contains("message longer than"));
}

TEST(ArdbPipeBuf, AnInflateBombStopsAtTheBound) {
   // 80 MiB without a zero byte compress to some 160 KiB.
   std::string bomb = Deflater::Repeated(std::string(1u << 20, 'b'), 80);
   // The input itself stays under 1 MiB, so the refusal below can only come from the inflated
   // size.
   ASSERT_LT(bomb.size(), 1u << 20);

   Buffer buffer = Reader(true);
   EXPECT_EQ(ArdbPipeBuf_Feed(buffer.get(), bomb.data(), static_cast<uint32_t>(bomb.size())),
             ARDB_E_PIPE_READ_FAILED);
   // It stopped at the bound rather than inflating everything.
   EXPECT_LE(buffer->length, uint64_t{ARDB_PIPE_MAX_MESSAGE} + 1);
   EXPECT_LE(buffer->capacity, 2 * uint64_t{ARDB_PIPE_MAX_MESSAGE} + 65536);
}

TEST(ArdbPipeBuf, ManyMessagesInOneFeedStayWithinTheHeldBound) {
   // Each message is small, but one feed would hold three times the bound.
   std::string message(1u << 20, 'n');
   // Each repetition becomes a complete message of 1048575 bytes, far below the bound for one
   // message, so it is the limit on the total held that has to refuse the 192 MiB.
   message.back() = '\0';
   std::string packed = Deflater::Repeated(message, 3 * 64);

   Buffer buffer = Reader(true);
   EXPECT_EQ(ArdbPipeBuf_Feed(buffer.get(), packed.data(), static_cast<uint32_t>(packed.size())),
             ARDB_E_PIPE_READ_FAILED);
   EXPECT_LE(buffer->length, 2 * uint64_t{ARDB_PIPE_MAX_MESSAGE} + 2);
}

TEST(ArdbPipeBuf, BrokenCompressedInputFails) {
   Buffer buffer = Reader(true);
   std::string garbage = "this is not a zlib stream";
   // Broken compression is reported as ARDB_E_PIPE_WRITE_FAILED, while bad framing and exceeded
   // bounds give ARDB_E_PIPE_READ_FAILED.
   EXPECT_EQ(ArdbPipeBuf_Feed(buffer.get(), garbage.data(), static_cast<uint32_t>(garbage.size())),
             ARDB_E_PIPE_WRITE_FAILED);
   // Input after the end of the stream is refused as well, after the
   // message the stream held.
   Deflater deflater;
   // Z_FINISH closes the stream, so the text appended next lies beyond its end. The length of 4
   // takes in the zero byte that ends the message.
   deflater.Add(std::string("1 a\0", 4), Z_FINISH);
   std::string ended = deflater.Output() + "trailing";
   Buffer after = Reader(true);
   EXPECT_EQ(ArdbPipeBuf_Feed(after.get(), ended.data(), static_cast<uint32_t>(ended.size())),
             ARDB_E_PIPE_WRITE_FAILED);
   // What was inflated before the failure stays in the buffer.
   EXPECT_EQ(Unread(after.get()), std::string("1 a\0", 4));
}

TEST(ArdbPipeBuf, AStringLongerThanAMessageIsNotWritten) {
   Buffer buffer = Writer();
   std::string huge(ARDB_PIPE_MAX_MESSAGE + 1, 'h');
   EXPECT_EQ(ArdbPipeBuf_WriteStr(buffer.get(), huge.c_str()), ARDB_E_PIPE_WRITE_FAILED);
   // The refusal must come before the header is written, or a length without its text would be
   // left in the buffer.
   EXPECT_TRUE(ArdbPipeBuf_IsEmpty(buffer.get()));
}

}  // namespace
