/*
 * Writes the SOAP header of a request as text, and later signs the finished envelope as a parsed
 * document. WriteSecurityHeader works under the context's lock and prepares what signing needs:
 * the assertion, the time stamp and the namespace prefixes declared on the Security element.
 * RequestSigner::Sign finds these parts again, gives the time stamp and the body the ids that the
 * signature's references name, completes the signature element inside the tree and only then signs
 * and writes. An envelope whose header was written without a signing key has no time stamp and is
 * refused.
 */
#include "morvik/requestSigner.h"

#include <cstdio>
#include <set>
#include <string>

#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/main/lockable.h"
#include "fundix/main/narrow.h"
#include "fundix/system/dateTime.h"
#include "fundix/xml/node.h"
#include "fundix/xml/security/Signature.h"
#include "fundix/xml/security/SignatureContext.h"
#include "morvik/requestContext.h"
#include "morvik/serializeVisitor.h"
#include "morvik/soapVisitor.h"

namespace Morvik {

using Fundix::Ref;
using Fundix::System::DateTime;
using Fundix::Xml::ElementNode;

namespace {

const char kWsseNs[] =
   "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
const char kWsse11Ns[] = "http://docs.oasis-open.org/wss/oasis-wss-wssecurity-secext-1.1.xsd";
const char kWsuNs[] =
   "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
const char kRsaSha256[] = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
const char kSha1[] = "http://www.w3.org/2000/09/xmldsig#sha1";
const char kSamlV2TokenType[] =
   "http://docs.oasis-open.org/wss/oasis-wss-saml-token-profile-1.1#SAMLV2.0";
const char kSamlIdValueType[] =
   "http://docs.oasis-open.org/wss/oasis-wss-saml-token-profile-1.1#SAMLID";

// The length is passed along, so text may hold any bytes, but its size has to fit an int32_t.
void WriteText(Fundix::Writer* writer, const std::string& text) {
   writer->Write(text.data(), static_cast<int32_t>(text.size()));
}

// A null parent counts as a missing child. Names are given without prefix, and missing becomes the
// exception's text.
ElementNode* RequireChild(ElementNode* parent, const char* name, const char* missing) {
   ElementNode* child = parent != nullptr ? parent->FindChildElement(name) : nullptr;
   if (child == nullptr) {
      throw Fundix::InvalidArgumentException(missing);
   }
   return child;
}

// Only the address is kept, so dateTime must live until the printing is done.
Fundix::PrintFormatter::FormatValue TimestampValue(const DateTime& dateTime) {
   Fundix::PrintFormatter::FormatValue::Value value;
   value.p = &dateTime;
   return Fundix::PrintFormatter::FormatValue(value, nullptr, FormatTimestamp);
}

}  // namespace

void FormatTimestamp(Fundix::Writer* writer, const Fundix::PrintFormatter::FormatValue& value,
                     const char* /*options*/) {
   const DateTime* given = static_cast<const DateTime*>(value.value.p);
   FUNDIX_ASSERT(given != nullptr);
   // A time with an offset is rebuilt from its microseconds as UTC: 00:30 on January 1 with offset
   // -60 becomes 23:30 on December 31 of the year before.
   DateTime utc = given->offsetMinutes != 0 ? DateTime(given->ToMicros(), false) : *given;
   char buffer[64];
   // The year is put together from two fields, 20 * 100 + 16 giving 2016. A four-digit year makes
   // 23 characters, to which the zone is added below.
   int length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03d",
                              utc.century * 100 + utc.yearOfCentury, utc.month, utc.day, utc.hour,
                              utc.minute, utc.second, utc.millisecond);
   writer->Write(buffer, length);
   WriteText(writer, utc.ZoneToString());
}

