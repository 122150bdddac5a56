#include "fundix/http/httpUtil.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "fundix/main/exception.h"
#include "testing/http/pythonPeer.h"
#include "testing/http/uriPatterns.h"

namespace Fundix::Http {
namespace {

using TrevaloTesting::AskPython;
using TrevaloTesting::HexFields;
using TrevaloTesting::ToHex;

TEST(SplitUrlTest, AgreesWithUrllib) {
   std::vector<std::string> urls = {
      "https://Host.Example.COM:8443/sdk/x?y=1#frag",
      "http://HOST",
      "https://[fe80::1]:8443/a",
      "https://[FE80::1]/a",
      "http://h:0/",
      "HTTPS://h/p;params?q=%20",
      "http://h?q=1",
      "http://h/a/b/../c",
      "http://10.0.0.1:65535/",
   };
   std::vector<std::string> questions;
   for (const std::string& url : urls) questions.push_back("urlsplit " + ToHex(url));
   std::vector<std::string> answers = AskPython(questions);
   for (size_t i = 0; i < urls.size(); i++) {
      SCOPED_TRACE(urls[i]);
      // scheme netloc path query fragment hostname port
      std::vector<std::string> p = HexFields(answers[i]);
      ASSERT_EQ(7u, p.size());
      bool secure = false;
      std::string host;
      int32_t port = -1;
      std::string path;
      SplitUrl(urls[i], secure, host, port, path);
      EXPECT_EQ(p[0] == "https", secure);
      EXPECT_EQ(p[5], host);
      EXPECT_EQ(p[6].empty() ? (secure ? 443 : 80) : std::stoi(p[6]), port);
      std::string expectedPath = p[2].empty() ? "/" : p[2];
      if (!p[3].empty()) expectedPath += "?" + p[3];
      if (!p[4].empty()) expectedPath += "#" + p[4];
      EXPECT_EQ(expectedPath, path);
   }
}

TEST(SplitUrlTest, OwnRules) {
   struct {
      const char* url;
      bool secure;
      const char* host;
      int32_t port;
      const char* path;
   } cases[] = {
      {"h:81/x", false, "h", 81, "/x"},              // no scheme: http
      {"Host", false, "host", 80, "/"},
      {"http://user@h/", false, "user@h", 80, "/"},  // no user information
      {"http://h:/", false, "h", 0, "/"},            // an empty port reads as 0
      {"http://fe80::1/x", false, "fe80::1", 80, "/x"},
      {"https://[::1]", true, "::1", 443, "/"},
      {"http://h#f", false, "h", 80, "/#f"},
   };
   for (const auto& c : cases) {
      bool secure = !c.secure;
      std::string host = "stale", path = "stale";
      int32_t port = -1;
      SplitUrl(c.url, secure, host, port, path);
      EXPECT_EQ(c.secure, secure) << c.url;
      EXPECT_EQ(c.host, host) << c.url;
      EXPECT_EQ(c.port, port) << c.url;
      EXPECT_EQ(c.path, path) << c.url;
   }
   for (const char* bad : {"ftp://h/", "file:///etc/passwd", "http://h:70000/", "http://h:8a/",
                           "https://[::1]:-1/", "http://h:99999999999999999999/"}) {
      bool secure;
      std::string host, path;
      int32_t port;
      try {
         SplitUrl(bad, secure, host, port, path);
         ADD_FAILURE() << bad;
      } catch (const InvalidArgumentException& e) {
         EXPECT_STREQ("Invalid argument", e.what());
      }
   }
}

TEST(ParseUriTest, AgreesWithUrllibAndKeepsAbsentParts) {
   std::vector<std::string> uris = {
      "https://user@h:443/sdk?x=1#f", "mailto:a@b", "/relative/path?q", "//host/p",
      "http://h#frag?notquery",      "",           "urn:vim25:Foo",    "a?b=c&d#",
   };
   std::vector<std::string> questions;
   for (const std::string& uri : uris) questions.push_back("urlsplit " + ToHex(uri));
   std::vector<std::string> answers = AskPython(questions);
   for (size_t i = 0; i < uris.size(); i++) {
      SCOPED_TRACE(uris[i]);
      std::vector<std::string> p = HexFields(answers[i]);
      std::string parts[5] = {"keep", "keep", "keep", "keep", "keep"};
      EXPECT_TRUE(ParseUri(uris[i], parts[0], parts[1], parts[2], parts[3], parts[4]));
      for (int k = 0; k < 5; k++) {
         // urllib gives "" for a part that is absent; this keeps the old text.
         EXPECT_EQ(p[k], parts[k] == "keep" ? "" : parts[k]) << k;
      }
   }
   std::string scheme = "s", authority = "a", path = "p", query = "q", fragment = "f";
   EXPECT_TRUE(ParseUri("x", scheme, authority, path, query, fragment));
   EXPECT_EQ("s a x q f", scheme + " " + authority + " " + path + " " + query + " " + fragment);
   EXPECT_TRUE(ParseUri("http://h?#", scheme, authority, path, query, fragment));
   EXPECT_EQ("http h  ", scheme + " " + authority + " " + path + query + " " + fragment);
}

TEST(ParseUriTest, EveryTextMatchesQuickly) {
   std::string large(1 << 20, 'a');
   large[1000] = '?';
   std::string s, a, p, q, f;
   EXPECT_TRUE(ParseUri(large, s, a, p, q, f));
   EXPECT_EQ(1000u, p.size());
   EXPECT_TRUE(ParseUri(std::string("a\0b\n#\r", 6), s, a, p, q, f));
   EXPECT_EQ("\r", f);
}

TEST(ParseUriAuthorityTest, TableAgreesWithThePattern) {
   struct {
      const char* text;
      bool match;
      const char* user;
      const char* password;
      const char* host;
      const char* port;
   } cases[] = {
      {"user:pw@host.example:8443", true, "user", "pw", "host.example", "8443"},
      {"h", true, "", "", "h", ""},
      {"", true, "", "", "", ""},
      {"%41%42@h%2Dx:1", true, "AB", "", "h-x", "1"},
      {"u:@h", true, "u", "", "h", ""},
      {"u:p:q@h", true, "u", "p:q", "h", ""},
      {":80", true, "", "", "", "80"},
      {"@", true, "", "", "", ""},
      {"h!$&'()*+,;=_~.-:0", true, "", "", "h!$&'()*+,;=_~.-", "0"},
      {"[::1]:443", false, nullptr, nullptr, nullptr, nullptr},
      {"h:", false, nullptr, nullptr, nullptr, nullptr},
      {"h:80:90", false, nullptr, nullptr, nullptr, nullptr},
      {"a@b@c", false, nullptr, nullptr, nullptr, nullptr},
      {"h:8a", false, nullptr, nullptr, nullptr, nullptr},
      {"h%4", false, nullptr, nullptr, nullptr, nullptr},
      {"h%g0", false, nullptr, nullptr, nullptr, nullptr},
      {"h/x", false, nullptr, nullptr, nullptr, nullptr},
      {"h\n", false, nullptr, nullptr, nullptr, nullptr},
      {"\xc3\xbc", false, nullptr, nullptr, nullptr, nullptr},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      std::string user = "old", password = "old", host = "old", port = "old";
      ASSERT_EQ(c.match, ParseUriAuthority(c.text, user, password, host, port));
      std::string ui, h, p;
      TrevaloTesting::PatternResult byPattern =
         TrevaloTesting::AuthorityByPattern(c.text, ui, h, p);
      if (!c.match) {
         EXPECT_EQ("old old old old", user + " " + password + " " + host + " " + port);
         EXPECT_EQ(TrevaloTesting::PatternResult::NoMatch, byPattern);
         continue;
      }
      EXPECT_EQ(c.user, user);
      EXPECT_EQ(c.password, password);
      EXPECT_EQ(c.host, host);
      EXPECT_EQ(c.port, port);
      ASSERT_EQ(TrevaloTesting::PatternResult::Match, byPattern);
      std::string userInfo, host2, port2;
      ASSERT_TRUE(ParseUriAuthority(c.text, userInfo, host2, port2));
      EXPECT_EQ(PercentDecode(ui), userInfo);
      EXPECT_EQ(PercentDecode(h), host2);
      EXPECT_EQ(p, port2);
   }
}

TEST(ParseUriAuthorityTest, TextsThatMakeThePatternBacktrackAreAnsweredAtOnce) {
   // 64 KiB of characters every group accepts, failing at the last byte.
   for (const std::string& tail : {std::string("["), std::string("@h/"), std::string(":x")}) {
      std::string text;
      while (text.size() < 65536) text += "a%41!:";
      text += tail;
      std::string ui, h, p;
      EXPECT_FALSE(ParseUriAuthority(text, ui, h, p));
   }
   // The pattern itself gives up on a far shorter one.
   std::string shortText;
   for (int i = 0; i < 200; i++) shortText += "a%41!";
   shortText += "[";
   std::string ui, h, p;
   EXPECT_NE(TrevaloTesting::PatternResult::Match,
             TrevaloTesting::AuthorityByPattern(shortText, ui, h, p));
}

TEST(PercentDecodeTest, AgreesWithUrllibUnquote) {
   std::vector<std::string> texts = {"%41",  "%zz",   "a%4",     "%",   "%%41", "%-1",
                                     "% f",  "%0x",   "%e2%82%ac", "+%2B+", "100%", "%4G%41",
                                     "a%2", std::string("%00\0", 4)};
   std::vector<std::string> questions;
   for (const std::string& t : texts) questions.push_back("unquote " + ToHex(t));
   std::vector<std::string> answers = AskPython(questions);
   for (size_t i = 0; i < texts.size(); i++) {
      EXPECT_EQ(HexFields(answers[i]).at(0), PercentDecode(texts[i])) << texts[i];
   }
   // Where no escape is bad, form decoding is urllib's unquote_plus.
   std::vector<std::string> forms = {"a+b%2B", "x+y%21", "%e2%82%ac+", "+", "100%", "a%4"};
   questions.clear();
   for (const std::string& t : forms) questions.push_back("unquote_plus " + ToHex(t));
   answers = AskPython(questions);
   for (size_t i = 0; i < forms.size(); i++) {
      EXPECT_EQ(HexFields(answers[i]).at(0), FormDecode(forms[i])) << forms[i];
   }
}

TEST(PercentDecodeTest, BadEscapesByDecoder) {
   struct {
      const char* text;
      const char* percent;
      const char* url;
   } cases[] = {
      {"%41", "A", "A"},
      {"x%zzy", "x%zzy", "xy"},
      {"%-1z", "%-1z", "z"},  // a sign is no hex digit
      {"% fz", "% fz", "z"},  // nor is a blank
      {"a%", "a%", "a%"},     // too short to be an escape
      {"a%4", "a%4", "a%4"},
      {"a+b", "a+b", "a+b"},
   };
   for (const auto& c : cases) {
      EXPECT_EQ(c.percent, PercentDecode(c.text)) << c.text;
      EXPECT_EQ(c.url, UrlDecode(c.text)) << c.text;
   }
   EXPECT_EQ("a%4", FormDecode("a%4"));
   for (const char* bad : {"%zz", "x%-1", "% f", "%4G"}) {
      try {
         FormDecode(bad);
         ADD_FAILURE() << bad;
      } catch (const NumberFormatException& e) {
         EXPECT_STREQ("Error formatting number", e.what());
      }
   }
}

TEST(PercentEncodeTest, EscapesByTheirOwnSets) {
   EXPECT_EQ("a%20b%2d%2f%7e%00%ff", EscapeNonAlnum(std::string("a b-/~\0\xff", 8)));
   EXPECT_EQ("/a-b._~c%20%252f%3f%c3%bc", UrlEncodePath("/a-b._~c %2f?\xc3\xbc"));
   EXPECT_EQ("", UrlEncodePath(""));
   // The report's links to its host pages.
   EXPECT_EQ("host-1.example_com~", UrlEncodeSegment("host-1.example_com~"));
   EXPECT_EQ("..%2Fx%20y%23z%3F%25%22%3C%3E%00%C3%A9",
             UrlEncodeSegment(std::string("../x y#z?%\"<>\0\xC3\xA9", 16)));
}

TEST(ParseQueryStringTest, Table) {
   using Map = std::map<std::string, std::string>;
   struct {
      const char* query;
      Map expected;
   } cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a&b", {{"a", ""}, {"b", ""}}},
      {"a=1&b=", {{"a", "1"}, {"b", ""}}},  // an empty value is still a pair
      {"a=x+y%21", {{"a", "x y!"}}},
      {"=v", {}},
      {"a=b=c", {{"a", "b=c"}}},  // only the first "=" ends the name
      {"a=1&a=2", {{"a", "2"}}},
      {"&&a=1&", {{"a", "1"}}},
      {"a%20b=1", {{"a%20b", "1"}}},  // names are not decoded
      {"", {}},
   };
   for (const auto& c : cases) {
      Map out;
      ParseQueryString(c.query, out);
      EXPECT_EQ(c.expected, out) << c.query;
   }
   Map out = {{"keep", "1"}};
   EXPECT_THROW(ParseQueryString("a=1&b=%zz&c=3", out), NumberFormatException);
   EXPECT_EQ((Map{{"keep", "1"}, {"a", "1"}}), out);
}

TEST(HtmlEscapeTest, EntitiesAndLineEnds) {
   EXPECT_EQ("&lt;a href=&quot;x&quot;&gt;&amp;'&lt;/a&gt;", HtmlEscape("<a href=\"x\">&'</a>"));
   EXPECT_EQ("a<br />b", HtmlEscapeMultiline("a\r\nb"));
   EXPECT_EQ("a<br />b", HtmlEscapeMultiline("a\rb"));
   EXPECT_EQ("a<br /><br />&lt;b", HtmlEscapeMultiline("a\n\n<b"));
   EXPECT_EQ("a<br /><br />b<br />", HtmlEscapeMultiline("a\r\r\nb\n"));
   EXPECT_EQ(std::string("a\0b", 3), HtmlEscape(std::string("a\0b", 3)));
}

// The report's texts from outside (host names and versions).
TEST(HtmlEscapeTest, StrictAlsoTakesTheApostropheAndNul) {
   EXPECT_EQ("&lt;script&gt;alert(&quot;x&quot; &amp; &#39;y&#39;)&lt;/script&gt;",
             HtmlEscapeStrict("<script>alert(\"x\" & 'y')</script>"));
   EXPECT_EQ("a&#xFFFD;b", HtmlEscapeStrict(std::string("a\0b", 3)));
   EXPECT_EQ("host-1.example_com~", HtmlEscapeStrict("host-1.example_com~"));
}

TEST(UnquoteTest, Table) {
   EXPECT_EQ("v v", Unquote("  \"v v\"\t"));
   EXPECT_EQ("\"v", Unquote("\"v"));
   EXPECT_EQ(" v\" ", Unquote(" v\" "));
   EXPECT_EQ("", Unquote(" \" "));
   EXPECT_EQ("", Unquote("\"\""));
   EXPECT_EQ(" x ", Unquote(" x "));
   EXPECT_THROW(Unquote(" \t"), std::out_of_range);
}

TEST(HttpDateTest, AgreesWithEmailUtilsLessTheDaysLeadingZero) {
   std::vector<int64_t> seconds = {0,          -1,         5 * 86400,   951782400,  951868800,
                                   1700000000, 2147483648, -2208988800, 4102444800, 253402300799};
   std::vector<std::string> questions;
   for (int64_t s : seconds) questions.push_back("formatdate " + ToHex(std::to_string(s)));
   std::vector<std::string> answers = AskPython(questions);
   for (size_t i = 0; i < seconds.size(); i++) {
      std::string expected = HexFields(answers[i]).at(0);
      if (expected[5] == '0') expected.erase(5, 1);  // "Thu, 01 Jan" -> "Thu, 1 Jan"
      // Fractions of a second are dropped.
      int64_t micros = seconds[i] * 1000000 + (seconds[i] >= 0 ? 999999 : 0);
      EXPECT_EQ(expected, HttpDate(micros).ToString()) << seconds[i];
   }
   EXPECT_EQ("Date: Thu, 1 Jan 1970 00:00:00 GMT", Format1("Date: %1", HttpDate(0)));
}

}  // namespace
}  // namespace Fundix::Http
