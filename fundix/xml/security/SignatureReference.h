// One ds:Reference of a signature: the signed content named by a
// same-document URI, the transforms applied to it (the enveloped-signature
// transform and exclusive canonicalization, optionally with an inclusive
// prefix list), the digest method and the digest value.
#pragma once

#include <string>

#include "fundix/xml/node.h"
#include "public/fundix/common.h"

namespace Fundix::Xml::Security {

// "http://www.w3.org/2000/09/xmldsig#enveloped-signature"
extern const char envelopedSignatureUri[];

class SignatureReference : public virtual Object {
public:
   // The ds:Reference element.
   virtual ElementNode* GetElement() = 0;
   // The URI attribute; empty when absent.
   virtual const std::string& GetUri() = 0;
   // The node the URI designates under the signature's root; the document
   // owns it. MissingReferentException when there is none.
   virtual Node* GetReferent() = 0;
   virtual const std::string& GetDigestMethod() = 0;
   // Empty when there is no canonicalization transform.
   virtual const std::string& GetCanonicalizationTransform() = 0;
   virtual bool IsEnveloped() = 0;
   // Adds the enveloped-signature transform (first among the transforms);
   // nothing when it is there already.
   virtual void AddEnvelopedSignatureTransform() = 0;
   // Sets the canonicalization transform, replacing the algorithm of the one
   // there is.
   virtual void SetCanonicalizationTransform(const std::string& uri) = 0;
   // Recomputes the digest of the referent; true when ds:DigestValue holds
   // it. A value that is not base64 gives false.
   virtual bool VerifyDigest() = 0;
   // Recomputes the digest and writes it into ds:DigestValue.
   virtual void UpdateDigest() = 0;
};

}  // namespace Fundix::Xml::Security
