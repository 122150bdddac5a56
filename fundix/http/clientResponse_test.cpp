#include "fundix/http/clientResponse.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fundix/asio/fdStream.h"
#include "fundix/asio/poolTesting.h"
#include "fundix/asio/socketTesting.h"
#include "fundix/http/clientResponseImpl.h"
#include "fundix/http/httpException.h"
#include "fundix/main/app.h"
#include "fundix/main/exception.h"
#include "fundix/ssl/sslTesting.h"
#include "testing/http/connPeer.h"
#include "testing/http/scriptedStream.h"
#include "testing/logCapture.h"

namespace Fundix::Http {
namespace {

using State = ClientResponseBase::State;
using TrevaloTesting::ScriptedStream;

// The text split into pieces of at most size bytes (0: one piece).
std::deque<std::string> Pieces(const std::string& text, size_t size) {
   std::deque<std::string> out;
   if (size == 0) {
      out.push_back(text);
      return out;
   }
   for (size_t at = 0; at < text.size(); at += size) {
      out.push_back(text.substr(at, size));
   }
   return out;
}

int Occurrences(const std::string& text, const std::string& part) {
   int count = 0;
   for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      count++;
   }
   return count;
}

struct Outcome {
   std::string body;
   State state = State::READING;
   bool closed = false;
   std::string error;  // "<type>: <message>" of the first failure
   int64_t trailerBytes = -1;
   int64_t framingBytes = -1;
};

std::string Describe(const std::exception& e) {
   const char* type = dynamic_cast<const TruncatedResponseException*>(&e)  ? "Truncated"
                      : dynamic_cast<const InvalidStateException*>(&e)     ? "InvalidState"
                      : dynamic_cast<const MalformedHeaderException*>(&e)  ? "MalformedHeader"
                                                                           : "Other";
   return std::string(type) + ": " + e.what();
}

// Reads the whole response from a scripted stream in reads of readSize,
// then drops it.
Outcome ReadAll(const std::string& wire, size_t pieceSize, int32_t readSize) {
   Ref<ScriptedStream> stream = new ScriptedStream(Pieces(wire, pieceSize));
   Outcome out;
   try {
      Ref<ClientResponse> response;
      ReadResponse(stream.Get(), nullptr, response);
      std::vector<char> buffer(static_cast<size_t>(readSize));
      try {
         for (int32_t n; (n = response->Read(buffer.data(), readSize)) != -1;) {
            out.body.append(buffer.data(), static_cast<size_t>(n));
         }
      } catch (const std::exception& e) {
         out.error = Describe(e);
         // A failed response refuses any further read.
         try {
            response->Read(buffer.data(), readSize);
            out.error += " / read again succeeded";
         } catch (const InvalidStateException& again) {
            if (std::string(again.what()).rfind("Cannot read - GetState() == BAD_STREAM", 0) != 0) {
               out.error += " / read again: " + std::string(again.what());
            }
         }
      }
      out.state = dynamic_cast<ClientResponseBase*>(response.Get())->GetState();
      out.trailerBytes = response->GetTrailerBytes();
      out.framingBytes = response->GetFramingBytes();
   } catch (const std::exception& e) {
      out.error = Describe(e);
   }
   out.closed = stream->closed;
   return out;
}

struct BodyCase {
   const char* name;
   std::string wire;
   std::string body;
   State state;
   bool closed;
   // Bytes left behind the framing are seen only when they arrived with the
   // body's last bytes: such cases play the wire in one piece.
   bool whole = false;
};

TEST(ClientResponseTest, BodiesEndByTheirFramingAndDecideTheConnection) {
   const std::string chunk26(26, 'z');
   const BodyCase cases[] = {
       {"sized", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello",
        State::END_OF_RESPONSE, false},
       {"length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "", State::END_OF_RESPONSE,
        false},
       {"bytes past the length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloHTTP/1.1",
        "hello", State::END_OF_STREAM, true, true},
       {"close-delimited", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nuntil the end", "until the end",
        State::END_OF_STREAM, true},
       {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
        "hello", State::END_OF_RESPONSE, false},
       {"two chunks, 0x and upper-case hex",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n0x3\r\nabc\r\nA\r\n0123456789\r\n"
        "0\r\n\r\n",
        "abc0123456789", State::END_OF_RESPONSE, false},
       {"chunk extension",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1A;name=value\r\n" + chunk26 +
            "\r\n0;last=1\r\n\r\n",
        chunk26, State::END_OF_RESPONSE, false},
       {"trailer field",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n",
        "hello", State::END_OF_STREAM, true, true},
       {"bytes after the chunked body",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\nstray", "hi",
        State::END_OF_STREAM, true, true},
       {"identity coding is sized",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: IDENTITY\r\nContent-Length: 2\r\n\r\nhi", "hi",
        State::END_OF_RESPONSE, false},
       {"204 without length", "HTTP/1.1 204 No Content\r\n\r\n", "", State::END_OF_RESPONSE,
        false},
       {"304 with the entity's length", "HTTP/1.1 304 Not Modified\r\nContent-Length: 99\r\n\r\n",
        "", State::END_OF_RESPONSE, false},
       {"500 read to its end", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 2\r\n\r\nno",
        "no", State::END_OF_RESPONSE, true},
       {"404 chunked", "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "",
        State::END_OF_RESPONSE, true},
       {"Connection: close in any case",
        "HTTP/1.1 200 OK\r\nConnection: ClOsE\r\nContent-Length: 2\r\n\r\nok", "ok",
        State::END_OF_RESPONSE, true},
       {"Connection: keep-alive",
        "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok", "ok",
        State::END_OF_RESPONSE, false},
       {"leading blank lines", "\r\n \r\n\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok",
        State::END_OF_RESPONSE, false},
   };
   for (const BodyCase& c : cases) {
      for (size_t piece : {size_t{0}, size_t{1}, size_t{7}}) {
         if (c.whole && piece != 0) {
            continue;
         }
         for (int32_t readSize : {1, 3, 8192}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece) +
                         ", reads of " + std::to_string(readSize));
            Outcome out = ReadAll(c.wire, piece, readSize);
            EXPECT_EQ("", out.error);
            EXPECT_EQ(c.body, out.body);
            EXPECT_EQ(c.state, out.state);
            EXPECT_EQ(c.closed, out.closed);
         }
      }
   }
}

