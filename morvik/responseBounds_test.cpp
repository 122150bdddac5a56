#include "morvik/responseBounds.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "morvik/soapStubAdapter.h"
#include "testing/http/scriptedStream.h"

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
// the answer past its bound is refused, the CR LF that ends the body aside.
TEST(BoundedBodyTest, TheBytesAfterTheLastChunkCountTowardTheBound) {
   const std::string refused =
       "The answer of [srv] is longer than 10 bytes (morvik/soapStubAdapter/maxResponseBytes)";
   EXPECT_EQ("", ReadBounded("\r\n", 5));
   EXPECT_EQ("", ReadBounded("X: ab\r\n\r\n", 12));
   EXPECT_EQ(refused, ReadBounded("X: abcd\r\n\r\n", 10));
}

}  // namespace
