/*
 * Feeds literal envelopes to the reader and compares either the results or the exact exception
 * text. Read turns the exception into a return value, and Envelope wraps a body in a valid SOAP
 * 1.1 root unless other tags are given. The last test checks that concurrent first callers share
 * one parser pool.
 */
#include "fundix/xml/soapEnvelopeReader.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fundix/main/reader.h"

namespace Fundix::Soap {
namespace {

struct Request {
   Ref<Xml::ElementNode> request;
   Ref<Xml::ElementNode> header;
   // A recognisable starting value shows whether the reader wrote the namespace or left it alone.
   std::string namespaceUri = "preset";
};

// The InvalidRequestException text, or "ok".
std::string Read(const std::string& text, Request& out) {
   Ref<StringReader> reader;
   CreateStringReader(text, reader);
   try {
      ReadSoapRequest(reader.Get(), out.request, out.header, out.namespaceUri);
   } catch (const InvalidRequestException& e) {
      return e.what();
   }
   return "ok";
}

// The defaults supply the prefixed envelope; passing open and close replaces both tags, which lets
// one helper also build the default-namespace form.
std::string Envelope(const std::string& inner,
                     const std::string& open =
                         "<soapenv:Envelope xmlns:soapenv="
                         "'http://schemas.xmlsoap.org/soap/envelope/'>",
                     const std::string& close = "</soapenv:Envelope>") {
   return open + inner + close;
}

// The first body holds whitespace and a comment before op:Login and a second element after it, so
// it shows that the search skips non-elements and stops at the first element.
TEST(SoapEnvelopeReaderTest, FindsHeaderAndOperationElement) {
   Request r;
   EXPECT_EQ("ok", Read(Envelope("<soapenv:Header><h/></soapenv:Header>"
                                 "<soapenv:Body>\n  <!-- first --> <op:Login xmlns:op='urn:x'/>"
                                 "<Other/></soapenv:Body>"),
                        r));
   ASSERT_TRUE(r.request);
   EXPECT_EQ("Login", r.request->GetName());
   ASSERT_TRUE(r.header);
   EXPECT_EQ("Header", r.header->GetName());
   EXPECT_EQ("urn:x", r.namespaceUri);

   // Without Header; an unprefixed operation with no declaration keeps the
   // caller's namespace text.
   Request bare;
   EXPECT_EQ("ok", Read(Envelope("<soapenv:Body><Ping/><Pong/></soapenv:Body>"), bare));
   EXPECT_FALSE(bare.header);
   EXPECT_EQ("Ping", bare.request->GetName());
   EXPECT_EQ("preset", bare.namespaceUri);

   // Any prefix, or a default declaration, will do for the envelope.
   Request other;
   EXPECT_EQ("ok", Read(Envelope("<Body><q:Op xmlns:q='urn:q'/></Body>",
                                 "<Envelope xmlns='http://schemas.xmlsoap.org/soap/envelope/'>",
                                 "</Envelope>"),
                        other));
   EXPECT_EQ("urn:q", other.namespaceUri);
}

TEST(SoapEnvelopeReaderTest, DefectsAreInvalidRequests) {
   struct Case {
      std::string text;
      std::string message;
   };
   const Case cases[] = {
       {Envelope("<soapenv:Header/>"), "SOAP envelope missing Body element"},
       {Envelope("<soapenv:Body/>"), "SOAP Body is empty"},
       {Envelope("<soapenv:Body> text <!--c--></soapenv:Body>"), "SOAP Body is empty"},
       {"<Envelope xmlns='http://www.w3.org/2003/05/soap-envelope'><Body><x/></Body></Envelope>",
        "Missing SOAP Envelope element"},
       {"<Envelope><Body><x/></Body></Envelope>", "Missing SOAP Envelope element"},
       {"<soapenv:Envelope xmlns:soapenv='http://schemas.xmlsoap.org/soap/envelope/'>\n"
        "<soapenv:Body>\n<op>",
        "at line number 3, no element found"},
       {"<!DOCTYPE e [<!ENTITY x 'y'>]>\n<e/>", "at line number 1, parsing aborted"},
   };
   for (const Case& c : cases) {
      Request r;
      // The input text is added to a failure message so that the failing case can be told apart.
      EXPECT_EQ(c.message, Read(c.text, r)) << c.text;
   }
}

TEST(SoapEnvelopeReaderTest, EnvelopeIsSetEvenWhenItIsTheWrongOne) {
   Ref<StringReader> reader;
   CreateStringReader("<Envelope/>", reader);
   Ref<Xml::ElementNode> envelope;
   EXPECT_THROW(ReadSoapEnvelope(reader.Get(), envelope), InvalidRequestException);
   ASSERT_TRUE(envelope);
   EXPECT_EQ("Envelope", envelope->GetName());
}

TEST(SoapEnvelopeReaderTest, ThreadsRacingForTheFirstPoolShareOne) {
   constexpr int kThreads = 8;
   // Sized up front so that each thread writes its own element and the vector does not reallocate;
   // no lock is needed, as the joins below come before the pointers are read.
   std::vector<Xml::XMLParserPool*> pools(kThreads);
   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
         pools[t] = GetEnvelopeParserPool();
         Request r;
         EXPECT_EQ("ok", Read(Envelope("<soapenv:Body><op/></soapenv:Body>"), r));
      });
   }
   for (std::thread& thread : threads) {
      thread.join();
   }
   for (Xml::XMLParserPool* pool : pools) {
      EXPECT_EQ(pools[0], pool);
   }
   EXPECT_EQ(pools[0], GetEnvelopeParserPool());
}

}  // namespace
}  // namespace Fundix::Soap