TEST(ClientResponseTest, HeaderSplitAtEveryPositionReadsTheSame) {
   const std::string wire =
       "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 10\r\n\r\n0123456789";
   for (size_t split = 1; split < wire.size(); split++) {
      SCOPED_TRACE(split);
      Ref<ScriptedStream> stream =
          new ScriptedStream({wire.substr(0, split), wire.substr(split)});
      Ref<ClientResponse> response;
      ReadResponse(stream.Get(), nullptr, response);
      EXPECT_EQ(200, response->GetStatus().code);
      std::string type;
      EXPECT_TRUE(response->GetHeader("content-type", type));
      EXPECT_EQ("text/xml", type);
      char buffer[64];
      std::string body;
      for (int32_t n; (n = response->Read(buffer, sizeof buffer)) != -1;) {
         body.append(buffer, static_cast<size_t>(n));
      }
      EXPECT_EQ("0123456789", body);
   }
}

struct ErrorCase {
   const char* name;
   std::string wire;
   std::string error;  // the stream's text follows "; " where withStream
   bool withStream;
   std::string body;  // delivered before the failure, when not empty
   // Where the connection ends relative to the reads decides between the
   // two texts of a cut inside a chunk: either is accepted.
   std::string orError = "";
};

TEST(ClientResponseTest, HostileRepliesFailAndCloseTheConnection) {
   const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
   const ErrorCase cases[] = {
       {"sized body cut", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
        "Truncated: A truncated HTTP response was received", true, "abc"},
       {"chunk size zz", chunked + "zz\r\nhello\r\n0\r\n\r\n", "InvalidState: Invalid chunk size",
        true, ""},
       {"chunk size -1", chunked + "-1\r\nhello\r\n0\r\n\r\n", "InvalidState: Invalid chunk size",
        true, ""},
       {"chunk size with a plus", chunked + "+5\r\nhello\r\n0\r\n\r\n",
        "InvalidState: Invalid chunk size", true, ""},
       {"chunk size of 17 hex digits", chunked + "10000000000000000\r\nx\r\n",
        "InvalidState: Invalid chunk size", true, ""},
       {"chunk size past 63 bits", chunked + "8000000000000000\r\nx\r\n",
        "InvalidState: Invalid chunk size", true, ""},
       {"empty chunk size line", chunked + "\r\nhello\r\n", "InvalidState: Invalid chunk size",
        true, ""},
       {"no CR LF within 8192 bytes", chunked + "5" + std::string(8200, ' '),
        "InvalidState: Cannot find chunk size", true, ""},
       {"cut in the chunk size", chunked + "5",
        "Truncated: While determining chunk size, truncated HTTP response", true, ""},
       {"cut in the chunk data", chunked + "5\r\nhel",
        "Truncated: While reading chunk, a truncated HTTP response was received", true, ""},
       {"cut in the chunk terminal", chunked + "5\r\nhello\r",
        "Truncated: While reading chunk terminal, truncated HTTP response", true, "",
        "Truncated: While reading chunk, a truncated HTTP response was received"},
       {"chunk data without its CR LF", chunked + "4\r\nabcdXY0\r\n\r\n",
        "InvalidState: Chunk terminals absent", true, ""},
       {"cut after the last chunk", chunked + "5\r\nhello\r\n0\r\n",
        "Truncated: While reading last chunk, received truncated HTTP response", false, "hello"},
       {"header with NUL", std::string("HTTP/1.1 200 OK\r\nX: a\0b\r\n\r\n", 27),
        "MalformedHeader: Invalid value 0", false, ""},
       {"header never ended", "HTTP/1.1 200 OK\r\nX: 1\r\n",
        "MalformedHeader: Remote server closed connection after 23 response bytes read", false,
        ""},
       {"no answer at all", "",
        "MalformedHeader: Remote server closed connection after 0 response bytes read", false, ""},
       {"header over 8192 bytes", "HTTP/1.1 200 OK\r\nX: " + std::string(8200, 'a') + "\r\n\r\n",
        "MalformedHeader: Header was too big", false, ""},
       // The block ends at the empty line, but a bare LF ends no line.
       {"LF-only lines", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok",
        "MalformedHeader: status not found", false, ""},
   };
   for (const ErrorCase& c : cases) {
      for (size_t piece : {size_t{0}, size_t{1}, size_t{5}}) {
         for (int32_t readSize : {1, 8192}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece) +
                         ", reads of " + std::to_string(readSize));
            Outcome out = ReadAll(c.wire, piece, readSize);
            if (c.withStream) {
               bool either = out.error.rfind(c.error + "; ", 0) == 0 ||
                             (!c.orError.empty() && out.error.rfind(c.orError + "; ", 0) == 0);
               EXPECT_TRUE(either) << out.error;
               EXPECT_NE(std::string::npos, out.error.find("ScriptedStream"));
            } else {
               EXPECT_EQ(c.error, out.error);
            }
            if (!c.body.empty() && readSize == 8192) {
               EXPECT_EQ(c.body, out.body);
            }
            // A failure in the header leaves the stream with the caller.
            bool inHeader = c.error.rfind("MalformedHeader", 0) == 0;
            EXPECT_EQ(!inHeader, out.closed);
            if (!inHeader) {
               EXPECT_EQ(State::BAD_STREAM, out.state);
            }
         }
      }
   }
}

