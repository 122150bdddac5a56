// The SOAP Header of a request and the WS-Security signing of requests.
//
// WriteSecurityHeader writes the Header from the call's request context:
// one element per context value and, when the context carries a SAML token,
// a wsse:Security element with the token's assertion and, for signed
// requests, a wsu:Timestamp. RequestSigner then signs such an envelope with
// an XML signature (exclusive canonicalization, RSA-SHA256, SHA-1 digests,
// which is what hosts verify) over the timestamp and the body, naming the
// SAML assertion as the key.
#pragma once

#include "fundix/crypto/keys.h"
#include "fundix/main/printFormatter.h"
#include "fundix/main/reader.h"
#include "fundix/main/writer.h"
#include "fundix/xml/xmlParserPool.h"

namespace Morvik {

class RequestContext;
class Version;

// Writes the SOAP Header of a request made under context (not null) in
// version, or nothing when the context has neither values nor a token. The
// context's lock is held for the whole header.
void WriteSecurityHeader(RequestContext* context, Version* version, Fundix::Writer* writer);

// The print formatter of a date-time (value.p points to a
// Fundix::System::DateTime) as a WS-Security time stamp: UTC,
// "YYYY-MM-DDTHH:MM:SS.mmmZ".
void FormatTimestamp(Fundix::Writer* writer, const Fundix::PrintFormatter::FormatValue& value,
                     const char* options);

class RequestSigner : public Fundix::ObjectImpl {
public:
   RequestSigner();

   // Parses the unsigned envelope, signs its timestamp and body with key
   // and writes the signed document into output. An envelope without
   // Envelope, Header, Body, Security, Timestamp, Assertion or the
   // assertion's "ID" throws InvalidArgumentException "Missing ..." before
   // anything is written. Safe on several threads at once.
   void Sign(Fundix::Reader* envelope, Fundix::Crypto::PrivateKey* key, Fundix::Writer* output);

private:
   Fundix::Ref<Fundix::Xml::XMLParserPool> _parserPool;
};

}  // namespace Morvik
