/*
 * Checks the parsing of header blocks: status line, joined and folded fields, content length,
 * framing, and cookies of requests and responses. Tables of texts cover the blocks that parse and
 * those that must fail with a given exception and message. FieldsOf turns a parsed header into a
 * plain map for comparison. The last test fetches the same blocks raw and as Python's http.client
 * read them, and compares that view with what ClientResponseHeader makes of the raw bytes.
 */
#include "fundix/http/header.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "fundix/http/httpException.h"
#include "fundix/main/exception.h"
#include "fundix/main/stringUtil.h"
#include "testing/http/pythonPeer.h"

namespace Fundix::Http {
namespace {

using Fields = std::map<std::string, std::string>;

// The copy goes into a map that compares names exactly, so the expected fields also check which
// letter case a name was kept in: "X-A" followed by "x-a" must come out as "X-A".
Fields FieldsOf(const Header& header) {
   HeaderMap map;
   header.GetHeaders(map);
   return Fields(map.begin(), map.end());
}

TEST(ClientResponseHeaderTest, BlocksThatParse) {
   struct {
      std::string text;
      int32_t code;
      // The table's text for the code, not the server's: the words sent after 415 are not read.
      const char* reason;
      // Values of one name are joined by a comma when both sides have text, so "X: " and then "x:
      // b" gives "b", not ",b". A line with nothing before its colon is kept under an empty name,
      // while a line without a colon is dropped.
      Fields fields;
      // Tells three cases apart. A block that ends right after the status line never reaches
      // Header::Parse and keeps the initial 0. One more "\r" is enough to run it, and the missing
      // field then gives -1. A Content-Length field without text is read as 0.
      int64_t contentLength;
   } cases[] = {
      // As the readers hand it over: cut before the LF of the empty line.
      {"HTTP/1.1 200 OK\r\n\r", 200, "OK", {}, -1},
      // Nothing after the status line: no header lines are read at all.
      {"HTTP/1.1 204 No Content\r\n", 204, "No Content", {}, 0},
      {"HTTP/1.0 415 Whatever the server says\r\n\r", 415, "Unsuppored Media Type", {}, -1},
      {"HTTP/1.1 407\r\nContent-Length: 12\r\n\r", 407, "Proxy Authorization Required",
       {{"Content-Length", "12"}}, 12},
      {"HTTP/1.1 200 OK\r\nX-A: a\r\nx-a: b\r\n\r", 200, "OK", {{"X-A", "a,b"}}, -1},
      {"HTTP/1.1 200 OK\r\nX: \r\nx: b\r\nY: a\r\nY:\r\n\r", 200, "OK", {{"X", "b"}, {"Y", "a"}},
       -1},
      // A folded line keeps its leading blanks; only the joined value is
      // trimmed.
      {"HTTP/1.1 200 OK\r\nX: a\r\n  b \r\nZ: 1\r\n\tz\r\n\r", 200, "OK",
       {{"X", "a  b"}, {"Z", "1\tz"}}, -1},
      {"HTTP/1.1 200 OK\r\n first: v\r\n\r", 200, "OK", {{"first", "v"}}, -1},
      {"HTTP/1.1 200 OK\r\nno colon\r\n: v\r\n\r\n\r\nA:b:c\r\n\r", 200, "OK",
       {{"", "v"}, {"A", "b:c"}}, -1},
      // A bare CR or LF is no line end.
      {"HTTP/1.1 200 OK\r\nX: a\rb\nc: d\r\n\r", 200, "OK", {{"X", "a\rb\nc: d"}}, -1},
      {"HTTP/1.1 200 OK\r\nContent-Length:\r\n\r", 200, "OK", {{"Content-Length", ""}}, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: +7\r\n\r", 200, "OK", {{"Content-Length", "+7"}}, 7},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r", 200, "OK",
       {{"Content-Length", "9223372036854775807"}}, INT64_MAX},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      // A new header for each row, because Parse adds to the fields already there and does not
      // clear them first.
      Ref<ClientResponseHeader> header = new ClientResponseHeader();
      header->Parse(c.text);
      EXPECT_EQ(c.code, header->GetStatusCode());
      EXPECT_EQ(c.reason, header->GetReason());
      EXPECT_EQ(c.fields, FieldsOf(*header));
      EXPECT_EQ(c.contentLength, header->GetContentLength());
   }
}

// A function template, so that the check for each exception type has the same pointer type and
// fits in a table column. Types derived from E pass too.
template <class E>
bool Is(const Exception& e) {
   return dynamic_cast<const E*>(&e) != nullptr;
}

TEST(ClientResponseHeaderTest, BlocksThatFail) {
   struct {
      std::string text;
      bool (*isExpected)(const Exception&);
      // Compared in full. The long status line has 4 + 8000 = 8004 bytes and is quoted by its
      // first 256, "ICY " and 252 letters. Two Content-Length lines of 1 are joined to "1,1",
      // which is no number. A status line without a blank is handed to the number parse as a
      // whole.
      std::string message;
   } cases[] = {
      {"HTTP/1.1 200 OK", &Is<MalformedHeaderException>,
       "status not found"},
      {"HTTP/1.1 200 OK\n\n", &Is<MalformedHeaderException>,
       "status not found"},
      {"http/1.1 200 OK\r\n", &Is<MalformedHeaderException>,
       "invalid protocol version in status line: http/1.1 200 OK"},
      {"ICY 200 OK\r\n\r", &Is<MalformedHeaderException>,
       "invalid protocol version in status line: ICY 200 OK"},
      // The host's line is quoted by its start and length.
      {"ICY " + std::string(8000, 'y') + "\r\n\r", &Is<MalformedHeaderException>,
       "invalid protocol version in status line: ICY " + std::string(252, 'y') +
          "... (8004 bytes in all)"},
      {"HTTP/1.1\r\n", &Is<NumberFormatException>,
       "Error formatting number"},
      {"HTTP/1.1 2OO OK\r\n", &Is<NumberFormatException>,
       "Error formatting number"},
      {"HTTP/1.1 99999999999 OK\r\n", &Is<NumberRangeException>,
       "Number range exception"},
      // The code runs from the first blank to the next: here an empty text,
      // read as 0.
      {"HTTP/1.1  200 OK\r\n", &Is<NotFoundException>,
       "Object not found: GetResponseCodeInfo: code = 0"},
      {"HTTP/1.1 299 X\r\n\r", &Is<NotFoundException>,
       "Object not found: GetResponseCodeInfo: code = 299"},
      {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r", &Is<MalformedHeaderException>,
       "Content-Length is a negative value"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r", &Is<NumberFormatException>,
       "Error formatting number"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0x10\r\n\r", &Is<NumberFormatException>,
       "Error formatting number"},
      // Beyond 64 bits is a range error, never a wrapped length.
      {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551617\r\n\r", &Is<NumberRangeException>,
       "Number range exception"},
   };
   for (const auto& c : cases) {
      Ref<ClientResponseHeader> header = new ClientResponseHeader();
      try {
         header->Parse(c.text);
         // Reached when Parse accepts the block; without this line a missing exception would go
         // unnoticed.
         ADD_FAILURE() << c.text;
      } catch (const Exception& e) {
         EXPECT_TRUE(c.isExpected(e)) << c.text << ": " << typeid(e).name();
         // The text is cut to 100 characters to keep the message for the 8000-letter row readable.
         EXPECT_EQ(c.message, e.what()) << c.text.substr(0, 100);
      }
   }
}

TEST(HeaderTest, FramingAndConnectionTests) {
   struct {
      // The lines have no CR LF at their end; the end of the text closes the last line as well.
      const char* lines;
      // Any coding other than "identity" counts as chunked, "gzip" included. The coding is
      // compared without regard to case, but the value "close" is not, so "Connection: Close"
      // keeps the connection.
      bool chunked;
      bool keepAlive;
   } cases[] = {
      {"", false, true},
      {"Transfer-Encoding: chunked", true, true},
      {"Transfer-Encoding: IDENTITY", false, true},
      {"Transfer-Encoding: gzip", true, true},
      {"Connection: close", false, false},
      {"connection: close", false, false},
      {"Connection: Close", false, true},
      {"Connection: keep-alive", false, true},
   };
   for (const auto& c : cases) {
      Ref<Header> header = new Header();
      header->Parse(c.lines, true);
      EXPECT_EQ(c.chunked, header->IsChunked()) << c.lines;
      EXPECT_EQ(c.keepAlive, header->IsKeepAlive()) << c.lines;
   }
}

TEST(HeaderTest, CookieFieldsAndTheMapOperations) {
   Ref<ClientResponseHeader> header = new ClientResponseHeader();
   // Both Set-Cookie lines, whatever their case, go to the cookies and stay out of the map.
   // "Cookie" has no special meaning in a response and is an ordinary field.
   header->Parse(
      "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/x\r\nContent-Type: text/xml\r\n"
      "set-cookie: b=2\r\nCookie: c=3\r\n\r");
   std::deque<Ref<Cookie>> cookies;
   header->GetCookies(cookies);
   ASSERT_EQ(2u, cookies.size());
   EXPECT_EQ("a=\"1\"; $Path=/x", cookies[0]->ToString());
   EXPECT_EQ("b=\"2\"; $Path=/", cookies[1]->ToString());
   std::string value = "untouched";
   EXPECT_FALSE(header->GetHeader("Set-Cookie", value));
   EXPECT_EQ("untouched", value);
   EXPECT_TRUE(header->GetHeader("COOKIE", value));  // not the cookie field of a response
   EXPECT_EQ("c=3", value);
   EXPECT_TRUE(header->GetContentType(value));
   EXPECT_EQ("text/xml", value);

   // SetHeader erases the entry before it inserts the new one, so the name takes the new spelling;
   // assigning to the existing entry would have kept "Content-Type". The content type stored by
   // Parse is not touched by this.
   header->SetHeader("content-TYPE", "x/y");
   EXPECT_EQ((Fields{{"content-TYPE", "x/y"}, {"Cookie", "c=3"}}), FieldsOf(*header));
   header->RemoveHeader("COOKIE");
   header->Clear();
   EXPECT_EQ(Fields{}, FieldsOf(*header));
   header->GetCookies(cookies);
   EXPECT_TRUE(cookies.empty());
   EXPECT_EQ(-1, header->GetContentLength());
   int64_t length = 5;
   EXPECT_FALSE(header->GetContentLength(length));
   EXPECT_TRUE(header->GetContentType(value));  // the content type stays

   // A request's header block: "Cookie" is the cookie field, read on the
   // server side.
   Ref<Header> request = new Header();
   request->Parse("Cookie: a=b; $Path=/p; c=d\r\nSet-Cookie: e=f\r\n", false);
   // GetCookies assigns to the deque, so nothing from the earlier use of it is left over.
   request->GetCookies(cookies);
   ASSERT_EQ(2u, cookies.size());
   EXPECT_EQ("a=\"b\"; Path=/p", cookies[0]->ToString());
   EXPECT_EQ("c=\"d\"; Path=/", cookies[1]->ToString());
   // The mirror image of the response above: in a request, Set-Cookie is the ordinary field.
   EXPECT_TRUE(request->GetHeader("set-cookie", value));
}

TEST(HeaderTest, HostileBlocksStayBounded) {
   // Many folded lines, many separators: one pass each, no failure.
   std::string text = "HTTP/1.1 200 OK\r\nX: a";
   for (int i = 0; i < 2000; i++) text += "\r\n b";
   // The 8000 separators alone make no cookie; the second line, a name and 4000 quotes, makes the
   // single one counted below.
   text += "\r\nSet-Cookie: " + std::string(8000, ';') + "\r\nSet-Cookie: a=\"" +
           std::string(4000, '"') + "\r\n\r";
   Ref<ClientResponseHeader> header = new ClientResponseHeader();
   header->Parse(text);
   std::string value;
   ASSERT_TRUE(header->GetHeader("x", value));
   // The first "a" is one character, and each of the 2000 folded lines adds its blank and "b":
   // 4001 in all.
   EXPECT_EQ(1u + 2000u * 2u, value.size());
   std::deque<Ref<Cookie>> cookies;
   header->GetCookies(cookies);
   EXPECT_EQ(1u, cookies.size());
}

// One status code, the fields (name, values) and the cookies (name, value,
// path) as python3's http.client read a block of /case/N.
struct PythonView {
   int32_t status = 0;
   // A name with one value for each line it came in, not yet joined.
   std::vector<std::pair<std::string, std::vector<std::string>>> fields;
   std::vector<std::tuple<std::string, std::string, std::string>> cookies;
};

PythonView ReadView(const std::string& body) {
   PythonView view;
   std::istringstream lines(body);
   std::string line;
   while (std::getline(lines, line)) {
      // For a line without a blank, find gives npos: the word is then the whole line and the rest
      // is empty.
      std::string word = line.substr(0, line.find(' '));
      std::string rest = line.substr(word.size());
      // The rest still begins with the blank after the word, which stoi skips.
      if (word == "status") view.status = std::stoi(rest);
      std::vector<std::string> f = TrevaloTesting::HexFields(rest);
      if (word == "header") {
         // The first field is the name, and those after it are its values.
         view.fields.emplace_back(f.at(0), std::vector<std::string>(f.begin() + 1, f.end()));
      }
      if (word == "cookie") view.cookies.emplace_back(f.at(0), f.at(1), f.at(2));
   }
   return view;
}

TEST(ClientResponseHeaderTest, ReadsPythonHttpServerBlocksAsHttpClientDoes) {
   TrevaloTesting::PythonHttpPeer peer;
   for (int n = 0; n < 7; n++) {
      SCOPED_TRACE(n);
      // Each block is fetched twice: here as raw bytes for our parser, and below through /view/N
      // as http.client understood it.
      std::string raw = peer.Exchange("GET /case/" + std::to_string(n) + " HTTP/1.0\r\n\r\n");
      size_t end = raw.find("\r\n\r\n");
      ASSERT_NE(std::string::npos, end) << raw;
      Ref<ClientResponseHeader> header = new ClientResponseHeader();
      // The cut takes the CR LF of the last line and the CR of the empty one. That lone CR is then
      // a line without a colon, which Parse ignores.
      header->Parse(raw.substr(0, end + 3));  // up to the LF of the empty line

      PythonView view = ReadView(peer.Get("/view/" + std::to_string(n)));
      EXPECT_EQ(view.status, header->GetStatusCode());
      // The reason is looked up by the code Python read, since the header gives the table's text
      // and not the server's.
      EXPECT_EQ(GetResponseCodeInfo(view.status).reason, header->GetReason());
      size_t fieldsExpected = 0;
      for (const auto& [name, values] : view.fields) {
         if (name == "set-cookie") continue;
         // Counted so that the size check after the loop also finds fields which our header has
         // and Python's view lacks.
         fieldsExpected++;
         // http.client keeps each line, the line breaks of a folded one and
         // the blanks after a value; here the lines of a name are one value.
         std::string joined;
         for (std::string v : values) {
            // Taking out just the CR LF leaves the blanks that begin the folded line, as
            // Header::Parse does: "a\r\n b" becomes "a b".
            size_t fold;
            while ((fold = v.find("\r\n")) != std::string::npos) v.erase(fold, 2);
            v = Trim(v);
            // The same rule as in Header::Parse: no comma next to an empty value.
            if (!joined.empty() && !v.empty()) joined += ",";
            joined += v;
         }
         std::string value;
         EXPECT_TRUE(header->GetHeader(name, value)) << name;
         EXPECT_EQ(joined, value) << name;
      }
      EXPECT_EQ(fieldsExpected, FieldsOf(*header).size());
      // One cookie for each Set-Cookie line, as python reads it.
      std::deque<Ref<Cookie>> cookies;
      header->GetCookies(cookies);
      std::vector<std::tuple<std::string, std::string, std::string>> ours;
      for (const Ref<Cookie>& c : cookies) {
         ours.emplace_back(c->GetName(), c->GetValue(), c->GetPath());
      }
      for (auto& [name, value, path] : view.cookies) {
         if (path.empty()) path = "/";  // no path attribute
      }
      // The vectors are compared in order, so the cookies must also come in the order of their
      // lines.
      EXPECT_EQ(view.cookies, ours);
   }
}

}  // namespace
}  // namespace Fundix::Http
