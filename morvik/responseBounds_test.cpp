#include "morvik/responseBounds.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>

#include "fundix/xml/xmlParser.h"
#include "morvik/soapStubAdapter.h"
#include "morvik/soapStubAdapterImpl.h"
#include "testing/heapPeak.h"
#include "testing/http/scriptedStream.h"
#include "testing/xml/generatedReader.h"

namespace {

using Fundix::Ref;

// Reads the whole body of a chunked answer through the bound; the failure's
// text, or "" when the body was taken.
std::string ReadBounded(const std::string& afterLastChunk, int64_t maxBytes) {
   Ref<TrevaloTesting::ScriptedStream> stream = new TrevaloTesting::ScriptedStream(
       std::deque<std::string>{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "5\r\nhello\r\n0\r\n" +
                               afterLastChunk});
   Ref<Fundix::Http::ClientResponse> response;
   Fundix::Http::ReadResponse(stream.Get(), nullptr, response);
   Ref<Morvik::BoundedBody> body = new Morvik::BoundedBody(response.Get(), maxBytes, "srv");
   char buffer[64];
   try {
      while (body->Read(buffer, sizeof buffer) != -1) {
      }
   } catch (const Fundix::Soap::InvalidResponseException& e) {
      return e.what();
   }
   return "";
}

// What came after the last chunk is the answer's too: a trailer that takes
// the answer past its bound is refused. The body's 5 bytes came in 10 of
// framing ("5\r\n", the chunk's CR LF, "0\r\n" and the final CR LF).
TEST(BoundedBodyTest, TheBytesAfterTheLastChunkCountTowardTheBound) {
   const std::string refused =
       "The answer of [srv] is longer than 23 bytes (morvik/soapStubAdapter/maxResponseBytes)";
   EXPECT_EQ("", ReadBounded("\r\n", 15));
   EXPECT_EQ("", ReadBounded("X: ab\r\n\r\n", 22));
   EXPECT_EQ(refused, ReadBounded("X: abcd\r\n\r\n", 23));
}

// The bound counted the payload alone, so one-byte chunks carried six bytes
// on the wire for each byte it saw, and a host's answers within the bound
// cost its reader 35-50 s of CPU. Each chunk's size line and CR LF count:
// a body whose payload is a third of the bound, in one-byte chunks (twice
// the bound on the wire), is refused with the bound's text, having read
// about the bound of the wire.
TEST(BoundedBodyTest, TheFramingOfOneByteChunksCountsTowardTheBound) {
   // Counts the bytes the reader took from the wire.
   class CountingStream : public TrevaloTesting::ScriptedStream {
   public:
      using ScriptedStream::ScriptedStream;
      int32_t Read(void* buffer, int32_t length) override {
         const int32_t n = ScriptedStream::Read(buffer, length);
         bytes += n;
         return n;
      }
      int64_t bytes = 0;
   };
   constexpr int64_t kBound = 600'000;
   const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
   std::string wire = head;
   for (int64_t i = 0; i < kBound / 3; i++) {
      wire += "1\r\nx\r\n";
   }
   wire += "0\r\n\r\n";
   Ref<CountingStream> stream = new CountingStream(std::deque<std::string>{wire});
   Ref<Fundix::Http::ClientResponse> response;
   Fundix::Http::ReadResponse(stream.Get(), nullptr, response);
   Ref<Morvik::BoundedBody> body = new Morvik::BoundedBody(response.Get(), kBound, "srv");
   char buffer[8192];
   int64_t payload = 0;
   std::string failure = "read whole";
   try {
      for (int32_t n; (n = body->Read(buffer, sizeof buffer)) != -1;) {
         payload += n;
      }
   } catch (const Fundix::Soap::InvalidResponseException& e) {
      failure = e.what();
   }
   EXPECT_EQ(
       "The answer of [srv] is longer than 600000 bytes "
       "(morvik/soapStubAdapter/maxResponseBytes)",
       failure);
   EXPECT_LE(payload, kBound / 6 + 1);
   // The reader's buffer and one more line beyond the bound at most.
   EXPECT_LE(stream->bytes, static_cast<int64_t>(head.size()) + kBound + 2 * 8192);
   EXPECT_GE(stream->bytes, kBound);
}

// The documents built from a host's answer, a service-state document and a
// fault, are bounded in memory however many nodes they hold: twelve million
// bytes of empty elements (a tree of 300 MB once, when only the node count
// bounded it) are refused after a few hundred KiB, the heap grown by about
// the bound, with a reason that names the bound.
TEST(HostDocumentTest, AHostsDocumentOfMillionsOfEmptyElementsIsRefusedWithinItsBound) {
   using Read = std::function<void(Fundix::Reader*)>;
   struct Case {
      const char* name;
      const char* head;
      const char* tail;
      Read read;
      const char* failure;  // how the text of the refusal begins
   } cases[] = {
       {"service state", "<service><instanceId>i-1</instanceId>", "</service>",
        [](Fundix::Reader* body) {
           std::string id;
           Morvik::ReadServiceState(body, id);
        },
        "parsing aborted (XML document takes too much memory: "},
       {"fault",
        "<soapenv:Envelope xmlns:soapenv='http://schemas.xmlsoap.org/soap/envelope/'>"
        "<soapenv:Body><soapenv:Fault><faultstring>f</faultstring><detail><xFault>",
        "</xFault></detail></soapenv:Fault></soapenv:Body></soapenv:Envelope>",
        [](Fundix::Reader* body) {
           Ref<Fundix::Xml::Document> document;
           Morvik::GetFaultElement(body, document);
        },
        "at line number 1, parsing aborted (XML document takes too much memory: "},
   };
   const std::string bound = " bytes (max: " + std::to_string(Morvik::kMaxDocumentBytes) + "))";
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Ref<XmlTesting::GeneratedReader> body =
          new XmlTesting::GeneratedReader(c.head, "<a/>", c.tail, 12'000'000);
      TrevaloTesting::HeapPeak heap;
      body->heap = &heap;
      std::string failure = "read";
      try {
         c.read(body.Get());
      } catch (const Fundix::Exception& e) {
         failure = e.what();
      }
      EXPECT_EQ(0u, failure.find(c.failure)) << failure;
      EXPECT_NE(std::string::npos, failure.find(bound)) << failure;
      EXPECT_LT(body->bytes, 1u << 20);
      if (TrevaloTesting::HeapPeak::Usable()) {
         EXPECT_LT(heap.Peak(), 3 * Morvik::kMaxDocumentBytes);
      }
   }
   TREVALO_SKIP_WHERE_THE_HEAP_WAS_NOT_MEASURED();
}

}  // namespace
