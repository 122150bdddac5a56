/*
 * Builds SOAP response texts, hands them out piecemeal through a reader and parses whole documents
 * with the SOAP parser pool. ResponseDocument wraps its content in a response element and leaves
 * the envelope to BodyDocument, so both share one layout.
 */
#include "testing/soapApi/responses.h"

#include <algorithm>
#include <cstring>

#include "fundix/xml/xmlParserPool.h"
#include "morvik/soapDeserializeVisitor.h"

namespace TrevaloTesting::SoapApi {

std::string BodyDocument(const std::string& content) {
   return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<soapenv:Envelope xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\""
          " xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\""
          " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
          " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
          "<soapenv:Body>\n" +
          content + "\n</soapenv:Body>\n</soapenv:Envelope>\n";
}

std::string ResponseDocument(const std::string& responseTag, const std::string& content) {
   return BodyDocument("<" + responseTag + " xmlns=\"urn:jex25\">\n" + content + "\n</" +
                       responseTag + ">");
}

ChunkedReader::ChunkedReader(std::string text, int32_t chunk, int32_t emptyReads)
   : _text(std::move(text)), _chunk(chunk), _emptyReads(emptyReads),
     _emptyBeforeNext(emptyReads) {}

void ChunkedReader::FailAt(size_t offset, std::function<void()> fail) {
   _failAt = offset;
   _fail = std::move(fail);
}

int32_t ChunkedReader::Read(void* buffer, int32_t length) {
   const bool failing = _failAt != std::string::npos;
   // With a failure set the end is not reported here, so FailAt(size of the text) fails in place
   // of the end.
   if (_offset >= _text.size() && !failing) {
      return -1;
   }
   // With emptyReads 2 the answers run 0, 0, chunk, 0, 0, chunk, and so on. The plain end comes
   // without empty reads before it, a failure after them.
   if (_emptyBeforeNext > 0) {
      _emptyBeforeNext--;
      _emptyReadCount++;
      return 0;
   }
   if (failing && _offset >= _failAt) {
      _fail();
   }
   size_t count = std::min({static_cast<size_t>(_chunk), static_cast<size_t>(length),
                            _text.size() - _offset});
   if (failing) {
      // Cuts the chunk short at the failing byte: with 10 bytes, chunk 4 and FailAt(6), reads give
      // 4, then 2, and the third calls _fail.
      count = std::min(count, _failAt - _offset);
   }
   std::memcpy(buffer, _text.data() + _offset, count);
   _offset += count;
   _emptyBeforeNext = _emptyReads;
   return static_cast<int32_t>(count);
}

Fundix::Ref<Fundix::Xml::Document> ParseHostDocument(const std::string& xml) {
   // The lease is held until the function returns, so it covers the whole parse.
   Fundix::Ref<Fundix::Xml::XMLParserPool::ParserLease> lease;
   Morvik::GetSoapParserPool()->GetParser(lease);
   Fundix::Ref<Fundix::Xml::Document> document;
   lease->parser->Parse(xml, true, document);
   return document;
}

}  // namespace TrevaloTesting::SoapApi
