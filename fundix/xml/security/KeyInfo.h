// The key information of a signature (its ds:KeyInfo element), which tells a
// verifier which key to use. Two kinds:
// - X509KeyInfo: a list of X.509 certificates, written as ds:X509Data with
//   one ds:X509Certificate (base64 DER) per certificate;
// - KeyInfoExtended: any other content, held as an element and not read.
// A verifier's key selector receives the KeyInfo and picks the keys to try
// from it; nothing in the layer reads a key out of it.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <list>

#include "fundix/crypto/certificate.h"
#include "fundix/xml/node.h"
#include "fundix/xml/security/SignatureContext.h"

namespace Fundix::Xml::Security {

class KeyInfo : public virtual Object {
public:
   // The values of GetKind.
   static constexpr int32_t EXTENDED = 0;
   static constexpr int32_t X509 = 1;

   virtual int32_t GetKind() = 0;
   // The held element: the ds:KeyInfo element, or for key information set
   // as extended content, the content element inside ds:KeyInfo.
   virtual void GetElement(Ref<ElementNode>& out) = 0;
};

// Content that is not interpreted; never fails.
class KeyInfoExtended : public KeyInfo, public ObjectImpl {
public:
   // The context is not kept; element may be null.
   KeyInfoExtended(const boost::shared_ptr<SignatureContext>& context, ElementNode* element);

   int32_t GetKind() override { return EXTENDED; }
   void GetElement(Ref<ElementNode>& out) override { out = _element; }

private:
   Ref<ElementNode> _element;
};

class X509KeyInfo : public KeyInfo, public ObjectImpl {
public:
   // Writes P:KeyInfo / P:X509Data / P:X509Certificate per certificate (P the
   // context's prefix) into new elements that no tree holds yet.
   X509KeyInfo(const boost::shared_ptr<SignatureContext>& context,
               const std::list<Ref<Crypto::Certificate>>& certificates);
   // Reads a ds:KeyInfo holding one ds:X509Data; every ds:X509Certificate in
   // it becomes a certificate, other children of ds:X509Data are passed
   // over. Any other structure throws SignatureSyntaxException; a
   // certificate text that is not base64 throws Base64FormatException.
   X509KeyInfo(const boost::shared_ptr<SignatureContext>& context, ElementNode* keyInfoElement);

   int32_t GetKind() override { return X509; }
   void GetElement(Ref<ElementNode>& out) override { out = _element; }

   // The certificates in document order, for key selectors.
   const std::list<Ref<Crypto::Certificate>>& GetCertificates() const { return _certificates; }

private:
   boost::shared_ptr<SignatureContext> _context;
   Ref<ElementNode> _element;
   std::list<Ref<Crypto::Certificate>> _certificates;
};

}  // namespace Fundix::Xml::Security