// Records what a response gives back.
class RecordingPool : public DummyPool {
public:
   void ReturnConnection(System::Stream* stream) override { returned.push_back(stream); }
   std::vector<System::Stream*> returned;
};

Ref<ClientResponseHeader> ParsedHeader(const std::string& text) {
   Ref<ClientResponseHeader> header = new ClientResponseHeader();
   header->Parse(text);
   return header;
}

// A response with a body of length bytes over stream, given back to pool.
Ref<ClientResponse> SizedResponse(ScriptedStream* stream, RecordingPool* pool, int length) {
   Ref<ClientResponse> response;
   CreateClientResponse(
       stream, pool, nullptr,
       ParsedHeader("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length)).Get(), "",
       response);
   return response;
}

TEST(ClientResponseTest, CloseReturnsOnlyAResponseReadToItsEnd) {
   Ref<RecordingPool> pool = new RecordingPool();
   Ref<ClientResponseHeader> header =
       ParsedHeader("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nSet-Cookie: sid=abc; Path=/x");
   Ref<CookieStore> store;
   CreateCookieStore("", store);
   Ref<ScriptedStream> stream = new ScriptedStream({std::string(70, 'b')});
   Ref<ClientResponse> response;
   CreateClientResponse(stream.Get(), pool.Get(), store.Get(), header.Get(),
                        std::string(30, 'a'), response);
   // The cookie reached the store at construction.
   Ref<Cookie> cookie;
   ASSERT_TRUE(store->GetCookie("sid", cookie));
   EXPECT_EQ("abc", cookie->GetValue());

   char buffer[8192];
   EXPECT_EQ(30, response->Read(buffer, sizeof buffer));
   EXPECT_EQ(0, stream->reads);
   EXPECT_EQ(70, response->Read(buffer, sizeof buffer));
   EXPECT_EQ(1, stream->reads);
   EXPECT_EQ(-1, response->Read(buffer, sizeof buffer));
   response->Close();
   ASSERT_EQ(1u, pool->returned.size());
   EXPECT_EQ(stream.Get(), pool->returned[0]);
   EXPECT_FALSE(stream->closed);
   response->Close();  // idempotent
   EXPECT_EQ(1u, pool->returned.size());
}

// A bare CR or LF ends no line: what follows it stays in the field (or the
// status line) and never becomes a field of its own.
TEST(ClientResponseTest, ABareLineBreakSmugglesNoSetCookie) {
   const struct {
      std::string wire;
      const char* field;
      std::string value;
   } cases[] = {
       {"HTTP/1.1 200 OK\r\nX-A: a\nSet-Cookie: injected=1\r\nContent-Length: 2\r\n\r\nok", "X-A",
        "a\nSet-Cookie: injected=1"},
       {"HTTP/1.1 200 OK\r\nX-A: a\rSet-Cookie: injected=1\r\nContent-Length: 2\r\n\r\nok", "X-A",
        "a\rSet-Cookie: injected=1"},
       {"HTTP/1.1 200 OK\nSet-Cookie: injected=1\r\nContent-Length: 2\r\n\r\nok", "Content-Length",
        "2"},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.wire);
      Ref<CookieStore> store;
      CreateCookieStore("", store);
      Ref<ScriptedStream> stream = new ScriptedStream({c.wire});
      Ref<ClientResponse> response;
      ReadResponse(stream.Get(), store.Get(), response);
      EXPECT_EQ(200, response->GetStatus().code);
      Ref<Cookie> cookie;
      EXPECT_FALSE(store->GetCookie("injected", cookie));
      std::string value;
      EXPECT_TRUE(response->GetHeader(c.field, value));
      EXPECT_EQ(c.value, value);
      char buffer[16];
      EXPECT_EQ(2, response->Read(buffer, sizeof buffer));
      EXPECT_EQ(-1, response->Read(buffer, sizeof buffer));
   }
}

