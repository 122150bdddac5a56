// Responses as a host sends them, for the readers of SOAP responses: the
// envelope around a response element, and a body reader that hands the
// bytes out in chunks of a chosen size, with empty reads between them, and
// can fail at a chosen place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "fundix/main/object.h"
#include "fundix/main/reader.h"
#include "fundix/xml/node.h"

namespace TrevaloTesting::SoapApi {

// A status-200 response document laid out one element a line, so that the
// context lines of a failure are known: the XML declaration on line 1, the
// Envelope on line 2 (declaring soapenc, soapenv, xsd and xsi), the Body on
// line 3 and <responseTag xmlns="urn:jex25"> on line 4, all at column 0;
// content starts on line 5.
std::string ResponseDocument(const std::string& responseTag, const std::string& content);

// The same with content standing directly in the Body (line 4 on).
std::string BodyDocument(const std::string& content);

// A host document (a fault body, a request) parsed as untrusted input with
// the SOAP parser pool; the XML layer's parse exception when it is not
// well-formed.
Fundix::Ref<Fundix::Xml::Document> ParseHostDocument(const std::string& xml);

class ChunkedReader : public virtual Fundix::Reader, public Fundix::ObjectImpl {
public:
   // Hands text out at most chunk bytes a read (and never more than the
   // caller asks), each chunk after emptyReads reads of nothing; -1 at the
   // end, for ever.
   explicit ChunkedReader(std::string text, int32_t chunk = INT32_MAX, int32_t emptyReads = 0);

   // The read that would hand out the byte at offset calls fail instead
   // (which throws).
   void FailAt(size_t offset, std::function<void()> fail);

   int32_t Read(void* buffer, int32_t length) override;
   void Close() override {}

   // How many reads answered 0.
   int32_t EmptyReadCount() const { return _emptyReadCount; }

private:
   std::string _text;
   size_t _offset = 0;
   int32_t _chunk;
   int32_t _emptyReads;
   int32_t _emptyBeforeNext;
   int32_t _emptyReadCount = 0;
   size_t _failAt = std::string::npos;
   std::function<void()> _fail;
};

}  // namespace TrevaloTesting::SoapApi
