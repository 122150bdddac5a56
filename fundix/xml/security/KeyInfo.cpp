/*
 * Converts between a list of certificates and a ds:KeyInfo element. One X509KeyInfo constructor
 * builds the element from the certificates, the other checks an existing element and fills the
 * list from it, so either way both members describe the same certificates afterwards.
 * KeyInfoExtended just holds the element it is given.
 */
#include "fundix/xml/security/KeyInfo.h"

#include <string>
#include <vector>

#include "fundix/main/hexBase64.h"
#include "fundix/xml/security/FilteredNodeIterator.h"
#include "fundix/xml/security/SignatureChecks.h"
#include "fundix/xml/security/XmlSecurityException.h"

namespace Fundix::Xml::Security {

KeyInfoExtended::KeyInfoExtended(const boost::shared_ptr<SignatureContext>&, ElementNode* element)
    : _element(element) {}

namespace {

// The parent takes the new element as its last child, while out keeps a reference through which
// the caller can go on filling it.
void AppendElement(const std::string& prefix, const char* localName, ElementNode* parent,
                   Ref<ElementNode>& out) {
   CreateElementNode(prefix, localName, out);
   parent->AppendChild(out.Get());
}

}  // namespace

X509KeyInfo::X509KeyInfo(const boost::shared_ptr<SignatureContext>& context,
                         const std::list<Ref<Crypto::Certificate>>& certificates)
    : _context(context), _certificates(certificates) {
   const std::string& prefix = _context->GetPrefix();
   CreateElementNode(prefix, "KeyInfo", _element);
   Ref<ElementNode> data;
   AppendElement(prefix, "X509Data", _element.Get(), data);
   for (const Ref<Crypto::Certificate>& certificate : _certificates) {
      Crypto::Blob* der = certificate->GetBlob();
      Ref<TextNode> text;
      CreateTextNode(text);
      text->SetText(
          Base64Encode(std::vector<uint8_t>(der->GetData(), der->GetData() + der->GetSize())));
      Ref<ElementNode> element;
      CreateElementNode(prefix, "X509Certificate", element);
      element->AppendChild(text.Get());
      data->AppendChild(element.Get());
   }
}

X509KeyInfo::X509KeyInfo(const boost::shared_ptr<SignatureContext>& context,
                         ElementNode* keyInfoElement)
    : _context(context), _element(keyInfoElement) {
   // This check comes first because it also refuses a null element, which CheckNoAttributes would
   // dereference.
   CheckDsElement(keyInfoElement, "KeyInfo");
   CheckNoAttributes(keyInfoElement);
   FilteredNodeIterator cursor(keyInfoElement,
                               boost::shared_ptr<const NodeFilter>(new SkipWsAndCommentsFilter()));
   cursor.ToFirstChild();
   // The cast gives null for a missing child and for text, and CheckDsElement reports both as
   // "Expected element 'X509Data' not found."
   auto* data = dynamic_cast<ElementNode*>(cursor.node);
   CheckDsElement(data, "X509Data");
   CheckNoAttributes(data);
   // The children are walked with a second iterator, so that cursor stays on ds:X509Data for the
   // check after the loop.
   for (FilteredNodeIterator child(FilteredNodeIterator::childrenOf, cursor); child.node != nullptr;
        child.Next()) {
      auto* element = dynamic_cast<ElementNode*>(child.node);
      // IsDsElement accepts null, so non-blank text between the certificates is passed over like a
      // foreign element.
      if (!IsDsElement(element, "X509Certificate")) {
         continue;
      }
      CheckNoAttributes(element);
      Ref<TextNode> text;
      GetTextContent(child, text);
      std::vector<uint8_t> der;
      Base64Decode(text->GetText(), der);
      // A certificate object needs at least one byte; outside input that
      // decodes to none is a structure the reader does not accept.
      if (der.empty()) {
         throw SignatureSyntaxException("Element 'X509Certificate' holds no certificate bytes");
      }
      Ref<Crypto::Certificate> certificate;
      Crypto::CreateCertificate(der.data(), static_cast<int32_t>(der.size()), certificate);
      _certificates.push_back(certificate);
   }
   // The cursor skips blanks and comments, so whatever it still finds here is real content, such
   // as a ds:KeyName after the ds:X509Data.
   if (cursor.Next().node != nullptr) {
      throw SignatureSyntaxException("Unexpected extra element(s) after <X509Data>");
   }
}

}  // namespace Fundix::Xml::Security
