/*
 * Lends out XML parsers and takes them back: a lease gets the longest-idle parser, or a new one
 * when none is idle, and its destructor returns the parser through the pool it refers to.
 */
#include "fundix/xml/xmlParserPoolImpl.h"

#include <algorithm>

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
      XMLLimits limits = ReadXMLLimits();
      // The bounds can only tighten the configuration: a configured 5000 becomes 1000 under a
      // bound of 1000, but stays 5000 under 9000.
      limits.maxTextChars = std::min(limits.maxTextChars, _bounds.maxTextChars);
      limits.maxBytes = std::min(limits.maxBytes, _bounds.maxBytes);
      Ref<XMLHandler> handler = new XMLDocHandlerImpl(limits);
      CreateXMLParser(handler.Get(), parser);
   }
   out = new ParserLease(parser.Get(), this);
}

void XMLParserPoolImpl::ReturnParser(XMLParser* parser) {
   // Declared before the lock, so if push_back throws, the lock is released before this reference.
   Ref<XMLParser> kept(parser);
   System::Locker hold(this);
   _idle.push_back(std::move(kept));
}

void CreateXMLParserPool(Ref<XMLParserPool>& out) { out = new XMLParserPoolImpl(); }

void CreateXMLParserPool(const UntrustedBounds& bounds, Ref<XMLParserPool>& out) {
   out = new XMLParserPoolImpl(bounds);
}

}  // namespace Fundix::Xml
