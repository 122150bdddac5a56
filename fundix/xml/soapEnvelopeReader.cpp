/*
 * Turns a request stream into its operation element in two stages: ReadSoapEnvelope parses with a
 * leased parser and checks the root, then ReadSoapRequest picks the header and the first element
 * of the body. Parse errors and structural defects both surface as InvalidRequestException.
 */
#include "fundix/xml/soapEnvelopeReader.h"

#include "fundix/main/noDestructor.h"

namespace Fundix::Soap {

const char kSoapEnvelopeNamespace[] = "http://schemas.xmlsoap.org/soap/envelope/";

Xml::XMLParserPool* GetEnvelopeParserPool() {
   // Initialisation of a local static runs once even when threads race for it, so all callers get
   // the same pool.
   static NoDestructor<Ref<Xml::XMLParserPool>> pool([] {
      Ref<Xml::XMLParserPool> made;
      Xml::CreateXMLParserPool(made);
      return made;
   }());
   return pool->Get();
}

void ReadSoapEnvelope(Reader* input, Ref<Xml::ElementNode>& envelope) {
   Ref<Xml::XMLParserPool::ParserLease> lease;
   GetEnvelopeParserPool()->GetParser(lease);
   Ref<Xml::Document> document;
   try {
      lease->parser->Parse(input, true, document);
   } catch (const Xml::XMLParseException& e) {
      throw InvalidRequestException("at line number " + std::to_string(e.GetLineNumber()) + ", " +
                                    e.what());
   }
   envelope = document->GetRoot();
   Xml::QName name = envelope->GetQName();
   if (name.namespaceURI != kSoapEnvelopeNamespace || name.localName != "Envelope") {
      throw InvalidRequestException("Missing SOAP Envelope element");
   }
}

void ReadSoapRequest(Reader* input, Ref<Xml::ElementNode>& request, Ref<Xml::ElementNode>& header,
                     std::string& namespaceUri) {
   Ref<Xml::ElementNode> envelope;
   ReadSoapEnvelope(input, envelope);
   header = envelope->FindChildElement("Header");
   Xml::ElementNode* body = envelope->FindChildElement("Body");
   if (body == nullptr) {
      throw InvalidRequestException("SOAP envelope missing Body element");
   }
   Xml::Node* child = body->GetFirstChild();
   // Whitespace and comments may come before the operation, so nodes are skipped until an element
   // appears; later elements are ignored.
   while (child != nullptr && child->GetNodeType() != Xml::Node::ELEMENT_NODE) {
      child = child->GetNextSibling();
   }
   if (child == nullptr) {
      throw InvalidRequestException("SOAP Body is empty");
   }
   request = dynamic_cast<Xml::ElementNode*>(child);
   request->GetNamespaceURI(namespaceUri);
}

}  // namespace Fundix::Soap
