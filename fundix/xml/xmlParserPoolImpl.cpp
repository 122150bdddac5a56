#include "fundix/xml/xmlParserPoolImpl.h"


namespace Fundix::Xml {

XMLParserPool::ParserLease::~ParserLease() {
   try {
      pool->ReturnParser(parser.Get());
   } catch (...) {
      // Out of memory: the parser is simply not kept.
   }
}

void XMLParserPoolImpl::GetParser(Ref<ParserLease>& out) {
   Ref<XMLParser> parser;
   {
      System::Locker hold(this);
      if (!_idle.empty()) {
         parser.Swap(_idle.front());
         _idle.pop_front();
      }
   }
   if (parser.IsNull()) {
      // Made outside the lock: it reads the configuration.
      Ref<XMLHandler> handler;
      CreateXMLDocHandler(handler);
      CreateXMLParser(handler.Get(), parser);
   }
   out = new ParserLease(parser.Get(), this);
}

void XMLParserPoolImpl::ReturnParser(XMLParser* parser) {
   Ref<XMLParser> kept(parser);
   System::Locker hold(this);
   _idle.push_back(std::move(kept));
}

void CreateXMLParserPool(Ref<XMLParserPool>& out) { out = new XMLParserPoolImpl(); }

}  // namespace Fundix::Xml
