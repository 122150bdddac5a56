// SOAP envelopes signed the way the SOAP client's WS-Security request signer
// signs them (exclusive canonicalization, RSA-SHA256, SHA-1 or other
// digests over "#wssu-timestamp" and "#body", the signature appended to
// wsse:Security, a token reference or certificates as key information),
// and the templates xmlsec1 signs from. Free of the test framework, so the
// benchmarks use it too.
#pragma once

#include <list>
#include <string>

#include "fundix/crypto/certificate.h"
#include "fundix/crypto/keys.h"
#include "fundix/main/writer.h"
#include "fundix/xml/node.h"
#include "fundix/xml/security/Signature.h"
#include "fundix/xml/security/SignatureContext.h"

namespace SoapSigning {

using Fundix::Ref;

inline const char soapNs[] = "http://schemas.xmlsoap.org/soap/envelope/";
inline const char wsseNs[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
inline const char wsse11Ns[] =
    "http://docs.oasis-open.org/wss/oasis-wss-wssecurity-secext-1.1.xsd";
inline const char wsuNs[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
inline const char samlNs[] = "urn:oasis:names:tc:SAML:2.0:assertion";
inline const char rsaSha256[] = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
inline const char sha1[] = "http://www.w3.org/2000/09/xmldsig#sha1";
inline const char sha256[] = "http://www.w3.org/2001/04/xmlenc#sha256";
inline const char envelopedUri[] = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";

// An unsigned request envelope as the request writer makes it: a SAML
// assertion and a timestamp in wsse:Security, then the body content.
inline std::string UnsignedEnvelope(const std::string& bodyContent) {
   return std::string("<soapenv:Envelope xmlns:soapenv=\"") + soapNs +
          "\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soapenv:Header>"
          "<wsse:Security xmlns:wsse=\"" +
          wsseNs + "\" xmlns:wsse11=\"" + wsse11Ns + "\" xmlns:wsu=\"" + wsuNs +
          "\"><saml2:Assertion xmlns:saml2=\"" + samlNs +
          "\" ID=\"_assertion-1\" Version=\"2.0\"><saml2:Issuer>sts</saml2:Issuer>"
          "</saml2:Assertion><wsu:Timestamp><wsu:Created>2016-01-02T03:04:05.006Z</wsu:Created>"
          "<wsu:Expires>2016-01-02T03:05:05.006Z</wsu:Expires></wsu:Timestamp></wsse:Security>"
          "</soapenv:Header><soapenv:Body>" +
          bodyContent + "</soapenv:Body></soapenv:Envelope>";
}

// Body content of about the given size: repeated calls with attributes,
// text that needs escaping and namespaces of their own.
inline std::string BodyOfSize(size_t bytes) {
   const std::string item =
       "<RetrieveProperties xmlns=\"urn:vim25\"><_this type=\"PropertyCollector\">"
       "propertyCollector</_this><specSet><propSet><type>VirtualMachine</type>"
       "<pathSet>config.name &amp; &lt;runtime&gt;</pathSet></propSet><objectSet>"
       "<obj type=\"VirtualMachine\" xsi:type=\"ManagedObjectReference\" "
       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">vm-1042</obj>"
       "<skip>false</skip></objectSet></specSet></RetrieveProperties>";
   std::string body;
   body.reserve(bytes + item.size());
   while (body.size() < bytes) body += item;
   return body;
}

struct SignerOptions {
   std::string prefix = "ds";
   std::string digestMethod = sha1;
   bool enveloped = false;
   // Key information: certificates when there are any, else the token
   // reference (the signer's own form); none when noKeyInfo.
   std::list<Ref<Fundix::Crypto::Certificate>> certificates;
   bool noKeyInfo = false;
};

// Signs the parsed envelope in place as the request signer does; the
// signature is returned for further looks.
inline Ref<Fundix::Xml::Security::Signature> SignLikeTheSigner(Fundix::Xml::Document* document,
                                                              Fundix::Crypto::PrivateKey* key,
                                                              const SignerOptions& options = {}) {
   using namespace Fundix::Xml;
   ElementNode* envelope = document->GetRoot();
   ElementNode* header = envelope->FindChildElement("Header");
   ElementNode* body = envelope->FindChildElement("Body");
   body->SetAttribute("xmlns:wsu", wsuNs);
   body->SetAttribute("wsu:Id", "body");
   ElementNode* security = header->FindChildElement("Security");
   security->FindChildElement("Timestamp")->SetAttribute("wsu:Id", "wssu-timestamp");
   std::string assertionId;
   security->FindChildElement("Assertion")->GetAttribute("ID", assertionId);

   Ref<Security::Signature> signature;
   Security::CreateSignature(envelope, Security::exclusiveC14nUri, rsaSha256, options.prefix,
                             signature);
   Ref<Security::SignatureReference> timestamp, bodyReference;
   signature->AddReference("#wssu-timestamp", options.digestMethod, 0, timestamp);
   signature->AddReference("#body", options.digestMethod, 0, bodyReference);
   for (Security::SignatureReference* r : {timestamp.Get(), bodyReference.Get()}) {
      r->SetCanonicalizationTransform(Security::exclusiveC14nUri);
      if (options.enveloped) r->AddEnvelopedSignatureTransform();
   }
   security->AppendChild(signature->GetElement());
   if (!options.certificates.empty()) {
      signature->SetX509KeyInfo(options.certificates);
   } else if (!options.noKeyInfo) {
      Ref<ElementNode> reference, identifier;
      CreateElementNode("wsse", "SecurityTokenReference", reference);
      reference->SetAttribute("wsse11:TokenType",
                              "http://docs.oasis-open.org/wss/oasis-wss-saml-token-profile-1.1"
                              "#SAMLV2.0");
      CreateElementNode("wsse", "KeyIdentifier", identifier);
      identifier->SetAttribute("ValueType",
                               "http://docs.oasis-open.org/wss/oasis-wss-saml-token-profile-1.1"
                               "#SAMLID");
      Ref<TextNode> text;
      CreateTextNode(text);
      text->SetText(assertionId);
      identifier->AppendChild(text.Get());
      reference->AppendChild(identifier.Get());
      signature->SetExtendedKeyInfo(reference.Get());
   }
   signature->Sign(key);
   return signature;
}

// The document as text, compact.
inline std::string Text(Fundix::Xml::Node* node) {
   Ref<Fundix::StringWriter> out;
   Fundix::CreateStringWriter(out);
   node->Write(out.Get());
   return out->GetString();
}

// The template xmlsec1 signs for the same envelope: identifiers in place
// and an empty signature after the timestamp. prefixList, when not empty,
// goes into an ec:InclusiveNamespaces of the body's transform.
inline std::string Xmlsec1Template(const std::string& bodyContent, const std::string& digestMethod,
                                   const std::string& prefixList = "",
                                   bool x509Data = false) {
   std::string text = UnsignedEnvelope(bodyContent);
   auto reference = [&](const std::string& uri, const std::string& transformContent) {
      return "<ds:Reference URI=\"" + uri +
             "\"><ds:Transforms><ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\">" +
             transformContent + "</ds:Transform></ds:Transforms><ds:DigestMethod Algorithm=\"" +
             digestMethod + "\"/><ds:DigestValue></ds:DigestValue></ds:Reference>";
   };
   const std::string inclusive =
       prefixList.empty()
           ? std::string()
           : "<ec:InclusiveNamespaces xmlns:ec=\"http://www.w3.org/2001/10/xml-exc-c14n#\" "
             "PrefixList=\"" +
                 prefixList + "\"/>";
   const std::string signature =
       std::string("<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo>"
                   "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
                   "<ds:SignatureMethod Algorithm=\"") +
       rsaSha256 + "\"/>" + reference("#wssu-timestamp", "") + reference("#body", inclusive) +
       "</ds:SignedInfo><ds:SignatureValue></ds:SignatureValue>" +
       (x509Data ? "<ds:KeyInfo><ds:X509Data><ds:X509Certificate/></ds:X509Data></ds:KeyInfo>"
                 : "") +
       "</ds:Signature>";
   auto replace = [&](const std::string& from, const std::string& to) {
      text.replace(text.find(from), from.size(), to);
   };
   replace("<wsu:Timestamp>", "<wsu:Timestamp wsu:Id=\"wssu-timestamp\">");
   replace("</wsse:Security>", signature + "</wsse:Security>");
   replace("<soapenv:Body>", std::string("<soapenv:Body xmlns:wsu=\"") + wsuNs +
                                 "\" wsu:Id=\"body\">");
   return text;
}

}  // namespace SoapSigning
