/*
 * Turns the algorithm URIs named in a signature into objects that canonicalize, digest, sign and
 * verify. The constructor fills three tables, and the lookups only read them, which is what lets
 * threads share a finished context without a lock. Digest and signature rows hold the numeric id
 * from which the algorithm object is built. The plain canonicalizer is one stored object;
 * everything else is made anew for each call. A URI without a row ends in an exception that
 * carries the URI.
 */
#include "fundix/xml/security/SignatureContext.h"

#include "fundix/xml/security/HashAlgorithmImpl.h"
#include "fundix/xml/security/SignAlgorithmImpl.h"
#include "fundix/xml/security/VerifyAlgorithmImpl.h"
#include "fundix/xml/security/XmlSecurityException.h"

namespace Fundix::Xml::Security {

const char exclusiveC14nUri[] = "http://www.w3.org/2001/10/xml-exc-c14n#";

SignatureContext::SignatureContext() {
   _canonicalizers[exclusiveC14nUri] =
       boost::shared_ptr<const CanonicalizerInt>(new C14NCanonicalizerExclusive());
   // SHA-384 is listed under three URIs, all leading to id 3. The signature table below uses the
   // same ids, so rsa-sha384 also gives 3.
   _digestAlgorithms = {
       {"http://www.w3.org/2000/09/xmldsig#sha1", 0},
       {"http://www.w3.org/2001/04/xmlenc#sha256", 2},
       {"http://www.w3.org/2001/04/xmlenc#sha384", 3},
       {"http://www.w3.org/2001/04/xmlenc#sha512", 4},
       {"http://www.w3.org/2001/04/xmldsig-more#sha384", 3},
       {"http://www.w3.org/2000/09/xmldsig#sha384", 3},
   };
   _signatureAlgorithms = {
       {"http://www.w3.org/2000/09/xmldsig#rsa-sha1", 0},
       {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", 2},
       {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha384", 3},
       {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha512", 4},
   };
}

boost::shared_ptr<const CanonicalizerInt> SignatureContext::GetCanonicalizer(
    const std::string& uri) const {
   auto it = _canonicalizers.find(uri);
   if (it == _canonicalizers.end()) {
      throw UnsupportedCanonicalizationException(
          "The following canonicalization method is unsupported: " + uri);
   }
   return it->second;
}

boost::shared_ptr<const CanonicalizerInt> SignatureContext::GetCanonicalizer(
    const std::string& uri, const std::string& prefixList) const {
   // An empty list is refused rather than taken as the plain method; a caller without prefixes has
   // to use the other overload.
   if (uri != exclusiveC14nUri || prefixList.empty()) {
      throw UnsupportedCanonicalizationException(
          "The following canonicalization method is unsupported: " + uri +
          " with parameter: " + prefixList);
   }
   return boost::shared_ptr<const CanonicalizerInt>(
       new C14NCanonicalizerExclusive(SplitPrefixList(prefixList)));
}

boost::shared_ptr<const HashAlgorithm> SignatureContext::GetHashAlgorithm(
    const std::string& uri) const {
   auto it = _digestAlgorithms.find(uri);
   if (it == _digestAlgorithms.end()) {
      throw UnsupportedHashAlgorithmException("The following hash algorithm is unsupported: " +
                                              uri);
   }
   return boost::shared_ptr<const HashAlgorithm>(new HashAlgorithmImpl(it->second));
}

// Signing and verifying share this lookup, so both accept the same URIs and refuse the others with
// the same message. It runs before the algorithm object is built.
int32_t SignatureContext::SignatureDigestId(const std::string& uri) const {
   auto it = _signatureAlgorithms.find(uri);
   if (it == _signatureAlgorithms.end()) {
      throw UnsupportedSignAlgorithmException("The signature algorithm is not supported: " + uri);
   }
   return it->second;
}

boost::shared_ptr<const SignAlgorithm> SignatureContext::GetSignAlgorithm(
    const std::string& uri, const Ref<Crypto::PrivateKey>& key) const {
   return boost::shared_ptr<const SignAlgorithm>(
       new SignAlgorithmImpl(SignatureDigestId(uri), key.Get()));
}

boost::shared_ptr<const VerifyAlgorithm> SignatureContext::GetVerifyAlgorithm(
    const std::string& uri, const Ref<Crypto::PublicKey>& key) const {
   return boost::shared_ptr<const VerifyAlgorithm>(
       new VerifyAlgorithmImpl(SignatureDigestId(uri), key.Get()));
}

boost::shared_ptr<const URIResolver> SignatureContext::CreateURIResolver() const {
   return boost::shared_ptr<const URIResolver>(new UniqueURIResolver());
}

std::list<std::string> SplitPrefixList(const std::string& prefixList) {
   static const char separators[] = " \t\n\v\f\r";
   std::list<std::string> prefixes;
   size_t start = prefixList.find_first_not_of(separators);
   while (start != std::string::npos) {
      // For " a\tb" the first round has start 1 and end 2 and gives "a". The second has start 3
      // and end npos and gives "b", because substr cuts an overlong count back to the end of the
      // text.
      size_t end = prefixList.find_first_of(separators, start);
      prefixes.push_back(prefixList.substr(start, end - start));
      // Skips the whole run of separators. When only separators are left, start becomes npos and
      // the loop ends without an empty entry.
      start = end == std::string::npos ? end : prefixList.find_first_not_of(separators, end);
   }
   return prefixes;
}

}  // namespace Fundix::Xml::Security
