#pragma once

#include <deque>

#include "fundix/system/nativeMutex.h"
#include "fundix/xml/xmlParserPool.h"

namespace Fundix::Xml {

class XMLParserPoolImpl : public XMLParserPool, public ObjectImpl {
public:
   void GetParser(Ref<ParserLease>& out) override;
   void ReturnParser(XMLParser* parser) override;

private:
   // PLACEHOLDER(Core runtime: lockable objects) the pool becomes a
   // Fundix::System::LockableObjectImpl, whose mutex (made by the system
   // factory) replaces this member, once that base exists.
   System::NativeMutex _mutex;
   // First in, first out, so that use spreads over every idle parser.
   std::deque<Ref<XMLParser>> _idle;
};

}  // namespace Fundix::Xml
