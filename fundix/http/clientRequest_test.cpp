/*
 * Checks the exact bytes a client request produces, first against spelled-out forms and at the end
 * against what Python's HTTP server understood of them. MakeRequest fills a request and ReadAll
 * drains it in pieces of a chosen size, checking on the way that header and body bytes stay in
 * separate reads. Between these, the tests cover refused methods, writes that come too late, the
 * process-wide settings and characters that would break the header apart. The settings outlive a
 * single request, so the test that changes them also restores them.
 */
#include "fundix/http/clientRequest.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fundix/main/exception.h"
#include "testing/http/pythonPeer.h"

namespace Fundix::Http {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

Ref<ClientRequest> MakeRequest(int32_t method, const std::string& path, const Fields& fields,
                               const std::string& body) {
   Ref<ClientRequest> request;
   CreateClientRequest(method, path, request);
   for (const auto& [name, value] : fields) {
      request->SetHeader(name, value);
   }
   // With an empty body Write is not called at all, so such a request never gets a Content-Length
   // line.
   if (!body.empty()) {
      request->Write(body.data(), static_cast<int32_t>(body.size()));
   }
   return request;
}

// Everything the request gives, read in pieces of chunk bytes. No read may
// mix header and body bytes: the reads that end the header block end
// exactly at its empty line.
std::string ReadAll(ClientRequest* request, int32_t chunk) {
   std::string bytes;
   std::vector<char> buffer(chunk);
   int32_t n;
   while ((n = request->Read(buffer.data(), chunk)) != -1) {
      size_t headerEnd = bytes.find("\r\n\r\n");
      if (headerEnd == std::string::npos) {
         // Joins the new piece to what came before, since the empty line may be split over several
         // reads. If the piece that completes it also carried two body bytes, end + 4 would be two
         // short of the joined size and the check would fail.
         std::string joined = bytes + std::string(buffer.data(), n);
         size_t end = joined.find("\r\n\r\n");
         EXPECT_TRUE(end == std::string::npos || end + 4 == joined.size()) << joined;
      }
      bytes.append(buffer.data(), n);
   }
   return bytes;
}

TEST(ClientRequestTest, BytesMatchTheGoldenForms) {
   const std::string ua = "User-Agent: Tamsic-client/5.1.0\r\n";
   // Fields are expected in byte order of their names, not in the order they were set: Host before
   // SOAPAction. Capitals sort before small letters, so X-A comes before x-a.
   struct {
      int32_t method;
      const char* path;
      Fields fields;
      std::string body;
      std::string expected;
   } cases[] = {
      {HTTP_GET, "/sdk?a=1", {{"SOAPAction", "x"}, {"Host", "h:443"}}, "",
       "GET /sdk?a=1 HTTP/1.1\r\n" + ua + "Host: h:443\r\nSOAPAction: x\r\n\r\n"},
      // The length comes right after the User-Agent line, before every field.
      {HTTP_POST, "/sdk", {{"Host", "h"}, {"Content-Type", "text/xml"}, {"A", "1"}}, "0123456789",
       "POST /sdk HTTP/1.1\r\n" + ua +
          "Content-Length: 10\r\nA: 1\r\nContent-Type: text/xml\r\nHost: h\r\n\r\n0123456789"},
      // The second value of a name wins; names differing in case are two.
      {HTTP_PUT, "/p", {{"X-A", "1"}, {"x-a", "3"}, {"X-A", "2"}}, "",
       "PUT /p HTTP/1.1\r\n" + ua + "X-A: 2\r\nx-a: 3\r\n\r\n"},
      {HTTP_DELETE, "/d", {}, "", "DELETE /d HTTP/1.1\r\n" + ua + "\r\n"},
      {HTTP_CONNECT, "host:443", {{"Host", "proxy"}}, "",
       "CONNECT host:443 HTTP/1.1\r\n" + ua + "Host: proxy\r\n\r\n"},
      // Values go out unchanged, empty ones included.
      {HTTP_POST, "/b", {{"Empty", ""}}, std::string("\0\r\n\x80", 4),
       "POST /b HTTP/1.1\r\n" + ua + "Content-Length: 4\r\nEmpty: \r\n\r\n" +
          std::string("\0\r\n\x80", 4)},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.expected);
      Ref<ClientRequest> request = MakeRequest(c.method, c.path, c.fields, c.body);
      // Pieces of 3 bytes cut through line ends and the empty line. The rounds below use a piece
      // larger than the whole request and then single bytes.
      EXPECT_EQ(c.expected, ReadAll(request.Get(), 3));
      // Read again after Reset: the same bytes, whatever the reader's size.
      request->Reset();
      EXPECT_EQ(c.expected, ReadAll(request.Get(), 8192));
      request->Reset();
      EXPECT_EQ(c.expected, ReadAll(request.Get(), 1));
      EXPECT_EQ(c.path, request->GetPath());
   }
}

