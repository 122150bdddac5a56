// Feeds arbitrary bytes to the XML parser, trusted and untrusted (with the
// default limits and with tiny ones), writes every tree it accepts and
// parses the written text again, and reads the bytes as a SOAP request.
//   build-fuzz/fuzz/xmlParser_fuzz -max_total_time=300 <corpus> testing/xml/roundtrip
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fundix/main/noDestructor.h"
#include "fundix/main/reader.h"
#include "fundix/main/writer.h"
#include "fundix/xml/soapEnvelopeReader.h"
#include "fundix/xml/xmlDocHandlerImpl.h"
#include "fundix/xml/xmlParser.h"

using namespace Fundix;

namespace {

struct Parsers {
   Parsers() {
      Ref<Xml::XMLHandler> handler;
      Xml::CreateXMLDocHandler(handler);
      Xml::CreateXMLParser(handler.Get(), normal);
      Xml::XMLLimits tiny;
      tiny.maxChars = 200;
      tiny.maxNodes = 20;
      tiny.maxDepth = 5;
      tiny.maxBytes = 10 * 1024;
      Ref<Xml::XMLHandler> tinyHandler = new Xml::XMLDocHandlerImpl(tiny);
      Xml::CreateXMLParser(tinyHandler.Get(), limited);
   }
   Ref<Xml::XMLParser> normal;
   Ref<Xml::XMLParser> limited;
};

bool TryParse(Xml::XMLParser* parser, const std::string& text, bool untrusted,
              Ref<Xml::Document>& doc) {
   try {
      parser->Parse(text, untrusted, doc);
      return true;
   } catch (const Xml::XMLParseException&) {
      return false;
   }
}

std::string Written(Xml::Node* node, bool indented) {
   Ref<StringWriter> out;
   CreateStringWriter(out);
   if (indented) {
      node->WriteIndented(out.Get());
   } else {
      node->Write(out.Get());
   }
   return out->GetString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   static Fundix::NoDestructor<Parsers> parsers;
   std::string text(reinterpret_cast<const char*>(data), size);

   Ref<Xml::Document> trusted;
   bool trustedOk = TryParse(parsers->normal.Get(), text, false, trusted);
   Ref<Xml::Document> untrusted;
   bool untrustedOk = TryParse(parsers->normal.Get(), text, true, untrusted);
   Ref<Xml::Document> limited;
   TryParse(parsers->limited.Get(), text, true, limited);

   if (untrustedOk) {
      // Refusing entity declarations is the only difference at this size.
      if (!trustedOk || Written(trusted.Get(), false) != Written(untrusted.Get(), false)) {
         std::abort();
      }
   }
   if (trustedOk) {
      std::string compact = Written(trusted.Get(), false);
      Written(trusted.Get(), true);
      // What was written parses again, unless its declaration names an
      // encoding other than the UTF-8 it is written in, or an element name
      // began with ':' (an empty prefix drops it).
      const std::string& encoding = trusted->GetEncoding();
      bool utf8 = encoding.empty() || strcasecmp(encoding.c_str(), "UTF-8") == 0;
      if (utf8 && text.find("<:") == std::string::npos) {
         Ref<Xml::Document> again;
         if (!TryParse(parsers->normal.Get(), compact, false, again)) {
            std::abort();
         }
      }
   }

   Ref<StringReader> reader;
   CreateStringReader(text, reader);
   Ref<Xml::ElementNode> request, header;
   std::string namespaceUri;
   try {
      Soap::ReadSoapRequest(reader.Get(), request, header, namespaceUri);
   } catch (const Soap::InvalidRequestException&) {
   }
   return 0;
}
