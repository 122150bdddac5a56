// The reference objects the signature makes: for a new signature from a URI
// and a digest method, or for a parsed one from its ds:Reference element.
#pragma once

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "fundix/xml/security/FilteredNodeIterator.h"
#include "fundix/xml/security/SignatureContext.h"
#include "fundix/xml/security/SignatureReference.h"

namespace Fundix::Xml::Security {

class SignatureReferenceImpl : public SignatureReference, public ObjectImpl {
public:
   // P:Reference (URI always written) holding P:DigestMethod and an empty
   // P:DigestValue, P the context's prefix; linked nowhere yet.
   SignatureReferenceImpl(const boost::shared_ptr<SignatureContext>& context, Node* root,
                          const std::string& uri, const std::string& digestMethod);
   // Reads a ds:Reference; SignatureSyntaxException when its structure is
   // not accepted.
   SignatureReferenceImpl(const boost::shared_ptr<SignatureContext>& context, Node* root,
                          ElementNode* referenceElement);

   ElementNode* GetElement() override { return _referenceElement.Get(); }
   const std::string& GetUri() override { return _uri; }
   Node* GetReferent() override;
   const std::string& GetDigestMethod() override { return _digestMethod; }
   const std::string& GetCanonicalizationTransform() override { return _canonicalizationTransform; }
   bool IsEnveloped() override { return _enveloped; }
   void AddEnvelopedSignatureTransform() override;
   void SetCanonicalizationTransform(const std::string& uri) override;
   bool VerifyDigest() override;
   void UpdateDigest() override;
   // VerifyDigest that also hands out the referent it digested, so that a
   // caller looking into it needs no second search of the document.
   bool VerifyDigest(Ref<Node>& referent);

private:
   void ParseReference();
   void ParseTransforms(FilteredNodeIterator& cursor);
   void ParseInclusiveNamespaces(const FilteredNodeIterator& transform);
   void ParseDigestMethod(FilteredNodeIterator& cursor);
   void ParseDigestValue(FilteredNodeIterator& cursor);
   void ComputeDigest(std::vector<unsigned char>& digest, Ref<Node>& referent);
   // A new P:Transform with the algorithm, unlinked; makes P:Transforms
   // first when there is none.
   Ref<ElementNode> CreateTransformElement(const std::string& algorithm);

   boost::shared_ptr<SignatureContext> _context;
   Ref<Node> _root;
   Ref<ElementNode> _referenceElement;
   Ref<TextNode> _digestValueText;
   std::string _uri;
   std::string _digestMethod;
   std::string _canonicalizationTransform;
   std::string _inclusivePrefixList;
   bool _enveloped = false;
   Ref<ElementNode> _transformsElement;
};

}  // namespace Fundix::Xml::Security