TEST(ClientRequestTest, UnknownMethodsAreRefusedAtTheFirstRead) {
   // The valid codes are 1, 3, 4, 5 and 7; these are the gaps between them, the neighbours at both
   // ends and a negative code.
   for (int32_t method : {0, 2, 6, 8, -1}) {
      Ref<ClientRequest> request;
      // Stands outside the try block, because creating the request has to succeed even with these
      // codes.
      CreateClientRequest(method, "/x", request);
      char buffer[64];
      try {
         request->Read(buffer, sizeof buffer);
         ADD_FAILURE() << method;
      } catch (const NotSupportedException& e) {
         EXPECT_STREQ("Not Supported", e.what());
      }
   }
}

TEST(ClientRequestTest, WritingAfterTheFirstReadFailsAndChangesNothing) {
   Ref<ClientRequest> request = MakeRequest(HTTP_POST, "/x", {}, "abc");
   char buffer[8192];
   // Takes the header block alone: a read does not run on into the body, so "abc" is still unread
   // although the buffer has room for it.
   request->Read(buffer, sizeof buffer);
   try {
      request->Write("more", 4);
      ADD_FAILURE();
   } catch (const IOException& e) {
      EXPECT_STREQ("IO error", e.what());
   }
   // Fields set now show only after a Reset; the body stays as it was.
   request->SetHeader("Late", "1");
   std::string rest = ReadAll(request.Get(), 8192);
   EXPECT_EQ("abc", rest);
   // The rebuilt block shows the late field, and its length is still 3, so the refused write was
   // not counted either.
   request->Reset();
   std::string again = ReadAll(request.Get(), 8192);
   EXPECT_NE(std::string::npos, again.find("Content-Length: 3\r\nLate: 1\r\n\r\nabc")) << again;
}

TEST(ClientRequestTest, UserAgentLineAndVersionAreWrittenByteForByte) {
   // Static because SetUserAgentHeader keeps the pointer and not the text. A local array would be
   // gone after this test if the setting were still in place.
   static const char line[] = "User-Agent: probe";  // no CR LF: the next line joins it
   SetUserAgentHeader(line);
   SetHttpVersion("HTTP/1.0");
   Ref<ClientRequest> request = MakeRequest(HTTP_GET, "/", {{"Host", "h"}}, "");
   // A failed EXPECT does not end the test, so the defaults below are put back either way; other
   // tests here compare against them.
   EXPECT_EQ("GET / HTTP/1.0\r\nUser-Agent: probeHost: h\r\n\r\n", ReadAll(request.Get(), 100));
   SetUserAgentHeader(nullptr);
   SetHttpVersion(nullptr);
   // The same request now shows the default line and version, because both are read when the block
   // is built and not when the request is created.
   request->Reset();
   EXPECT_EQ("GET / HTTP/1.1\r\nUser-Agent: Tamsic-client/5.1.0\r\nHost: h\r\n\r\n",
             ReadAll(request.Get(), 100));
}

TEST(ClientRequestTest, LineBreaksCannotBeSmuggledIntoTheRequest) {
   Ref<ClientRequest> request;
   CreateClientRequest(HTTP_GET, "/x", request);
   // Each string is tried both as a value and as a name. The one with a NUL is given its length,
   // as the literal would otherwise end after the "a".
   for (const std::string& bad :
        {std::string("a\r\nInjected: 1"), std::string("a\nb"), std::string("a\rb"),
         std::string("a\0b", 3)}) {
      EXPECT_THROW(request->SetHeader("X", bad), InvalidArgumentException);
      EXPECT_THROW(request->SetHeader(bad, "v"), InvalidArgumentException);
   }
   for (const std::string& path :
        {std::string("/a b"), std::string("/a\tb"), std::string("/a\r\nHost: evil"),
         std::string("/a\nb"), std::string("/a\0b", 3)}) {
      Ref<ClientRequest> other;
      EXPECT_THROW(CreateClientRequest(HTTP_GET, path, other), InvalidArgumentException);
      // The output stays null when the path is refused.
      EXPECT_TRUE(other.IsNull());
   }
   // None of the refused fields was kept: the block ends right after the User-Agent line.
   EXPECT_EQ("GET /x HTTP/1.1\r\nUser-Agent: Tamsic-client/5.1.0\r\n\r\n",
             ReadAll(request.Get(), 100));
}

