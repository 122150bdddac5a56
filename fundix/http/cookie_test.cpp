/*
 * Checks how cookie header texts are parsed and written again, on the client and the server side,
 * and how a cookie store replaces, joins and shares its cookies. The two tables run header values
 * through Texts, which collects what ParseCookieHeader hands to its callback; the other tests work
 * on cookies and stores directly. The last test sends a store's header through a ClientRequest to
 * a Python peer, so that another implementation reads the written form too.
 */
#include "fundix/http/cookie.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fundix/http/clientRequest.h"
#include "testing/http/pythonPeer.h"

namespace Fundix::Http {
namespace {

// The header texts of the cookies a header value gives, in order.
std::vector<std::string> Texts(const std::string& headerValue, bool clientSide) {
   std::vector<std::string> texts;
   // The callback fills a local by reference, so the result relies on the calls being made before
   // ParseCookieHeader returns.
   ParseCookieHeader(headerValue, clientSide, Functor<void, Cookie*>([&texts](Cookie* cookie) {
                        texts.push_back(cookie->ToString());
                     }));
   return texts;
}

using Texts_t = std::vector<std::string>;

TEST(CookieHeaderTest, ClientSideTable) {
   struct {
      // A std::string, not a C string, so that the row with a NUL keeps its 11 characters; taken
      // from a plain literal it would end at "a=x".
      std::string value;
      // One text per cookie, in order. A ";" splits even inside quotes, so a="b; c=d" makes two
      // cookies. A piece lacking a name or a value still makes a cookie, with an empty name: "a=b;
      // =c; d=; flag" gives four. The first path given for a cookie wins.
      Texts_t expected;
   } cases[] = {
      {"", {}},
      {" ; ;\t; ", {}},
      {std::string(4096, ';'), {}},
      {"a=b;", {"a=\"b\"; $Path=/"}},
      {"a=\"\"", {"a=\"\"; $Path=/"}},
      {"a = \" v \" ; b=c", {"a=\" v \"; $Path=/", "b=\"c\"; $Path=/"}},
      {"a=b; Path=/x; HttpOnly; Secure", {"a=\"b\"; $Path=/x"}},
      // Where and how long a cookie applies stays with it, in any case.
      {"a=b; path=/x; DOMAIN=h; Expires=Wed, 01 Jan 2031 00:00:00 GMT; max-age=5; "
       "SameSite=Lax; Domain",
       {"a=\"b\"; $Path=/x"}},
      {"a=b; $Path=/x; $Path=/y", {"a=\"b\"; $Path=/x"}},
      {"$Path=/x; a=b", {"=\"\"; $Path=/x", "a=\"b\"; $Path=/"}},
      {"a=b; =c; d=; flag", {"a=\"b\"; $Path=/", "=\"\"; $Path=/", "=\"\"; $Path=/",
                             "=\"\"; $Path=/"}},
      {"a=\"b; c=d\"", {"a=\"\"b\"; $Path=/", "c=\"d\"\"; $Path=/"}},
      // A line break or NUL would end the next request's Cookie field.
      {"a=x\ry; b=ok", {"b=\"ok\"; $Path=/"}},
      {"a\nb=x; b=ok; c=1; Path=/p\nq", {"b=\"ok\"; $Path=/"}},
      {std::string("a=x\0y; b=ok", 11), {"b=\"ok\"; $Path=/"}},
   };
   for (const auto& c : cases) {
      EXPECT_EQ(c.expected, Texts(c.value, true)) << c.value;
   }
}

// With clientSide false the text is written with "Path" and shows the flags, and "$Path" sets the
// path, while a plain "Path=/x" becomes a second cookie. A flag counts when it has no value:
// "httponly=1" is a cookie of that name.
TEST(CookieHeaderTest, ServerSideTable) {
   struct {
      std::string value;
      Texts_t expected;
   } cases[] = {
      {"a=b; $Path=/p; c=d", {"a=\"b\"; Path=/p", "c=\"d\"; Path=/"}},
      {"a=b; HttpOnly; secure", {"a=\"b\"; Path=/; HttpOnly; Secure"}},
      // Only "Path=" exactly would be an attribute on the client side.
      {"a=b; Path=/x", {"a=\"b\"; Path=/", "Path=\"/x\"; Path=/"}},
      {"a=b; httponly=1", {"a=\"b\"; Path=/", "httponly=\"1\"; Path=/"}},
   };
   for (const auto& c : cases) {
      EXPECT_EQ(c.expected, Texts(c.value, false)) << c.value;
   }
}

TEST(CookieTest, FlagsPathAndCreatedCookies) {
   Ref<Cookie> cookie;
   // Both flags are kept on the cookie although its client-side text below leaves them out; the
   // unknown "$Other" changes nothing that is checked here.
   ParseCookie("a=b; HttpOnly; secure; $Path=/p; $Other=x", true, cookie);
   EXPECT_TRUE(cookie->GetHttpOnly());
   EXPECT_TRUE(cookie->GetSecure());
   EXPECT_EQ("/p", cookie->GetPath());
   cookie->SetPath("/other");  // a path once set stays
   EXPECT_EQ("a=\"b\"; $Path=/p", cookie->ToString());

   Ref<Cookie> created;
   CreateCookie("n", "v", created);
   // This "/" is a default, not a path that was set: SetPath("/q") below still takes effect, while
   // the parsed "/p" above withstood "/other".
   EXPECT_EQ("/", created->GetPath());
   EXPECT_EQ("n=\"v\"; Path=/", created->ToString());
   created->SetPath("/q");
   created->SetSecure(true);
   EXPECT_EQ("n=\"v\"; Path=/q; Secure", created->ToString());

   Ref<Cookie> flags;
   // ParseCookie fills one cookie from the whole text, so the last pair decides: a=1 and then a=2
   // leaves the value 2.
   ParseCookie("=x; y=; httponly=1; a=1; a=2", false, flags);
   EXPECT_EQ("a", flags->GetName());
   EXPECT_EQ("2", flags->GetValue());
   EXPECT_FALSE(flags->GetHttpOnly());
}

TEST(CookieStoreTest, ReplacesByNameAndJoinsItsTexts) {
   Ref<CookieStore> store;
   CreateCookieStore("", store);
   EXPECT_EQ("", store->GetCookieHeader());
   Ref<Cookie> found;
   EXPECT_FALSE(store->GetCookie("a", found));
   EXPECT_TRUE(found.IsNull());

   CreateCookieStore("a=1; Path=/x; b=2", store);
   Ref<Cookie> replacement;
   ParseCookie("a=3", true, replacement);
   store->AddCookie(replacement.Get());
   ASSERT_TRUE(store->GetCookie("a", found));
   // The store hands back the very object that was added, not a copy of it.
   EXPECT_EQ(replacement.Get(), found.Get());

   // GetCookies appends to the list it is given: one cookie is in it already and the store holds
   // two, hence three.
   std::list<Ref<Cookie>> all = {replacement};
   store->GetCookies(all);
   EXPECT_EQ(3u, all.size());
   std::string header = store->GetCookieHeader();
   // The replaced cookie had the path "/x"; its successor's "/" shows that nothing of the old one
   // is merged in. Either order of the two names is accepted.
   std::string a = "a=\"3\"; $Path=/", b = "b=\"2\"; $Path=/";
   EXPECT_TRUE(header == a + "; " + b || header == b + "; " + a) << header;
}

TEST(CookieStoreTest, ThreadsAddAndReadAtOnce) {
   Ref<CookieStore> store;
   CreateCookieStore("", store);
   std::vector<std::thread> threads;
   for (int t = 0; t < 8; t++) {
      threads.emplace_back([&store, t] {
         for (int i = 0; i < 200; i++) {
            Ref<Cookie> cookie;
            // With 200 rounds each thread goes through all ten names, c0 to c9 (t=1 starts at c7),
            // so 1600 adds must end as ten cookies. Which value stays depends on timing and is not
            // checked.
            CreateCookie("c" + std::to_string((t * 7 + i) % 10), std::to_string(i), cookie);
            store->AddCookie(cookie.Get());
            store->GetCookieHeader();
            Ref<Cookie> found;
            store->GetCookie("c1", found);
         }
      });
   }
   // The threads use the store by reference, so they must end before it is read for the count or
   // destroyed.
   for (std::thread& t : threads) t.join();
   std::list<Ref<Cookie>> all;
   store->GetCookies(all);
   EXPECT_EQ(10u, all.size());
}

TEST(CookieStoreTest, PythonSimpleCookieReadsTheCookieField) {
   Ref<CookieStore> store;
   CreateCookieStore(
      "jex_session=\"52b1-aa\"; Path=/sdk; HttpOnly; Secure; lang=en us; plain=v", store);
   Ref<ClientRequest> request;
   CreateClientRequest(HTTP_GET, "/echo", request);
   request->SetHeader("Cookie", store->GetCookieHeader());
   std::string bytes;
   char buffer[8192];
   int32_t n;
   while ((n = request->Read(buffer, sizeof buffer)) != -1) bytes.append(buffer, n);

   TrevaloTesting::PythonHttpPeer peer;
   std::string answer = peer.Exchange(bytes);
   // A set, since the order in which the store writes its cookies is not fixed.
   std::set<std::tuple<std::string, std::string, std::string>> read;
   std::istringstream lines(answer.substr(answer.find("\r\n\r\n") + 4));
   std::string line;
   while (std::getline(lines, line)) {
      if (line.rfind("cookie ", 0) == 0) {
         std::vector<std::string> f = TrevaloTesting::HexFields(line.substr(7));
         // at() throws when a line has fewer than three fields, which fails the test instead of
         // reading past the end.
         read.emplace(f.at(0), f.at(1), f.at(2));
      }
   }
   EXPECT_EQ((std::set<std::tuple<std::string, std::string, std::string>>{
                {"jex_session", "52b1-aa", "/sdk"}, {"lang", "en us", "/"},
                {"plain", "v", "/"}}),
             read)
      << answer;
}

}  // namespace
}  // namespace Fundix::Http