// A closed response refuses reads as a closed stream does, whatever its
// framing and however far it was read.
TEST(ClientResponseTest, ReadsAfterCloseAreRefused) {
   const char* headers[] = {
       "HTTP/1.1 200 OK\r\nContent-Length: 5",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked",
       "HTTP/1.1 200 OK\r\nServer: closes",
   };
   for (const char* text : headers) {
      for (bool readToEnd : {false, true}) {
         SCOPED_TRACE(std::string(text) + (readToEnd ? ", read to its end" : ", unread"));
         Ref<RecordingPool> pool = new RecordingPool();
         Ref<ScriptedStream> stream = new ScriptedStream({"5\r\nhello\r\n0\r\n\r\n"});
         Ref<ClientResponse> response;
         CreateClientResponse(stream.Get(), pool.Get(), nullptr, ParsedHeader(text).Get(),
                              "", response);
         char buffer[64];
         if (readToEnd) {
            while (response->Read(buffer, sizeof buffer) != -1) {
            }
         }
         response->Close();
         try {
            response->Read(buffer, sizeof buffer);
            ADD_FAILURE() << "read after Close";
         } catch (const NotInitializedException& e) {
            EXPECT_STREQ("Stream is not open/connected", e.what());
         }
      }
   }
}

TEST(ClientResponseTest, DroppingAnUnreadResponseWarnsAndCloses) {
   TrevaloTesting::LogCapture log("warning");
   Ref<RecordingPool> pool = new RecordingPool();
   Ref<ScriptedStream> stream = new ScriptedStream({"hello"});
   {
      Ref<ClientResponse> response = SizedResponse(stream.Get(), pool.Get(), 5);
   }
   EXPECT_TRUE(stream->closed);
   EXPECT_TRUE(pool->returned.empty());
   EXPECT_NE(std::string::npos,
             log.Records().find("[warning] Closing Response processing in unexpected state: 3"));
}

TEST(ClientResponseTest, LeftOverBytesAreLoggedByCountOnly) {
   TrevaloTesting::LogCapture log("verbose");
   Outcome out = ReadAll(
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\nsid=SECRET", 0,
       8192);
   EXPECT_EQ(State::END_OF_STREAM, out.state);
   std::string records = log.Records();
   EXPECT_NE(std::string::npos,
             records.find("[error] Data left in internal read buffer, after end-of-response."));
   EXPECT_NE(std::string::npos, records.find("Bytes left in the buffer: 10"));
   EXPECT_EQ(std::string::npos, records.find("SECRET"));
}

// The line after the last chunk is held to the header block's 8192 bytes: a
// line of that length with its CR LF ends the body, one byte more fails it,
// and a trailer without end is read no further than that.
TEST(ClientResponseTest, TheTrailerLineIsHeldToTheHeaderLimit) {
   const std::string lastChunk =
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n";
   const std::string fits = "X: " + std::string(8187, 'y') + "\r\n";
   ASSERT_EQ(8192u, fits.size());
   for (size_t piece : {size_t{0}, size_t{1}, size_t{100}}) {
      for (int32_t readSize : {1, 8192}) {
         SCOPED_TRACE("pieces of " + std::to_string(piece) + ", reads of " +
                      std::to_string(readSize));
         Outcome read = ReadAll(lastChunk + fits + "\r\n", piece, readSize);
         EXPECT_EQ("", read.error);
         EXPECT_EQ("hello", read.body);
         // The line but its CR LF: what stood behind it was never read.
         EXPECT_EQ(8190, read.trailerBytes);
         Outcome refused = ReadAll(lastChunk + "X: y" + fits.substr(3) + "\r\n", piece, readSize);
         EXPECT_EQ(0u, refused.error.rfind("InvalidState: Cannot find end of trailer; "))
             << refused.error;
         EXPECT_NE(std::string::npos, refused.error.find("ScriptedStream"));
         EXPECT_EQ("hello", refused.body);
         EXPECT_EQ(State::BAD_STREAM, refused.state);
         EXPECT_TRUE(refused.closed);
      }
   }

   // 8 MiB of trailer in pieces of 512 bytes: the reader takes no more
   // pieces than the limit holds, and one.
   std::deque<std::string> wire{lastChunk, "X-Filler: "};
   for (int i = 0; i < 16384; i++) {
      wire.push_back(std::string(512, 'x'));
   }
   Ref<ScriptedStream> stream = new ScriptedStream(wire);
   Ref<ClientResponse> response;
   ReadResponse(stream.Get(), nullptr, response);
   char buffer[8192];
   EXPECT_EQ(5, response->Read(buffer, sizeof buffer));
   EXPECT_THROW(response->Read(buffer, sizeof buffer), InvalidStateException);
   EXPECT_LE(stream->reads, 2 + 8192 / 512 + 2);
}

// The bytes after a chunked body's last chunk are told for the answer's
// bound, the CR LF that ends the body aside; other bodies have none.
TEST(ClientResponseTest, TheBytesAfterTheLastChunkAreTold) {
   const std::string chunked =
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n";
   const struct {
      std::string wire;
      int64_t trailerBytes;
   } cases[] = {
       {chunked + "\r\n", 0},
       {chunked + "X: y\r\n\r\n", 6},
       {chunked + "X: y\r\nZ: w\r\n\r\n", 12},
       {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 0},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.wire);
      Outcome read = ReadAll(c.wire, 0, 8192);
      EXPECT_EQ("", read.error);
      EXPECT_EQ("hello", read.body);
      EXPECT_EQ(c.trailerBytes, read.trailerBytes);
   }
}

