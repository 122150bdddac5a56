// Reads arbitrary bytes as a signed document from outside: parses them with
// the limits for untrusted input, reads the first ds:Signature and verifies
// it with a fixed public key, requiring the body and the timestamp to be
// signed. Every outcome must be true, false or one of the exceptions the
// signature layer reports for bad input; anything else ends the run.
//   build-fuzz/fuzz/xmlSignature_fuzz -max_total_time=300 <corpus> testing/xml/signature
// The documents of testing/xml/signature are signed with the private half of
// the key below, so their mutations reach every step up to the signature
// value.
#include <cstddef>
#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "fundix/crypto/cryptoException.h"
#include "fundix/main/exception.h"
#include "fundix/main/hexBase64.h"
#include "fundix/main/noDestructor.h"
#include "fundix/xml/security/Signature.h"
#include "fundix/xml/security/SignatureChecks.h"
#include "fundix/xml/security/URIResolver.h"
#include "fundix/xml/security/XmlSecurityException.h"
#include "fundix/xml/xmlParser.h"
#include "lib/ssl/ssl.h"

using namespace Fundix;
using namespace Fundix::Xml;
using namespace Fundix::Xml::Security;

namespace {

// A 2048-bit RSA public key (PKCS#1 RSAPublicKey, base64): test data only.
const char kPublicKey[] =
    "MIIBCgKCAQEAy94ecypPVchp89MIuAL3GqujliXlwdBwpX+jH5PRxxqLl3bi9R6y6LXknQIYlyM52AbwEfOwU6RBIobEYG"
    "xMTm9qvA4oMGT4Oj63mCf5Cl+8SWwTBp2eA8wWeXVcOF3OMmRtHqTBnIb2muq7hajLloWQXbR4iywbXcrhC5DPkuFoBh7"
    "mJai3PI1ltcUKG4Tf0GQAbDfJkcg5eKKdMqUGIxnxzOw0mgnQVtlCQ2Bg5ApENVSv0UE0AXsqwW0j16JRHx+xRYz4NdX1"
    "1GbrBnByt1kE2LMXJAqgVfv5JiQnNm8+pWGuJQ4bpdXbKB0vBt0xqv+0WQDl1qAz33OjEryrIQIDAQAB";

class FixedKey : public KeySelector, public ObjectImpl {
public:
   FixedKey() {
      std::vector<uint8_t> der;
      Base64Decode(kPublicKey, der);
      Crypto::CreatePublicKey(der.data(), static_cast<int32_t>(der.size()), _key);
   }
   void SelectKeys(KeyInfo*, std::list<Ref<Crypto::PublicKey>>& keys) override {
      keys.push_back(_key);
   }

private:
   Ref<Crypto::PublicKey> _key;
};

struct State {
   State() {
      SSLLoadSharedLibraries(nullptr, nullptr, 0);
      Ref<XMLHandler> handler;
      CreateXMLDocHandler(handler);
      CreateXMLParser(handler.Get(), parser);
      selector = new FixedKey();
   }
   Ref<XMLParser> parser;
   Ref<FixedKey> selector;
   const std::set<std::string> required{"#body", "#wssu-timestamp"};
};

// The first ds:Signature element in document order, without recursion.
ElementNode* FirstSignature(ElementNode* root) {
   for (ElementNode* e = root; e != nullptr; e = NextElementInSubtree(root, e)) {
      if (IsDsElement(e, "Signature")) return e;
   }
   return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   static NoDestructor<State> state;
   Ref<Document> doc;
   try {
      state->parser->Parse(std::string(reinterpret_cast<const char*>(data), size), true, doc);
   } catch (const XMLParseException&) {
      return 0;
   }
   ElementNode* root = doc->GetRoot();
   ElementNode* signatureElement = root == nullptr ? nullptr : FirstSignature(root);
   if (signatureElement == nullptr) {
      return 0;
   }
   try {
      Ref<Signature> signature;
      ParseSignature(root, signatureElement, signature);
      signature->Verify(state->selector.Get(), state->required);
   } catch (const XmlSecurityException&) {
   } catch (const Base64FormatException&) {
      // A certificate text that is no base64.
   }
   return 0;
}
