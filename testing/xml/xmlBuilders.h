// XML nodes for tests and benchmarks: an element, a text node, and a
// document parsed with the parser's default limits or with those for
// untrusted input. Free of gtest, so the benchmarks use it too.
#pragma once

#include <string>

#include "fundix/xml/node.h"
#include "fundix/xml/xmlParser.h"

namespace XmlTesting {

inline Fundix::Ref<Fundix::Xml::ElementNode> Element(const std::string& name,
                                                     const std::string& prefix = "") {
   Fundix::Ref<Fundix::Xml::ElementNode> element;
   Fundix::Xml::CreateElementNode(prefix, name, element);
   return element;
}

inline Fundix::Ref<Fundix::Xml::TextNode> Text(const std::string& text) {
   Fundix::Ref<Fundix::Xml::TextNode> node;
   Fundix::Xml::CreateTextNode(node);
   node->SetText(text);
   return node;
}

// untrusted: with the parser's limits for untrusted input. The parser's
// exception when text is not well-formed.
inline Fundix::Ref<Fundix::Xml::Document> Parse(const std::string& text, bool untrusted = false) {
   Fundix::Ref<Fundix::Xml::XMLHandler> handler;
   Fundix::Xml::CreateXMLDocHandler(handler);
   Fundix::Ref<Fundix::Xml::XMLParser> parser;
   Fundix::Xml::CreateXMLParser(handler.Get(), parser);
   Fundix::Ref<Fundix::Xml::Document> doc;
   if (untrusted) {
      parser->Parse(text, true, doc);
   } else {
      parser->Parse(text, doc);
   }
   return doc;
}

}  // namespace XmlTesting