// Nothing counted a chunked body's framing, so a body of one-byte chunks
// cost its reader six bytes on the wire for each byte an answer's bound
// saw. The framing consumed is told: with the data and the trailer it is
// the whole body on the wire, however the wire is split and read; sized and
// close-delimited bodies have none.
TEST(ClientResponseTest, TheFramingOfAChunkedBodyIsTold) {
   const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
   std::string oneByteChunks;
   for (int i = 0; i < 100; i++) {
      oneByteChunks += "1\r\nx\r\n";
   }
   const std::string large(20000, 'y');
   const struct {
      const char* name;
      std::string wire;
      int64_t framingBytes;
   } cases[] = {
       // Each chunk: its size line of 3 bytes and its CR LF; then the last
       // chunk's line and the CR LF that ends the body.
       {"one-byte chunks", chunked + oneByteChunks + "0\r\n\r\n", 100 * 5 + 3 + 2},
       {"chunk extensions",
        chunked + "1a;name=value\r\n" + std::string(26, 'z') + "\r\n0;last=1\r\n\r\n",
        15 + 2 + 10 + 2},
       {"large chunks", chunked + "4e20\r\n" + large + "\r\n4E20\r\n" + large + "\r\n0\r\n\r\n",
        2 * (6 + 2) + 3 + 2},
       {"only the zero-length last chunk", chunked + "0\r\n\r\n", 3 + 2},
       {"sized", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 0},
       {"close-delimited", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nhello", 0},
   };
   for (const auto& c : cases) {
      const size_t head = c.wire.find("\r\n\r\n") + 4;
      for (size_t piece : {size_t{0}, size_t{1}, size_t{7}}) {
         for (int32_t readSize : {1, 8192}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece) +
                         ", reads of " + std::to_string(readSize));
            Outcome read = ReadAll(c.wire, piece, readSize);
            EXPECT_EQ("", read.error);
            EXPECT_EQ(c.framingBytes, read.framingBytes);
            EXPECT_EQ(
                static_cast<int64_t>(c.wire.size() - head),
                static_cast<int64_t>(read.body.size()) + read.framingBytes + read.trailerBytes);
         }
      }
   }

   // Told as the body is read: the first byte of one-byte chunks has cost
   // its line and its CR LF.
   Ref<ScriptedStream> stream = new ScriptedStream({chunked + oneByteChunks + "0\r\n\r\n"});
   Ref<ClientResponse> response;
   ReadResponse(stream.Get(), nullptr, response);
   char buffer[64];
   EXPECT_EQ(0, response->GetFramingBytes());
   EXPECT_EQ(1, response->Read(buffer, sizeof buffer));
   EXPECT_EQ(5, response->GetFramingBytes());
}

// A body of many small chunks would write several trivia lines for each:
// the first chunks' lines are written, the rest counted in one line.
TEST(ClientResponseTest, ChunkTriviaLinesAreBoundedPerResponse) {
   std::string wire = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
   for (int i = 0; i < 300; i++) {
      wire += "1\r\nx\r\n";
   }
   wire += "0\r\n\r\n";
   for (size_t pieceSize : {size_t{0}, size_t{1}}) {
      SCOPED_TRACE(pieceSize);
      TrevaloTesting::LogCapture log("trivia");
      Outcome out = ReadAll(wire, pieceSize, 8192);
      EXPECT_EQ(std::string(300, 'x'), out.body);
      EXPECT_EQ(State::END_OF_RESPONSE, out.state);
      const std::string records = log.Records();
      EXPECT_EQ(4, Occurrences(records, "Read chunk size: 1"));
      EXPECT_LT(Occurrences(records, "\n"), 100) << records.substr(0, 2000);
      EXPECT_NE(std::string::npos, records.find("Left out ")) << records;
      EXPECT_NE(std::string::npos,
                records.find(" trivia lines of the 297 chunks after the first ones\n"));
   }
}

TEST(ChunkSizeTest, ReadsHexLikeFormattedInputButRefusesSignsAndOverflow) {
   struct {
      const char* text;
      bool ok;
      uint64_t value;
   } cases[] = {
       {"1A\r\n", true, 26},          {"  1a;ext=1\r\n", true, 26},
       {"0x10\r\n", true, 16},        {"0X0\r\n", true, 0},
       {"0x\r\n", true, 0},           {"00000000000000000001\r\n", true, 1},
       {"7FFFFFFFFFFFFFFF\r\n", true, 0x7FFFFFFFFFFFFFFF},
       {"8000000000000000\r\n", false, 0},
       {"-1\r\n", false, 0},          {"+1\r\n", false, 0},
       {"zz\r\n", false, 0},          {"\r\n", false, 0},
       {";x\r\n", false, 0},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      uint64_t value = 12345;
      EXPECT_EQ(c.ok, ParseChunkSize(c.text, strlen(c.text), value));
      EXPECT_EQ(c.ok ? c.value : 12345u, value);
   }
}

// A connected pair of UNIX stream sockets: ours as a stream, the peer's end
// a descriptor that the test writes into, reads and closes.
struct SocketPair {
   Ref<System::Stream> ours;
   int peer = -1;
};

