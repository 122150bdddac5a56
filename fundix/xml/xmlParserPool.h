// Keeps finished parsers for reuse: a parser costs an expat parser, a
// tree-building handler and three configuration reads. A caller leases a
// parser, parses with it and drops the lease, which puts the parser back.
#pragma once

#include <cstdint>

#include "fundix/main/object.h"
#include "fundix/xml/xmlParser.h"
#include "public/fundix/common.h"

namespace Fundix::Xml {

class XMLParserPool : public virtual Object {
public:
   class ParserLease;

   // May be called from any thread. Makes a new parser when none is idle.
   virtual void GetParser(Ref<ParserLease>& out) = 0;
   // Called by the lease when it goes.
   virtual void ReturnParser(XMLParser* parser) = 0;
};

// One leased parser; used by one thread at a time. It keeps its pool alive.
class XMLParserPool::ParserLease : public ObjectImpl {
public:
   ParserLease(XMLParser* leased, XMLParserPool* owner) : parser(leased), pool(owner) {}
   // Gives the parser back to the pool.
   ~ParserLease() override;

   const Ref<XMLParser> parser;
   const Ref<XMLParserPool> pool;
};

void CreateXMLParserPool(Ref<XMLParserPool>& out);

// What a pool's parsers hold an untrusted document to over the configured
// limits: one text, attribute value, comment or processing instruction at
// maxTextChars bytes, and the whole tree at maxBytes bytes of memory.
struct UntrustedBounds {
   int64_t maxTextChars = INT64_MAX;
   int64_t maxBytes = INT64_MAX;
};
void CreateXMLParserPool(const UntrustedBounds& bounds, Ref<XMLParserPool>& out);

}  // namespace Fundix::Xml
