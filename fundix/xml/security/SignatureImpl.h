// The signature object behind CreateSignature and ParseSignature.
#pragma once

#include <boost/shared_ptr.hpp>
#include <list>
#include <set>
#include <string>

#include "fundix/xml/security/FilteredNodeIterator.h"
#include "fundix/xml/security/Signature.h"
#include "fundix/xml/security/SignatureContext.h"

namespace Fundix::Xml::Security {

// Keeps one signature as element nodes with the values that go with them: the signature element,
// its SignedInfo, the text node of the signature value, the optional key info and a list of
// reference objects. One constructor builds a skeleton around a caller's context, the other starts
// from an element that is already in a document. The private Parse methods take one cursor by
// reference, so a step can move it on for the next.
class SignatureImpl : public ObjectImpl, public virtual Signature {
public:
   // The skeleton of a new signature: P:Signature (declaring the namespace)
   // with P:SignedInfo (CanonicalizationMethod, SignatureMethod) and an
   // empty P:SignatureValue, P the context's prefix.
   SignatureImpl(const boost::shared_ptr<SignatureContext>& context, ElementNode* root,
                 const std::string& canonicalizationMethod, const std::string& signatureMethod);
   // Reads an existing ds:Signature.
   SignatureImpl(ElementNode* root, ElementNode* signatureElement);

   // Hands out a bare pointer while the Ref member stays the holder; a caller that outlives this
   // object needs a Ref of its own.
   ElementNode* GetElement() override { return _signatureElement.Get(); }
   // Returns a reference to the member, not a copy, so it is valid only as long as this object
   // lives.
   const std::string& GetCanonicalizationMethod() override { return _canonicalizationMethod; }
   const std::string& GetSignatureMethod() override { return _signatureMethod; }
   void GetReferences(std::list<Ref<SignatureReference>>& references) override;
   bool Verify(KeySelector* selector, const std::set<std::string>& requiredUris) override;
   void Sign(Crypto::PrivateKey* key) override;
   void AddReference(const std::string& uri, const std::string& digestMethod, int32_t,
                     Ref<SignatureReference>& out) override;
   void SetX509KeyInfo(const std::list<Ref<Crypto::Certificate>>& certificates) override;
   void SetExtendedKeyInfo(ElementNode* content) override;

private:
   void ParseSignatureElement();
   void ParseSignedInfo(FilteredNodeIterator& cursor);
   void ParseSignatureValue(FilteredNodeIterator& cursor);
   void ParseKeyInfo(FilteredNodeIterator& cursor);
   bool CheckReferences(const std::set<std::string>& requiredUris);
   bool VerifySignatureValue(KeySelector* selector);
   // The canonical text of ds:SignedInfo, every node included.
   std::string CanonicalSignedInfo();

   boost::shared_ptr<SignatureContext> _context;
   Ref<ElementNode> _root;
   Ref<ElementNode> _signatureElement;
   Ref<TextNode> _signatureValueText;
   Ref<ElementNode> _signedInfoElement;
   Ref<KeyInfo> _keyInfo;
   std::string _canonicalizationMethod;
   std::string _signatureMethod;
   std::list<Ref<SignatureReference>> _references;
};

}  // namespace Fundix::Xml::Security