void OpenSocketPair(SocketPair& pair) {
   int fds[2];
   ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
   pair.ours = new System::FdStreamAsio(fds[0]);
   pair.peer = fds[1];
}

class ReadResponseSocketTest : public TrevaloTesting::PoolThreadTest {};

TEST_F(ReadResponseSocketTest, ReadsAResponseOverASocketPairAndLeavesItOpen) {
   SocketPair pair;
   ASSERT_NO_FATAL_FAILURE(OpenSocketPair(pair));
   auto send = [fd = pair.peer](const std::string& bytes) {
      ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::send(fd, bytes.data(), bytes.size(), 0));
   };
   send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirs");
   send("t\r\n0\r\n\r\n");
   char buffer[100];
   std::string body;
   {
      Ref<ClientResponse> response;
      ReadResponse(pair.ours.Get(), nullptr, response);
      for (int32_t n; (n = response->Read(buffer, 3)) != -1;) {
         body.append(buffer, static_cast<size_t>(n));
      }
   }
   EXPECT_EQ("first", body);
   // The stream stayed with the caller, positioned at the next response.
   send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nend");
   Ref<ClientResponse> next;
   ReadResponse(pair.ours.Get(), nullptr, next);
   ASSERT_EQ(3, next->Read(buffer, sizeof buffer));
   EXPECT_EQ("end", std::string(buffer, 3));
   EXPECT_EQ(-1, next->Read(buffer, sizeof buffer));
   ::close(pair.peer);
}

