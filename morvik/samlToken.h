// A SAML 2.0 token as a single-sign-on client hands it to callers that want
// their SOAP requests to carry WS-Security. The SOAP client needs two things
// of it: whether the token is a holder-of-key token (the request must then
// be signed with the caller's key), and the token's SAML Assertion element,
// which goes unchanged into the request's security header and whose "ID"
// attribute the signature refers to. Where the token came from and what
// else it holds is the single-sign-on library's business.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace Morvik {

class SamlToken {
public:
   // The confirmation kind of a holder-of-key token; every other kind needs
   // no key.
   static constexpr int32_t HOLDER_OF_KEY = 1;

   // assertionXml: a SAML Assertion element carrying an "ID" attribute.
   SamlToken(int32_t confirmationKind, std::string assertionXml)
      : _confirmationKind(confirmationKind), _assertionXml(std::move(assertionXml)) {}

   int32_t GetConfirmationKind() const { return _confirmationKind; }
   // The Assertion element, as it goes into the security header.
   const std::string& GetXmlText() const { return _assertionXml; }

private:
   const int32_t _confirmationKind;
   const std::string _assertionXml;
};

}  // namespace Morvik
