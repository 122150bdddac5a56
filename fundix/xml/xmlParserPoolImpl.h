#pragma once

#include <cstdint>
#include <deque>

#include "fundix/main/lockableImpl.h"
#include "fundix/xml/xmlDocHandlerImpl.h"
#include "fundix/xml/xmlParserPool.h"

namespace Fundix::Xml {

// The pool's own lock guards the idle list, held only for the list operation.
class XMLParserPoolImpl : public XMLParserPool, public System::LockableObjectImpl {
public:
   // maxTextChars: the bound of one text in untrusted documents, at most.
   explicit XMLParserPoolImpl(int64_t maxTextChars = XMLLimits().maxTextChars)
      : _maxTextChars(maxTextChars) {}

   void GetParser(Ref<ParserLease>& out) override;
   void ReturnParser(XMLParser* parser) override;

private:
   const int64_t _maxTextChars;
   // First in, first out, so that use spreads over every idle parser.
   std::deque<Ref<XMLParser>> _idle;
};

}  // namespace Fundix::Xml