// The rest of a body within a deadline: a read still under way when it
// passes is ended, and the connection is never reused.
class BodyDeadlineTest : public TrevaloTesting::PoolThreadTest {
protected:
   // A response with the head over a socket pair whose peer has sent "5\r\n"
   // of the body and then nothing (without the deadline the next read would
   // wait for ever), its connection going back to pool; its body deadline
   // is 50 ms away.
   static void StalledResponse(const char* head, RecordingPool* pool, SocketPair& pair,
                               Ref<ClientResponse>& response) {
      ASSERT_NO_FATAL_FAILURE(OpenSocketPair(pair));
      ASSERT_EQ(3, ::send(pair.peer, "5\r\n", 3, 0));
      CreateClientResponse(pair.ours.Get(), pool, nullptr, ParsedHeader(head).Get(), "", response);
      response->SetBodyDeadline(50'000, "the body was late");
   }

   // Reads the body until a read throws TimeoutException: its text ("" when
   // the body ended first).
   static std::string ReadUntilTimeout(ClientResponse* response) {
      char buffer[100];
      try {
         while (response->Read(buffer, sizeof buffer) >= 0) {
         }
      } catch (const TimeoutException& e) {
         return e.what();
      }
      return "";
   }
};

TEST_F(BodyDeadlineTest, AReadUnderWayWhenTheDeadlinePassesEndsWithItsText) {
   for (const char* head : {"HTTP/1.1 200 OK\r\nContent-Length: 10",
                            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked",
                            "HTTP/1.1 200 OK\r\nServer: x"}) {
      SCOPED_TRACE(head);
      Ref<RecordingPool> pool = new RecordingPool();
      SocketPair pair;
      Ref<ClientResponse> response;
      ASSERT_NO_FATAL_FAILURE(StalledResponse(head, pool.Get(), pair, response));
      EXPECT_EQ("the body was late", ReadUntilTimeout(response.Get()));
      char buffer[100];
      EXPECT_THROW(response->Read(buffer, sizeof buffer), InvalidStateException);
      response->Close();
      EXPECT_TRUE(pool->returned.empty());
      // The connection was closed: the peer reads its end.
      EXPECT_EQ(0, ::recv(pair.peer, buffer, sizeof buffer, 0));
      ::close(pair.peer);
   }
}

// The deadline is kept by the thread that reads: with every task thread of
// the pool busy (as when each checks a host whose answer stalls), which
// leaves none for a timer, a read under way still ends at its deadline.
TEST_F(BodyDeadlineTest, AReadEndsAtItsDeadlineWhileEveryTaskThreadIsBusy) {
   TrevaloTesting::TaskThreadsHeld busy;
   ASSERT_TRUE(busy.Holding());

   Ref<RecordingPool> recording = new RecordingPool();
   SocketPair pair;
   Ref<ClientResponse> response;
   ASSERT_NO_FATAL_FAILURE(StalledResponse("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked",
                                           recording.Get(), pair, response));
   const std::string error = ReadUntilTimeout(response.Get());
   const int32_t busyAtTheEnd = busy.Held();
   busy.Release();
   EXPECT_EQ("the body was late", error);
   EXPECT_EQ(busy.Count(), busyAtTheEnd);
   response->Close();
   ::close(pair.peer);
}

TEST_F(BodyDeadlineTest, APassedDeadlineRefusesEveryReadWithoutReading) {
   Ref<ScriptedStream> stream = new ScriptedStream({"0123456789"});
   Ref<RecordingPool> pool = new RecordingPool();
   Ref<ClientResponse> response = SizedResponse(stream.Get(), pool.Get(), 10);
   response->SetBodyDeadline(0, "no time left");
   char buffer[100];
   try {
      response->Read(buffer, sizeof buffer);
      ADD_FAILURE() << "read";
   } catch (const TimeoutException& e) {
      EXPECT_STREQ("no time left", e.what());
   }
   EXPECT_EQ(0, stream->reads);
   response->Close();
   EXPECT_TRUE(pool->returned.empty());
}

TEST_F(BodyDeadlineTest, ABodyReadInTimeGoesBackToThePoolUnclosed) {
   Ref<ScriptedStream> stream = new ScriptedStream({"01234", "56789"});
   Ref<RecordingPool> pool = new RecordingPool();
   Ref<ClientResponse> response = SizedResponse(stream.Get(), pool.Get(), 10);
   response->SetBodyDeadline(60'000'000, "late");
   char buffer[100];
   EXPECT_EQ(5, response->Read(buffer, sizeof buffer));
   EXPECT_EQ(5, response->Read(buffer, sizeof buffer));
   EXPECT_EQ(-1, response->Read(buffer, sizeof buffer));
   response->Close();
   ASSERT_EQ(1u, pool->returned.size());
   response = nullptr;
   // Nothing of the deadline holds the stream or closes it later.
   EXPECT_EQ(1, stream->GetRefCount());
   EXPECT_FALSE(stream->closed);
}

// Another thread may end the reading of a body (the owner of a background
// read whose work has ended): the read under way ends with
// CanceledException whether the body has a deadline or not, so does every
// later read, and the connection is closed, never reused.
TEST_F(BodyDeadlineTest, ACancelFromAnotherThreadEndsTheReadUnderWay) {
   for (bool withDeadline : {false, true}) {
      for (const char* head :
           {"HTTP/1.1 200 OK\r\nContent-Length: 10",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", "HTTP/1.1 200 OK\r\nServer: x"}) {
         SCOPED_TRACE(std::string(head) + (withDeadline ? ", with a deadline" : ""));
         Ref<RecordingPool> pool = new RecordingPool();
         SocketPair pair;
         ASSERT_NO_FATAL_FAILURE(OpenSocketPair(pair));
         ASSERT_EQ(3, ::send(pair.peer, "5\r\n", 3, 0));
         Ref<ClientResponse> response;
         CreateClientResponse(pair.ours.Get(), pool.Get(), nullptr, ParsedHeader(head).Get(), "",
                              response);
         if (withDeadline) {
            response->SetBodyDeadline(600'000'000, "late");
         }
         std::atomic<bool> reading{false};
         std::string ended;
         std::thread reader([&] {
            Ref<System::ThreadPool> threads = Service::GetApp()->GetThreadPool();
            threads->EnlistThread();
            reading = true;
            char buffer[100];
            try {
               while (response->Read(buffer, sizeof buffer) >= 0) {
               }
               ended = "the body ended";
            } catch (const CanceledException& e) {
               ended = e.what();
            } catch (const Exception& e) {
               ended = std::string("another failure: ") + e.what();
            }
            threads->DelistThread();
         });
         // The peer sends no more: the read waits until the cancel ends it
         // (or, come before it, refuses it).
         ASSERT_TRUE(TrevaloTesting::WaitFor([&] { return reading.load(); }));
         response->Cancel();
         reader.join();
         EXPECT_EQ("Operation was canceled", ended);
         char buffer[100];
         EXPECT_THROW(response->Read(buffer, sizeof buffer), CanceledException);
         response->Close();
         EXPECT_TRUE(pool->returned.empty());
         // The connection was closed: the peer reads its end, or a reset
         // when the cancel came before the body's first bytes were read.
         const ssize_t end = ::recv(pair.peer, buffer, sizeof buffer, 0);
         EXPECT_TRUE(end == 0 || (end == -1 && errno == ECONNRESET)) << end;
         ::close(pair.peer);
      }
   }
}

// A cancel from another thread racing the reader's own deadline, which
// closes the stream too, and the response's Close: run over plain TCP and
// (true) over TLS through a stream BIO, whose Close the two closes meet in.
class BodyDeadlineRaceTest : public BodyDeadlineTest, public ::testing::WithParamInterface<bool> {
protected:
   void SetUp() override {
      BodyDeadlineTest::SetUp();
      if (GetParam()) {
         InitSSL(std::string());
         _context = TrevaloTesting::TestContext(TrevaloTesting::ClientKeyStore().Get(), false);
      }
   }

   // An echo peer of python3 on loopback, over TLS when the kind asks.
   std::vector<std::string> PeerOptions() const {
      if (!GetParam()) {
         return {};
      }
      return {"--tls", TrevaloTesting::TlsCert("cn-chain.pem"),
              TrevaloTesting::TlsCert("leaf.key")};
   }

   // A new connection to the peer, its handshake done for TLS.
   Ref<System::Stream> Connect(int port) {
      Ref<System::TCPClientSocket> socket = TrevaloTesting::ConnectedSocket(port);
      if (!GetParam()) {
         return socket;
      }
      Ref<Ssl::SSLStream> stream;
      _context->CreateSSLStream(socket.Get(), stream);
      stream->ClientHandshake("cn.trevalo.test", "");
      return stream;
   }

   Ref<Ssl::SSLContextImpl> _context;
};

// Whichever comes first ends the read with its own exception, the
// connection is closed once and never reused, and nothing else happens. The
// cancel comes before the deadline, about it (racing the deadline's close of
// the stream) or as the reader ends (racing the response's Close, which is
// not waiting for the canceller); the rounds go on until both outcomes came.
TEST_P(BodyDeadlineRaceTest, ACancelRacingTheDeadlineEndsTheReadOnce) {
   TrevaloTesting::ConnPeer peer(PeerOptions());
   ASSERT_NE(0, peer.Port());
   constexpr int64_t kDeadlineUs = 1000;
   // When the cancel comes: afterUs from the deadline's start, or (afterUs
   // < 0) once the reader's read ended, after a number of yields. The
   // deadline's close ends the read some hundred microseconds after the
   // deadline (its completion comes through the pool): a cancel meanwhile
   // still ends it as canceled.
   struct Moment {
      int64_t afterUs;
      int yields;
   };
   const Moment moments[] = {{250, 0},  {950, 0},  {1000, 0}, {1050, 0}, {1100, 0},
                             {1300, 0}, {1600, 0}, {2000, 0}, {2500, 0}, {-1, 0},
                             {-1, 1},   {-1, 4},   {-1, 16}};
   constexpr int kMoments = static_cast<int>(std::size(moments));
   // Each moment a number of times, and on until both outcomes came: far
   // more rounds than a machine under any load needs.
   constexpr int kLeastRounds = 10 * kMoments;
   constexpr int kMostRounds = 3000;
   int canceled = 0;
   int late = 0;
   int round = 0;
   for (; round < kMostRounds && (round < kLeastRounds || canceled == 0 || late == 0); round++) {
      SCOPED_TRACE("round " + std::to_string(round));
      const Moment moment = moments[round % kMoments];
      Ref<RecordingPool> pool = new RecordingPool();
      Ref<ClientResponse> response;
      {
         Ref<System::Stream> stream = Connect(peer.Port());
         // The peer echoes the chunk's size line, and then sends nothing.
         stream->Write("5\r\n", 3);
         CreateClientResponse(stream.Get(), pool.Get(), nullptr,
                              ParsedHeader("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked").Get(),
                              "", response);
      }
      response->SetBodyDeadline(kDeadlineUs, "late");
      const auto start = std::chrono::steady_clock::now();
      // Relaxed on purpose: the flag only tells the canceller when to go and
      // hands nothing over. An ordering flag would put the reader's deadline
      // close before the cancel in ThreadSanitizer's eyes and hide the race
      // that the locks must settle.
      std::atomic<bool> readEnded{false};
      std::thread canceller([&] {
         if (moment.afterUs >= 0) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(moment.afterUs));
         } else {
            while (!readEnded.load(std::memory_order_relaxed)) {
               std::this_thread::yield();
            }
            for (int i = 0; i < moment.yields; i++) {
               std::this_thread::yield();
            }
         }
         response->Cancel();
      });
      std::string ended;
      char buffer[100];
      try {
         while (response->Read(buffer, sizeof buffer) >= 0) {
         }
         ended = "the body ended";
      } catch (const CanceledException&) {
         ended = "canceled";
      } catch (const TimeoutException& e) {
         ended = e.what();
      } catch (const Exception& e) {
         ended = std::string("another failure: ") + e.what();
      }
      readEnded.store(true, std::memory_order_relaxed);
      response->Close();
      canceller.join();
      ASSERT_TRUE(ended == "canceled" || ended == "late") << ended;
      (ended == "canceled" ? canceled : late)++;
      EXPECT_TRUE(pool->returned.empty());
      // The peer read the end of its connection.
      ASSERT_TRUE(peer.WaitFor("EOF " + std::to_string(round + 1) + "\n"));
   }
   EXPECT_GT(canceled, 0) << "in " << round << " rounds";
   EXPECT_GT(late, 0) << "in " << round << " rounds";
   RecordProperty("canceled", canceled);
   RecordProperty("late", late);
}

