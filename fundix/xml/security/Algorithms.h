// The digest, signing and verifying algorithms of the signature layer, each
// bound to a digest id:
//    0 SHA-1, 1 SHA-224, 2 SHA-256, 3 SHA-384, 4 SHA-512.
// Signatures are RSASSA-PKCS1-v1_5 over RSA keys held as PKCS#1 DER. The
// work runs on OpenSSL's EVP interface through the run-time loader, which
// must have loaded OpenSSL before the first call.
//
// The objects are immutable and keep no OpenSSL state between calls (each
// call decodes its key and uses a digest context of its own), so one object
// serves any number of threads. They are held through boost::shared_ptr to
// the const interface, made over the implementation class.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <vector>

struct evp_md_st;
struct evp_pkey_st;

namespace Fundix::Xml::Security {

class HashAlgorithm {
public:
   // out is replaced by the digest of the data.
   virtual void Digest(const unsigned char* data, size_t length,
                       std::vector<unsigned char>& out) const = 0;

protected:
   ~HashAlgorithm() = default;
};

class SignAlgorithm {
public:
   // out is replaced by the signature value of the data.
   virtual void Sign(const unsigned char* data, size_t length,
                     std::vector<unsigned char>& out) const = 0;

protected:
   ~SignAlgorithm() = default;
};

class VerifyAlgorithm {
public:
   // True when signature is valid for the data and the key; a signature
   // that does not match is no failure.
   virtual bool Verify(const unsigned char* data, size_t length,
                       const std::vector<unsigned char>& signature) const = 0;

protected:
   ~VerifyAlgorithm() = default;
};

// OpenSSL's digest for an id; InvalidArgumentException "Invalid argument :
// Invalid algorithm id: <id>" for any other id.
const evp_md_st* GetDigestByAlgorithmId(int32_t digestId);

// A decoded OpenSSL key, freed with EVP_PKEY_free by its last holder.
using EvpKeyHandle = boost::shared_ptr<evp_pkey_st>;

}  // namespace Fundix::Xml::Security
