/*
 * Builds, reads, signs and verifies a ds:Signature element. An object comes either from
 * CreateSignature, which makes a new element tree, or from ParseSignature, which checks an
 * existing one and keeps pointers into it. In both cases the fields and the tree describe the same
 * signature: each entry of _references has its element in SignedInfo, and _signatureValueText is
 * the node that holds the value. Sign updates the digests and then signs the canonical SignedInfo;
 * Verify checks the references and then the value over that same text. One context supplies the
 * prefix and the algorithms to all parts.
 */
#include "fundix/xml/security/SignatureImpl.h"

#include <iterator>
#include <vector>

#include "fundix/crypto/cryptoException.h"
#include "fundix/main/assert.h"
#include "fundix/main/hexBase64.h"
#include "fundix/main/narrow.h"
#include "fundix/main/writer.h"
#include "fundix/xml/security/SignatureChecks.h"
#include "fundix/xml/security/SignatureReferenceImpl.h"
#include "fundix/xml/security/XmlSecurityException.h"
#include "lib/misc/base64.h"

namespace Fundix::Xml::Security {

namespace {

// Gives null for null and for a node of another kind. CheckDsElement reports both as the expected
// element not being found, so the readers need no test of their own.
ElementNode* AsElement(Node* node) { return dynamic_cast<ElementNode*>(node); }

// A new P:<localName>, appended to parent when there is one.
Ref<ElementNode> NewElement(const SignatureContext& context, const char* localName,
                            ElementNode* parent) {
   // The prefix is read from the context now, so it must be set before the first element is made.
   // Without a parent, the returned reference is what holds the new element.
   Ref<ElementNode> element;
   CreateElementNode(context.GetPrefix(), localName, element);
   if (parent != nullptr) {
      parent->AppendChild(element.Get());
   }
   return element;
}

}  // namespace

void CreateSignature(ElementNode* root, const std::string& canonicalizationMethod,
                     const std::string& signatureMethod, const std::string& prefix,
                     Ref<Signature>& out) {
   boost::shared_ptr<SignatureContext> context(new SignatureContext());
   // Has to come before the SignatureImpl is built, whose constructor already creates elements
   // with this prefix.
   context->SetPrefix(prefix);
   out = new SignatureImpl(context, root, canonicalizationMethod, signatureMethod);
}

void ParseSignature(ElementNode* root, ElementNode* signatureElement, Ref<Signature>& out) {
   // A refusal is thrown out of the constructor, before out is touched, so out changes only when
   // the whole element has been accepted.
   Ref<Signature> signature = new SignatureImpl(root, signatureElement);
   out = signature;
}

// Builds the frame in the order in which ParseSignatureElement reads it: SignedInfo with its two
// methods, then SignatureValue. The frame is not placed under root here. The method URIs are
// stored unchecked; an unsupported one is refused only when the context is asked for the
// algorithm.
SignatureImpl::SignatureImpl(const boost::shared_ptr<SignatureContext>& context, ElementNode* root,
                             const std::string& canonicalizationMethod,
                             const std::string& signatureMethod)
    : _context(context),
      _root(root),
      _canonicalizationMethod(canonicalizationMethod),
      _signatureMethod(signatureMethod) {
   const std::string& prefix = _context->GetPrefix();
   _signatureElement = NewElement(*_context, "Signature", nullptr);
   // An empty prefix declares the default namespace through xmlns, while the prefix "ds" gives
   // xmlns:ds. The declaration stands on ds:Signature alone and reaches the elements below it.
   _signatureElement->SetAttribute(prefix.empty() ? std::string("xmlns") : "xmlns:" + prefix,
                                   xmlDsigNamespace);
   _signedInfoElement = NewElement(*_context, "SignedInfo", _signatureElement.Get());
   NewElement(*_context, "CanonicalizationMethod", _signedInfoElement.Get())
       ->SetAttribute("Algorithm", _canonicalizationMethod);
   NewElement(*_context, "SignatureMethod", _signedInfoElement.Get())
       ->SetAttribute("Algorithm", _signatureMethod);
   Ref<ElementNode> value = NewElement(*_context, "SignatureValue", _signatureElement.Get());
   // The node starts out empty. Sign later writes the Base64 text into this same node, and until
   // then VerifySignatureValue answers false because the text is empty.
   CreateTextNode(_signatureValueText);
   value->AppendChild(_signatureValueText.Get());
}

SignatureImpl::SignatureImpl(ElementNode* root, ElementNode* signatureElement)
    : _root(root), _signatureElement(signatureElement) {
   ParseSignatureElement();
}

// One cursor over the children passes from reader to reader, and each leaves it behind what it has
// taken. That fixes the order SignedInfo, SignatureValue, optional KeyInfo. Whatever is still
// under the cursor at the end, such as a second KeyInfo, is refused.
void SignatureImpl::ParseSignatureElement() {
   ElementNode* signature = _signatureElement.Get();
   CheckDsElement(signature, "Signature");
   CheckAttributes(signature, {}, {"Id"});
   // Elements made later for this signature take the prefix it was read with.
   _context.reset(new SignatureContext());
   // Must precede the readers, which hand this context on to the references and the key
   // information.
   _context->SetPrefix(signature->GetPrefix());
   FilteredNodeIterator cursor(signature,
                               boost::shared_ptr<const NodeFilter>(new SkipWsAndCommentsFilter()));
   cursor.ToFirstChild();
   ParseSignedInfo(cursor);
   ParseSignatureValue(cursor);
   ParseKeyInfo(cursor);
   if (cursor.node != nullptr) {
      throw SignatureSyntaxException("Unexpected child nodes under '" + signature->GetName() + "'");
   }
}

void SignatureImpl::ParseSignedInfo(FilteredNodeIterator& cursor) {
   ElementNode* signedInfo = AsElement(cursor.node);
   CheckDsElement(signedInfo, "SignedInfo");
   CheckAttributes(signedInfo, {}, {"Id"});
   _signedInfoElement = signedInfo;
   // A second iterator walks the children, so cursor stays on SignedInfo until the last line steps
   // past it.
   FilteredNodeIterator child(FilteredNodeIterator::childrenOf, cursor);

   ElementNode* method = AsElement(child.node);
   CheckDsElement(method, "CanonicalizationMethod");
   // A method element with parameters inside is refused. The URI alone then says how to
   // canonicalize, which is why CanonicalSignedInfo can ask for the canonicalizer without a prefix
   // list.
   CheckNoChildren(child);
   GetRequiredAttribute(method, "Algorithm", _canonicalizationMethod);
   child.Next();

   method = AsElement(child.node);
   CheckDsElement(method, "SignatureMethod");
   CheckNoChildren(child);
   GetRequiredAttribute(method, "Algorithm", _signatureMethod);
   child.Next();

   // One reference at least; whatever is not a ds:Reference fails its check.
   do {
      _references.push_back(new SignatureReferenceImpl(_context, _root.Get(), AsElement(child.node)));
      child.Next();
   } while (child.node != nullptr);
   cursor.Next();
}

void SignatureImpl::ParseSignatureValue(FilteredNodeIterator& cursor) {
   ElementNode* value = AsElement(cursor.node);
   CheckDsElement(value, "SignatureValue");
   CheckAttributes(value, {}, {"Id"});
   // Keeps the document's own text node, so a later Sign on a parsed signature changes the value
   // in place.
   GetTextContent(cursor, _signatureValueText);
   cursor.Next();
}

void SignatureImpl::ParseKeyInfo(FilteredNodeIterator& cursor) {
   ElementNode* keyInfo = AsElement(cursor.node);
   // Returning without a step leaves a foreign element under the cursor, and ParseSignatureElement
   // then refuses it. A null node, where the children have ended, also returns here and is fine.
   if (!IsDsElement(keyInfo, "KeyInfo")) {
      return;  // optional
   }
   // Certificates first; whatever that reader refuses is kept uninterpreted.
   try {
      // Only a SignatureSyntaxException leads to the fallback; any other exception ends the parse.
      _keyInfo = new X509KeyInfo(_context, keyInfo);
   } catch (const SignatureSyntaxException&) {
      _keyInfo = new KeyInfoExtended(_context, keyInfo);
   }
   cursor.Next();
}

void SignatureImpl::GetReferences(std::list<Ref<SignatureReference>>& references) {
   // The caller gets a list of its own, but its entries point to the same reference objects.
   references = _references;
}

// The reference goes both into the list, which Sign and CheckReferences walk, and into SignedInfo,
// which the signature value covers. Both must hold the same references. A value signed earlier no
// longer fits afterwards, so Sign has to run again. The unnamed number is ignored.
void SignatureImpl::AddReference(const std::string& uri, const std::string& digestMethod, int32_t,
                                 Ref<SignatureReference>& out) {
   Ref<SignatureReference> reference =
       new SignatureReferenceImpl(_context, _root.Get(), uri, digestMethod);
   _references.push_back(reference);
   _signedInfoElement->AppendChild(reference->GetElement());
   out = reference;
}

void SignatureImpl::SetX509KeyInfo(const std::list<Ref<Crypto::Certificate>>& certificates) {
   if (!_keyInfo.IsNull()) {
      // The held element is ds:KeyInfo itself, or the content element inside
      // it when the key information was set as extended content.
      Ref<ElementNode> held;
      _keyInfo->GetElement(held);
      Node* keyInfoElement = held.Get();
      // After SetExtendedKeyInfo the held element is the content, whose parent is ds:KeyInfo, so
      // one step up is needed. After a previous call of this method it is ds:KeyInfo itself, whose
      // parent is ds:Signature, and no step is taken.
      if (keyInfoElement != nullptr && keyInfoElement->GetParent() != _signatureElement.Get()) {
         keyInfoElement = keyInfoElement->GetParent();
      }
      // Removes only a direct child of this signature; an element that has meanwhile been moved
      // elsewhere stays where it is.
      if (keyInfoElement != nullptr && keyInfoElement->GetParent() == _signatureElement.Get()) {
         _signatureElement->RemoveChild(keyInfoElement);
      }
      _keyInfo = nullptr;
   }
   Ref<X509KeyInfo> keyInfo = new X509KeyInfo(_context, certificates);
   _keyInfo = keyInfo;
   Ref<ElementNode> element;
   keyInfo->GetElement(element);
   // Appending puts ds:KeyInfo last, which SetExtendedKeyInfo counts on when it takes the last
   // child.
   _signatureElement->AppendChild(element.Get());
}

void SignatureImpl::SetExtendedKeyInfo(ElementNode* content) {
   FUNDIX_ASSERT(content != __null);
   Ref<ElementNode> keyInfoElement;
   if (!_keyInfo.IsNull()) {
      // ds:KeyInfo stands last in ds:Signature; its content goes.
      keyInfoElement = Narrow<ElementNode>(_signatureElement->GetLastChild());
   }
   if (!keyInfoElement.IsNull()) {
      if (Node* first = keyInfoElement->GetFirstChild()) {
         keyInfoElement->RemoveChild(first);
      }
   } else {
      // There is no key information yet, so an empty ds:KeyInfo is made behind SignatureValue, the
      // place where ParseKeyInfo looks for it.
      keyInfoElement = NewElement(*_context, "KeyInfo", _signatureElement.Get());
   }
   keyInfoElement->AppendChild(content);
   // The object is given the content here but ds:KeyInfo itself when parsed; SetX509KeyInfo copes
   // with both.
   _keyInfo = new KeyInfoExtended(_context, content);
}

// Signing and verifying both take their bytes from here. The filter accepts every node, unlike the
// one used for parsing: white space between the elements of SignedInfo is part of the signed text,
// and without it an indented signature would not verify.
std::string SignatureImpl::CanonicalSignedInfo() {
   boost::shared_ptr<const CanonicalizerInt> canonicalizer =
       _context->GetCanonicalizer(_canonicalizationMethod);
   Ref<StringWriter> writer;
   CreateStringWriter(writer);
   canonicalizer->Canonicalize(
       FilteredNodeIterator(_signedInfoElement.Get(),
                            boost::shared_ptr<const NodeFilter>(new AcceptAllNodesFilter())),
       writer.Get());
   return writer->GetString();
}

void SignatureImpl::Sign(Crypto::PrivateKey* key) {
   Ref<Crypto::PrivateKey> signingKey(key);
   // The references lie inside SignedInfo, so their digests must be current before its canonical
   // text is taken; otherwise the value would cover outdated ones.
   for (const Ref<SignatureReference>& reference : _references) {
      reference->UpdateDigest();
   }
   const std::string canonical = CanonicalSignedInfo();
   std::vector<unsigned char> value;
   try {
      _context->GetSignAlgorithm(_signatureMethod, signingKey)
          ->Sign(reinterpret_cast<const unsigned char*>(canonical.data()), canonical.size(), value);
   } catch (const Crypto::CryptoException& e) {
      throw SignatureGenerationException(e.what());
   }
   // Reached only when signing succeeded. After an exception the earlier value stays in the node,
   // although UpdateDigest has already run.
   _signatureValueText->SetText(Base64Encode(value));
}

// The references come first: if one fails or a required URI stays uncovered, the selector is not
// asked for keys at all.
bool SignatureImpl::Verify(KeySelector* selector, const std::set<std::string>& requiredUris) {
   FUNDIX_ASSERT(selector != __null);
   return CheckReferences(requiredUris) && VerifySignatureValue(selector);
}

// True only when every digest matches and each required URI was found inside at least one
// referent. With "#body" required and references to "#ts" and "#body", the first leaves the URI in
// uncovered and the second erases it, unless the body already lies inside the first.
bool SignatureImpl::CheckReferences(const std::set<std::string>& requiredUris) {
   std::set<std::string> uncovered = requiredUris;
   boost::shared_ptr<const URIResolver> resolver = _context->CreateURIResolver();
   for (const Ref<SignatureReference>& reference : _references) {
      // Every reference is one of ours; the referent comes with the digest.
      Ref<Node> referent;
      const bool digestMatches =
          static_cast<SignatureReferenceImpl*>(reference.Get())->VerifyDigest(referent);
      if (!uncovered.empty()) {
         // A required URI counts only where it lies inside signed content.
         for (auto uri = uncovered.begin(); uri != uncovered.end();) {
            Ref<ElementNode> found;
            // Searches from the referent, not from the document root. Two elements with the same
            // identifier inside it make the resolver throw, and Verify then ends with that
            // exception instead of false.
            resolver->Resolve(referent.Get(), *uri, found);
            uri = found.IsNull() ? std::next(uri) : uncovered.erase(uri);
         }
      }
      if (!digestMatches) {
         return false;
      }
   }
   return uncovered.empty();
}

bool SignatureImpl::VerifySignatureValue(KeySelector* selector) {
   std::list<Ref<Crypto::PublicKey>> keys;
   // Without a ds:KeyInfo the selector is called with null key information and has to find keys
   // some other way. No key at all is an exception, not a false.
   selector->SelectKeys(_keyInfo.Get(), keys);
   if (keys.empty()) {
      throw SignatureVerificationException("No verification key available.");
   }
   const std::string& text = _signatureValueText->GetText();
   if (text.empty()) {
      return false;
   }
   // White space inside the value is skipped; decoding stops at "=".
   std::vector<unsigned char> value(text.size());
   size_t length = 0;
   if (!Base64_Decode(text.c_str(), value.data(), value.size(), &length)) {
      return false;
   }
   // The buffer was given one byte for each character, more than Base64 needs: eight characters
   // decode to at most six bytes. Without the cut, the zeros left at the end would be checked as
   // part of the signature.
   value.resize(length);
   const std::string canonical = CanonicalSignedInfo();
   try {
      // One matching key is enough. A CryptoException from any key ends the loop, so the keys
      // after it are not tried.
      for (const Ref<Crypto::PublicKey>& key : keys) {
         if (_context->GetVerifyAlgorithm(_signatureMethod, key)
                 ->Verify(reinterpret_cast<const unsigned char*>(canonical.data()),
                          canonical.size(), value)) {
            return true;
         }
      }
   } catch (const Crypto::CryptoException& e) {
      throw SignatureVerificationException(e.what());
   }
   return false;
}

}  // namespace Fundix::Xml::Security
