// The per-signature registry: the algorithm objects for the URIs a signature
// names, and the namespace prefix of its elements. It knows exclusive
// canonicalization without comments, the SHA-1/256/384/512 digests and RSA
// signatures with them; every other URI is refused with an exception of its
// own kind. URIs are matched exactly, byte by byte.
//
// The creator builds the context, sets the prefix once and shares it
// (boost::shared_ptr); from then on only the const operations are called, by
// any number of threads.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "fundix/crypto/keys.h"
#include "fundix/xml/security/Algorithms.h"
#include "fundix/xml/security/Canonicalizer.h"
#include "fundix/xml/security/URIResolver.h"

namespace Fundix::Xml::Security {

// "http://www.w3.org/2001/10/xml-exc-c14n#"
extern const char exclusiveC14nUri[];

class SignatureContext {
public:
   SignatureContext();

   void SetPrefix(const std::string& prefix) { _prefix = prefix; }
   const std::string& GetPrefix() const { return _prefix; }

   // The one shared canonicalizer of the method; UnsupportedCanonicalizationException
   // "The following canonicalization method is unsupported: <uri>".
   boost::shared_ptr<const CanonicalizerInt> GetCanonicalizer(const std::string& uri) const;
   // A new exclusive canonicalizer over the white-space separated prefixes;
   // refused ("... unsupported: <uri> with parameter: <prefixList>") for any
   // other method and for an empty list.
   boost::shared_ptr<const CanonicalizerInt> GetCanonicalizer(const std::string& uri,
                                                              const std::string& prefixList) const;
   // A new object on every call. UnsupportedHashAlgorithmException "The
   // following hash algorithm is unsupported: <uri>".
   boost::shared_ptr<const HashAlgorithm> GetHashAlgorithm(const std::string& uri) const;
   // New objects on every call; the key must not be null.
   // UnsupportedSignAlgorithmException "The signature algorithm is not
   // supported: <uri>" for both.
   boost::shared_ptr<const SignAlgorithm> GetSignAlgorithm(
       const std::string& uri, const Ref<Crypto::PrivateKey>& key) const;
   boost::shared_ptr<const VerifyAlgorithm> GetVerifyAlgorithm(
       const std::string& uri, const Ref<Crypto::PublicKey>& key) const;
   // A new UniqueURIResolver.
   boost::shared_ptr<const URIResolver> CreateURIResolver() const;

private:
   int32_t SignatureDigestId(const std::string& uri) const;

   std::string _prefix;
   std::map<std::string, boost::shared_ptr<const CanonicalizerInt>> _canonicalizers;
   std::map<std::string, int32_t> _digestAlgorithms;
   std::map<std::string, int32_t> _signatureAlgorithms;
};

// A prefix list split at blanks, tabs, line feeds, vertical tabs, form feeds
// and carriage returns; runs of them give no empty prefixes.
std::list<std::string> SplitPrefixList(const std::string& prefixList);

}  // namespace Fundix::Xml::Security
