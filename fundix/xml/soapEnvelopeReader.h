// Reads incoming SOAP 1.1 request envelopes for a request dispatcher. The
// body comes from a remote peer, so it is parsed as untrusted XML: size
// limits apply and entity declarations are refused.
#pragma once

#include <string>

#include "fundix/main/exception.h"
#include "fundix/main/reader.h"
#include "fundix/xml/node.h"
#include "fundix/xml/xmlParserPool.h"

namespace Fundix::Soap {

// Every defect of a request; the message says what was wrong.
class InvalidRequestException : public Exception {
public:
   explicit InvalidRequestException(const std::string& message) : Exception(message) {}
   FUNDIX_EXCEPTION_COPY_OPERATIONS(InvalidRequestException)
};

// "http://schemas.xmlsoap.org/soap/envelope/"
extern const char kSoapEnvelopeNamespace[];

// The reader's own parser pool, made on first use and kept for the life of
// the process. The caller gets no reference of its own.
Xml::XMLParserPool* GetEnvelopeParserPool();

// Parses the whole input and stores the root element in envelope. Throws
// InvalidRequestException when the input is not XML or the root is not a
// SOAP 1.1 Envelope (envelope then already holds the root).
void ReadSoapEnvelope(Reader* input, Ref<Xml::ElementNode>& envelope);

// The Header element (or null), the first element inside Body and that
// element's namespace URI, which is left as passed in when its prefix is not
// declared.
void ReadSoapRequest(Reader* input, Ref<Xml::ElementNode>& request, Ref<Xml::ElementNode>& header,
                     std::string& namespaceUri);

}  // namespace Fundix::Soap