void WriteSecurityHeader(RequestContext* context, Version* version, Fundix::Writer* writer) {
   FUNDIX_ASSERT(context != nullptr);
   // Held until the end, because authn below is a reference into the context. The lock is not
   // recursive, so only the ...Locked reads may be used in this function.
   Fundix::System::Locker lock(context);
   std::set<std::string> keys;
   context->GetKeysLocked(keys);
   const AuthnInfo& authn = context->GetAuthnInfoLocked();
   // A signing key without a token does not bring about a header.
   if (keys.empty() && !authn.token) {
      return;
   }
   WriteText(writer, "<soapenv:Header>\n");
   // The set orders the elements byte-wise by key, so "Aa" is written before "operationID"
   // whichever was added first.
   for (const std::string& key : keys) {
      FUNDIX_ASSERT(context->IsLocked());
      Ref<Any> value;
      context->GetValueLocked(key, value);
      // A null value is never stored, and the lock has been held since the keys were listed, so
      // each listed key has a value.
      FUNDIX_ASSERT(value.Get() != nullptr);
      Ref<SerializationVisitor> visitor;
      CreateSoapSerializationVisitor(writer, version, nullptr, key.c_str(), SOAP_WRAP_FAULTS,
                                     visitor);
      SerializeWithVisitor(value.Get(), visitor.Get(), 0);
   }
   if (authn.token) {
      // wsse11 is not used by the text written here, but Sign later puts a wsse11:TokenType
      // attribute inside this element and relies on the declaration.
      WriteText(writer, std::string("<wsse:Security xmlns:wsse=\"") + kWsseNs +
                           "\" xmlns:wsse11=\"" + kWsse11Ns + "\" xmlns:wsu=\"" + kWsuNs + "\">");
      // The assertion is XML already and goes out as it is, without escaping.
      WriteText(writer, authn.token->GetXmlText());
      if (!authn.signingKey.IsNull()) {
         const int64_t lifetime = authn.requestLifetime != 0
                                     ? authn.requestLifetime
                                     : RequestContext::DEFAULT_REQUEST_LIFETIME_SECONDS;
         const DateTime now = DateTime::UtcNow();
         // Derived from now and not from a second clock reading, so the two stamps differ by
         // exactly the lifetime: 60 seconds add 60000000 microseconds.
         const DateTime expiry(now.ToMicros() + lifetime * 1000000, false);
         // The arguments are numbered, so the prefix %1 and the element names are given once and
         // used in both the open and the close tags.
         Fundix::Print6(writer, "<%1:%2><%1:%3>%4</%1:%3><%1:%5>%6</%1:%5></%1:%2>", "wsu",
                        "Timestamp", "Created", TimestampValue(now), "Expires",
                        TimestampValue(expiry));
      }
      WriteText(writer, "</wsse:Security>");
   }
   WriteText(writer, "\n</soapenv:Header>\n");
}

RequestSigner::RequestSigner() { Fundix::Xml::CreateXMLParserPool(_parserPool); }

void RequestSigner::Sign(Fundix::Reader* envelope, Fundix::Crypto::PrivateKey* key,
                         Fundix::Writer* output) {
   namespace Security = Fundix::Xml::Security;
   // Each call leases a parser for itself, which lets one signer serve several threads. The
   // document, declared later, is released before the lease.
   Ref<Fundix::Xml::XMLParserPool::ParserLease> lease;
   _parserPool->GetParser(lease);
   Ref<Fundix::Xml::Document> document;
   lease->parser->Parse(envelope, document);

   ElementNode* root = document->GetRoot();
   if (root == nullptr || root->GetName() != "Envelope") {
      throw Fundix::InvalidArgumentException("Missing Envelope element");
   }
   ElementNode* header = RequireChild(root, "Header", "Missing Header element");
   ElementNode* body = RequireChild(root, "Body", "Missing Body element");
   ElementNode* security = RequireChild(header, "Security", "Missing Security element");
   ElementNode* timestamp = RequireChild(security, "Timestamp", "Missing Timestamp element");
   ElementNode* assertion = RequireChild(security, "Assertion", "Missing Assertion element");
   std::string assertionId;
   if (!assertion->GetAttribute("ID", assertionId)) {
      throw Fundix::InvalidArgumentException("Missing Assertion ID attribute");
   }
   // The header declares wsu on Security, which does not enclose Body, so Body needs its own
   // declaration; Timestamp, inside Security, does not.
   body->SetAttribute("xmlns:wsu", kWsuNs);
   body->SetAttribute("wsu:Id", "body");
   // Both ids must match the references "#wssu-timestamp" and "#body" below.
   timestamp->SetAttribute("wsu:Id", "wssu-timestamp");

   Ref<Security::Signature> signature;
   Security::CreateSignature(root, Security::exclusiveC14nUri, kRsaSha256, "ds", signature);
   Ref<Security::SignatureReference> timestampReference, bodyReference;
   signature->AddReference("#wssu-timestamp", kSha1, 0, timestampReference);
   signature->AddReference("#body", kSha1, 0, bodyReference);
   timestampReference->SetCanonicalizationTransform(Security::exclusiveC14nUri);
   bodyReference->SetCanonicalizationTransform(Security::exclusiveC14nUri);
   // Neither signed part contains the signature, so appending it does not alter what is digested.
   security->AppendChild(signature->GetElement());

   Ref<ElementNode> tokenReference, keyIdentifier;
   Fundix::Xml::CreateElementNode("wsse", "SecurityTokenReference", tokenReference);
   tokenReference->SetAttribute("wsse11:TokenType", kSamlV2TokenType);
   Fundix::Xml::CreateElementNode("wsse", "KeyIdentifier", keyIdentifier);
   keyIdentifier->SetAttribute("ValueType", kSamlIdValueType);
   Ref<Fundix::Xml::TextNode> idText;
   Fundix::Xml::CreateTextNode(idText);
   // The assertion's ID is how the receiver finds the key that belongs to the signature.
   idText->SetText(assertionId);
   keyIdentifier->AppendChild(idText.Get());
   tokenReference->AppendChild(keyIdentifier.Get());
   signature->SetExtendedKeyInfo(tokenReference.Get());

   // Signing comes after all changes to the tree: a later change to Body or Timestamp would no
   // longer match its digest.
   signature->Sign(key);
   document->Write(output);
}

}  // namespace Morvik
