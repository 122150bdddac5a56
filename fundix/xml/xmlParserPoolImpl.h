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
   explicit XMLParserPoolImpl(const UntrustedBounds& bounds = UntrustedBounds())
      : _bounds(bounds) {}

   void GetParser(Ref<ParserLease>& out) override;
   void ReturnParser(XMLParser* parser) override;

private:
   const UntrustedBounds _bounds;
   // First in, first out, so that use spreads over every idle parser.
   std::deque<Ref<XMLParser>> _idle;
};

}  // namespace Fundix::Xml
