// The exceptions of the XML-signature layer. Every failure of the layer is
// one of these (or passes through from the crypto or node layers), thrown by
// value and never logged here; XmlSecurityException catches them all.
#pragma once

#include <string>

#include "fundix/main/exception.h"

namespace Fundix::Xml::Security {

class XmlSecurityException : public Exception {
public:
   explicit XmlSecurityException(const std::string& message) : Exception(message) {}
   FUNDIX_EXCEPTION_COPY_OPERATIONS(XmlSecurityException)
};

// A signature element without the required structure; the message is the
// text of the failing check.
FUNDIX_DECLARE_TEXT_EXCEPTION(SignatureSyntaxException, XmlSecurityException);
// No verification key, or the crypto layer failed while verifying.
FUNDIX_DECLARE_TEXT_EXCEPTION(SignatureVerificationException, XmlSecurityException);
// The crypto layer failed while signing.
FUNDIX_DECLARE_TEXT_EXCEPTION(SignatureGenerationException, XmlSecurityException);
// "The URI could not be resolved: <uri>".
FUNDIX_DECLARE_TEXT_EXCEPTION(MissingReferentException, XmlSecurityException);
// An identifier that more than one element carries: "Duplicate URI found: <id>".
FUNDIX_DECLARE_TEXT_EXCEPTION(DuplicateURIException, XmlSecurityException);
// Algorithm URIs the registry refuses.
FUNDIX_DECLARE_TEXT_EXCEPTION(UnsupportedCanonicalizationException, XmlSecurityException);
FUNDIX_DECLARE_TEXT_EXCEPTION(UnsupportedHashAlgorithmException, XmlSecurityException);
FUNDIX_DECLARE_TEXT_EXCEPTION(UnsupportedSignAlgorithmException, XmlSecurityException);

}  // namespace Fundix::Xml::Security