// What python3's http.server read of a request: method, path, fields in
// their order and body.
struct ServerView {
   std::string method;
   std::string path;
   std::string version;
   Fields fields;
   std::string body;
};

// Each line is a keyword followed by its fields; header lines are collected in the order they
// come. A line with an unknown keyword is passed over, while one that lacks an expected field
// makes at() throw, which fails the test.
ServerView ParseEcho(const std::string& text) {
   ServerView view;
   std::istringstream lines(text);
   std::string line;
   while (std::getline(lines, line)) {
      std::string word = line.substr(0, line.find(' '));
      std::vector<std::string> f = TrevaloTesting::HexFields(line.substr(word.size()));
      if (word == "method") view.method = f.at(0);
      if (word == "path") view.path = f.at(0);
      if (word == "version") view.version = f.at(0);
      if (word == "header") view.fields.emplace_back(f.at(0), f.at(1));
      if (word == "body") view.body = f.at(0);
   }
   return view;
}

TEST(ClientRequestTest, PythonHttpServerReadsWhatWasWritten) {
   TrevaloTesting::PythonHttpPeer peer;
   std::string binary;
   // As 7 is odd, the low byte of i * 7 takes all 256 values in each run of 256 steps, so the body
   // holds NUL, CR and LF many times over.
   for (int i = 0; i < 3000; i++) binary += static_cast<char>(i * 7);
   struct {
      int32_t method;
      const char* name;
      const char* path;
      Fields fields;
      std::string body;
   } cases[] = {
      {HTTP_GET, "GET", "/sdk/a%20b?x=1&y=%2F", {{"Host", "127.0.0.1"}, {"X-Empty", ""}}, ""},
      {HTTP_POST, "POST", "/sdk", {{"Content-Type", "text/xml; charset=utf-8"},
                                    {"SOAPAction", "\"urn:vim25/5.0\""}}, "<a>0123456789</a>"},
      {HTTP_PUT, "PUT", "/folder/f.bin?dsName=ds1", {{"Content-Type", "application/octet-stream"}},
       binary},
      {HTTP_DELETE, "DELETE", "/d", {{"Cookie", "jex_session=\"52a\"; $Path=/"}}, ""},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.path);
      Ref<ClientRequest> request = MakeRequest(c.method, c.path, c.fields, c.body);
      std::string answer = peer.Exchange(ReadAll(request.Get(), 8192));
      // The version here is the server's own answer; the one it read from the request is compared
      // below.
      ASSERT_EQ(0u, answer.find("HTTP/1.0 200 OK\r\n")) << answer;
      ServerView view = ParseEcho(answer.substr(answer.find("\r\n\r\n") + 4));
      EXPECT_EQ(c.name, view.method);
      EXPECT_EQ(c.path, view.path);
      EXPECT_EQ("HTTP/1.1", view.version);
      EXPECT_EQ(c.body, view.body);
      Fields expected = {{"User-Agent", "Tamsic-client/5.1.0"}};
      if (!c.body.empty()) expected.emplace_back("Content-Length", std::to_string(c.body.size()));
      // Sorting through a map gives the order the request writes its fields in. Built this way, a
      // map keeps the first of two equal names while SetHeader keeps the last, so the cases must
      // not repeat a name.
      std::map<std::string, std::string> sorted(c.fields.begin(), c.fields.end());
      expected.insert(expected.end(), sorted.begin(), sorted.end());
      // Comparing the vectors checks the order as well: User-Agent, then Content-Length if there
      // is a body, then the sorted fields.
      EXPECT_EQ(expected, view.fields);
   }
}

}  // namespace
}  // namespace Fundix::Http