INSTANTIATE_TEST_SUITE_P(StreamKinds, BodyDeadlineRaceTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                            return info.param ? "Tls" : "Tcp";
                         });

// A cancel keeps from the pool only a connection the response still holds:
// one given back at Close stays with the pool untouched.
TEST_F(BodyDeadlineTest, ACancelAfterCloseLeavesTheReturnedConnectionAlone) {
   for (bool cancelFirst : {true, false}) {
      SCOPED_TRACE(cancelFirst ? "cancel, then close" : "close, then cancel");
      Ref<ScriptedStream> stream = new ScriptedStream({"0123456789"});
      Ref<RecordingPool> pool = new RecordingPool();
      Ref<ClientResponse> response = SizedResponse(stream.Get(), pool.Get(), 10);
      char buffer[100];
      EXPECT_EQ(10, response->Read(buffer, sizeof buffer));
      EXPECT_EQ(-1, response->Read(buffer, sizeof buffer));
      if (cancelFirst) {
         response->Cancel();
      }
      response->Close();
      if (!cancelFirst) {
         response->Cancel();
      }
      EXPECT_EQ(cancelFirst ? 0u : 1u, pool->returned.size());
      EXPECT_EQ(cancelFirst, stream->closed);
   }
}

}  // namespace
}  // namespace Fundix::Http
