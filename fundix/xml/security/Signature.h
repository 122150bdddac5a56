// An XML signature (one ds:Signature element, namespace
// "http://www.w3.org/2000/09/xmldsig#"), in both directions:
// - signing: CreateSignature builds an unsigned skeleton; the caller links
//   its element where it belongs, adds references (and their transforms)
//   and key information, and calls Sign;
// - verifying: ParseSignature reads an existing ds:Signature strictly, and
//   Verify checks every digest, that the required URIs lie in signed
//   content, and the signature value with the keys a KeySelector offers.
// ds:Object and ds:Manifest are not supported. A signature, its references
// and the document are used by one thread at a time.
#pragma once

#include <cstdint>
#include <list>
#include <set>
#include <string>

#include "fundix/crypto/certificate.h"
#include "fundix/crypto/keys.h"
#include "fundix/xml/node.h"
#include "fundix/xml/security/KeyInfo.h"
#include "fundix/xml/security/SignatureReference.h"

namespace Fundix::Xml::Security {

// Chooses the keys a verification tries. The layer has no implementation:
// the caller of Verify supplies one.
class KeySelector : public virtual Object {
public:
   // Appends the candidate keys (none null) in the order to try them;
   // keyInfo is null when the signature has none.
   virtual void SelectKeys(KeyInfo* keyInfo, std::list<Ref<Crypto::PublicKey>>& keys) = 0;
};

class Signature : public virtual Object {
public:
   // The ds:Signature element.
   virtual ElementNode* GetElement() = 0;
   virtual const std::string& GetCanonicalizationMethod() = 0;
   virtual const std::string& GetSignatureMethod() = 0;
   // The list's content is replaced by the references in document order.
   virtual void GetReferences(std::list<Ref<SignatureReference>>& references) = 0;
   // True when every digest matches, every required URI resolves inside the
   // content of some reference, and one of the selector's keys verifies the
   // signature value. The selector is asked at most once, and only after
   // the digests matched; no key at all throws SignatureVerificationException.
   virtual bool Verify(KeySelector* selector, const std::set<std::string>& requiredUris) = 0;
   // Computes every digest and the signature value from the document as it
   // is now; may be called again.
   virtual void Sign(Crypto::PrivateKey* key) = 0;
   // A new reference, last in ds:SignedInfo. The third argument is not used.
   virtual void AddReference(const std::string& uri, const std::string& digestMethod, int32_t,
                             Ref<SignatureReference>& out) = 0;
   // Replaces the key information by ds:X509Data with the certificates.
   virtual void SetX509KeyInfo(const std::list<Ref<Crypto::Certificate>>& certificates) = 0;
   // Puts content (not null) into ds:KeyInfo as the key information.
   virtual void SetExtendedKeyInfo(ElementNode* content) = 0;
};

// A new, unsigned signature whose elements carry the prefix (empty: the
// default namespace). Its element is linked nowhere: the caller inserts it.
// References resolve under root (may be null).
void CreateSignature(ElementNode* root, const std::string& canonicalizationMethod,
                     const std::string& signatureMethod, const std::string& prefix,
                     Ref<Signature>& out);
// Reads signatureElement, whose references resolve under root. A structure
// the reader does not accept throws SignatureSyntaxException (or the
// exception of the failing check) and leaves out as it was.
void ParseSignature(ElementNode* root, ElementNode* signatureElement, Ref<Signature>& out);

}  // namespace Fundix::Xml::Security
