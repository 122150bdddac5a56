/*
 * Checks that the pool hands idle parsers out in the order they came back, gets a parser back even
 * after a failed parse, stays alive through a lease alone, and never lends one parser to two
 * holders at once. Dropping a lease, by assigning nullptr or leaving its scope, is what returns
 * its parser.
 */
#include "fundix/xml/xmlParserPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fundix/main/writer.h"

namespace Fundix::Xml {
namespace {

TEST(XmlParserPoolTest, IdleParsersAreReusedFirstInFirstOut) {
   Ref<XMLParserPool> pool;
   CreateXMLParserPool(pool);
   Ref<XMLParserPool::ParserLease> first, second;
   pool->GetParser(first);
   pool->GetParser(second);
   XMLParser* p1 = first->parser.Get();
   XMLParser* p2 = second->parser.Get();
   EXPECT_NE(p1, p2);

   second = nullptr;  // released first
   first = nullptr;
   // Three leases against two idle parsers: the queue holds p2 then p1, so a and b empty it and c
   // needs a new one.
   Ref<XMLParserPool::ParserLease> a, b, c;
   pool->GetParser(a);
   pool->GetParser(b);
   pool->GetParser(c);
   EXPECT_EQ(p2, a->parser.Get());
   EXPECT_EQ(p1, b->parser.Get());
   EXPECT_NE(p1, c->parser.Get());  // none idle: a new one
   EXPECT_NE(p2, c->parser.Get());
}

TEST(XmlParserPoolTest, ParserComesBackAfterAFailedParseAndStillWorks) {
   Ref<XMLParserPool> pool;
   CreateXMLParserPool(pool);
   XMLParser* used;
   {
      Ref<XMLParserPool::ParserLease> lease;
      pool->GetParser(lease);
      used = lease->parser.Get();
      Ref<Document> doc;
      EXPECT_THROW(lease->parser->Parse("<a><b></a>", doc), XMLParseException);
   }
   Ref<XMLParserPool::ParserLease> lease;
   pool->GetParser(lease);
   EXPECT_EQ(used, lease->parser.Get());
   Ref<Document> doc;
   lease->parser->Parse("<a><b/></a>", doc);
   EXPECT_EQ("a", doc->GetRoot()->GetName());
}

TEST(XmlParserPoolTest, LeaseKeepsItsPoolAlive) {
   Ref<XMLParserPool> pool;
   CreateXMLParserPool(pool);
   // A raw pointer adds no reference, so the count read below is not inflated by the test.
   XMLParserPool* raw = pool.Get();
   Ref<XMLParserPool::ParserLease> lease;
   pool->GetParser(lease);
   pool = nullptr;
   EXPECT_EQ(raw, lease->pool.Get());
   EXPECT_EQ(1, raw->GetRefCount());  // held by the lease alone
   Ref<Document> doc;
   lease->parser->Parse("<still-works/>", doc);
   lease = nullptr;  // both go; the leak checker of the sanitizer build sees the rest
}

TEST(XmlParserPoolTest, ManyThreadsLeaseAndParseAtOnce) {
   Ref<XMLParserPool> pool;
   CreateXMLParserPool(pool);
   constexpr int kThreads = 8;
   constexpr int kRounds = 200;
   std::atomic<int> failures{0};
   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; ++t) {
      // t is copied because the loop changes it while threads run; the captured references stay
      // valid until the joins below.
      threads.emplace_back([&, t] {
         for (int i = 0; i < kRounds; ++i) {
            Ref<XMLParserPool::ParserLease> lease;
            pool->GetParser(lease);
            std::string text =
                "<r t='" + std::to_string(t) + "'><i>" + std::to_string(i) + "</i></r>";
            Ref<Document> doc;
            // Even rounds parse as untrusted and odd ones as trusted, so pooled parsers serve both
            // modes.
            lease->parser->Parse(text, i % 2 == 0, doc);
            Ref<StringWriter> out;
            CreateStringWriter(out);
            doc->Write(out.Get());
            if (out->GetString() !=
                "<r t=\"" + std::to_string(t) + "\"><i>" + std::to_string(i) + "</i></r>") {
               ++failures;
            }
         }
      });
   }
   for (std::thread& thread : threads) {
      thread.join();
   }
   EXPECT_EQ(0, failures.load());
   // Never more parsers than threads asked at once.
   std::vector<Ref<XMLParserPool::ParserLease>> leases(kThreads + 1);
   std::vector<XMLParser*> seen;
   for (auto& lease : leases) {
      pool->GetParser(lease);
      seen.push_back(lease->parser.Get());
   }
   // unique drops only adjacent repeats, hence the sort; it returns the end only if no address
   // repeats.
   std::sort(seen.begin(), seen.end());
   EXPECT_EQ(seen.end(), std::unique(seen.begin(), seen.end()));
}

}  // namespace
}  // namespace Fundix::Xml
