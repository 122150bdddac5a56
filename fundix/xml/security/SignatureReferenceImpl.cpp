/*
 * Builds or reads one ds:Reference and computes the digest of the content it names. Both
 * constructors end with the same state: the element, the text node of its digest value, and the
 * algorithms as strings. Verifying and updating both go through ComputeDigest, which resolves the
 * URI, canonicalizes the node found and hashes the text. The transform setters change the element
 * and the matching member together, because ComputeDigest reads only the members and never looks
 * at the transform elements again.
 */
#include "fundix/xml/security/SignatureReferenceImpl.h"

#include <algorithm>

#include "fundix/main/hexBase64.h"
#include "fundix/main/writer.h"
#include "fundix/xml/security/SignatureChecks.h"
#include "fundix/xml/security/XmlSecurityException.h"

namespace Fundix::Xml::Security {

const char envelopedSignatureUri[] = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";

namespace {

boost::shared_ptr<const NodeFilter> SkipFilter() {
   return boost::shared_ptr<const NodeFilter>(new SkipWsAndCommentsFilter());
}

// Gives null both for a null node and for a node that is no element, so a cursor at its end and a
// stray text node reach the Check functions alike and are reported as a missing element.
ElementNode* AsElement(Node* node) { return dynamic_cast<ElementNode*>(node); }

// Puts node first among parent's children.
void Prepend(Node* parent, Node* node) {
   if (Node* first = parent->GetFirstChild()) {
      parent->InsertBefore(node, first);
   } else {
      parent->AppendChild(node);
   }
}

}  // namespace

SignatureReferenceImpl::SignatureReferenceImpl(const boost::shared_ptr<SignatureContext>& context,
                                               Node* root, const std::string& uri,
                                               const std::string& digestMethod)
    : _context(context), _root(root), _uri(uri), _digestMethod(digestMethod) {
   const std::string& prefix = _context->GetPrefix();
   CreateElementNode(prefix, "Reference", _referenceElement);
   _referenceElement->SetAttribute("URI", _uri);
   Ref<ElementNode> method;
   CreateElementNode(prefix, "DigestMethod", method);
   method->SetAttribute("Algorithm", _digestMethod);
   _referenceElement->AppendChild(method.Get());
   Ref<ElementNode> value;
   CreateElementNode(prefix, "DigestValue", value);
   _referenceElement->AppendChild(value.Get());
   // The text node is linked even while it has no text, so that UpdateDigest has a node to write
   // into.
   CreateTextNode(_digestValueText);
   value->AppendChild(_digestValueText.Get());
}

SignatureReferenceImpl::SignatureReferenceImpl(const boost::shared_ptr<SignatureContext>& context,
                                               Node* root, ElementNode* referenceElement)
    : _context(context), _root(root), _referenceElement(referenceElement) {
   ParseReference();
}

void SignatureReferenceImpl::ParseReference() {
   ElementNode* reference = _referenceElement.Get();
   CheckDsElement(reference, "Reference");
   CheckAttributes(reference, {}, {"URI", "Id"});
   // The result is ignored because the attribute is optional: without it _uri stays empty.
   reference->GetAttribute("URI", _uri);
   FilteredNodeIterator cursor(reference, SkipFilter());
   cursor.ToFirstChild();
   ParseTransforms(cursor);
   ParseDigestMethod(cursor);
   ParseDigestValue(cursor);
   // Each step before this moves the cursor past the element it accepted, so a node still under it
   // is surplus, be it an element or text.
   if (cursor.node != nullptr) {
      throw SignatureSyntaxException("Unexpected child nodes under 'Reference'");
   }
}

void SignatureReferenceImpl::ParseTransforms(FilteredNodeIterator& cursor) {
   ElementNode* transforms = AsElement(cursor.node);
   // The cursor is left where it is, so ParseDigestMethod examines this same node next.
   if (!IsDsElement(transforms, "Transforms")) {
      return;
   }
   CheckNoAttributes(transforms);
   FilteredNodeIterator child(FilteredNodeIterator::childrenOf, cursor);
   // The body runs before the test for the end, so a ds:Transforms without children fails in
   // CheckDsElement instead of passing as an empty list.
   do {
      ElementNode* transform = AsElement(child.node);
      CheckDsElement(transform, "Transform");
      std::string algorithm;
      GetRequiredAttribute(transform, "Algorithm", algorithm);
      if (algorithm == envelopedSignatureUri) {
         _enveloped = true;
      } else if (algorithm == exclusiveC14nUri) {
         _canonicalizationTransform = algorithm;
         ParseInclusiveNamespaces(child);
      } else {
         throw SignatureSyntaxException("Unsupported transformation algorithm: " + algorithm);
      }
      child.Next();
   } while (child.node != nullptr);
   _transformsElement = transforms;
   cursor.Next();
}

void SignatureReferenceImpl::ParseInclusiveNamespaces(const FilteredNodeIterator& transform) {
   FilteredNodeIterator child(FilteredNodeIterator::childrenOf, transform);
   ElementNode* element = AsElement(child.node);
   // An absent list and foreign content are both accepted here; only an InclusiveNamespaces
   // element of the exclusive canonicalization namespace is read.
   if (!IsElement(element, "InclusiveNamespaces", exclusiveC14nUri)) {
      return;
   }
   if (!element->GetAttribute("PrefixList", _inclusivePrefixList)) {
      throw SignatureSyntaxException("Element '" + element->GetName() +
                                     "' must have at least one attribute: 'PrefixList'");
   }
}

void SignatureReferenceImpl::ParseDigestMethod(FilteredNodeIterator& cursor) {
   ElementNode* method = AsElement(cursor.node);
   CheckDsElement(method, "DigestMethod");
   CheckNoChildren(cursor);
   GetRequiredAttribute(method, "Algorithm", _digestMethod);
   cursor.Next();
}

void SignatureReferenceImpl::ParseDigestValue(FilteredNodeIterator& cursor) {
   ElementNode* value = AsElement(cursor.node);
   CheckDsElement(value, "DigestValue");
   CheckNoAttributes(value);
   // Keeps the text node itself, not a copy of its text, so that UpdateDigest later changes the
   // parsed document.
   GetTextContent(cursor, _digestValueText);
   cursor.Next();
}

Node* SignatureReferenceImpl::GetReferent() {
   Ref<ElementNode> referent;
   _context->CreateURIResolver()->Resolve(_root.Get(), _uri, referent);
   if (referent.IsNull()) {
      throw MissingReferentException("The URI could not be resolved: " + _uri);
   }
   // The document (or the root this reference holds) keeps it alive.
   return referent.Get();
}

// The order decides which error a caller sees: an unresolvable URI comes first, then an
// unsupported canonicalization, then an unsupported digest method. The referent goes into the
// caller's Ref at once, which holds it during canonicalization and hands it out afterwards.
void SignatureReferenceImpl::ComputeDigest(std::vector<unsigned char>& digest,
                                           Ref<Node>& referent) {
   referent = GetReferent();
   boost::shared_ptr<const NodeFilter> filter;
   if (_enveloped) {
      // ds:Reference sits in ds:SignedInfo in ds:Signature: the signature
      // leaves itself, with all its content, out of what it signs.
      Node* signedInfo = _referenceElement->GetParent();
      // Two parents up from the reference is the signature. A reference not linked yet has no
      // parent, and the filter then gets null.
      filter.reset(new ExcludeNodeFilter(signedInfo != nullptr ? signedInfo->GetParent() : nullptr));
   } else {
      filter.reset(new AcceptAllNodesFilter());
   }
   Ref<StringWriter> writer;
   CreateStringWriter(writer);
   boost::shared_ptr<const CanonicalizerInt> canonicalizer =
       _inclusivePrefixList.empty()
           ? _context->GetCanonicalizer(_canonicalizationTransform)
           : _context->GetCanonicalizer(_canonicalizationTransform, _inclusivePrefixList);
   canonicalizer->Canonicalize(FilteredNodeIterator(referent.Get(), filter), writer.Get());
   // This refers to the string inside the writer, so the writer has to live until Digest has read
   // it.
   const std::string& canonical = writer->GetString();
   _context->GetHashAlgorithm(_digestMethod)
       ->Digest(reinterpret_cast<const unsigned char*>(canonical.data()), canonical.size(), digest);
}

void SignatureReferenceImpl::UpdateDigest() {
   std::vector<unsigned char> digest;
   Ref<Node> referent;
   ComputeDigest(digest, referent);
   _digestValueText->SetText(Base64Encode(digest));
}

bool SignatureReferenceImpl::VerifyDigest() {
   Ref<Node> referent;
   return VerifyDigest(referent);
}

bool SignatureReferenceImpl::VerifyDigest(Ref<Node>& referent) {
   std::vector<unsigned char> digest;
   ComputeDigest(digest, referent);
   std::vector<uint8_t> stored;
   try {
      Base64Decode(_digestValueText->GetText(), stored);
   } catch (const Base64FormatException&) {
      return false;
   }
   // Sizes are compared first because std::equal reads as many bytes from digest as stored has.
   // For example, "AAAA" decodes to 3 bytes and is rejected against a 20-byte SHA-1 digest without
   // comparing any.
   return stored.size() == digest.size() &&
          std::equal(stored.begin(), stored.end(), digest.begin());
}

Ref<ElementNode> SignatureReferenceImpl::CreateTransformElement(const std::string& algorithm) {
   const std::string& prefix = _context->GetPrefix();
   if (_transformsElement.IsNull()) {
      Ref<ElementNode> transforms;
      CreateElementNode(prefix, "Transforms", transforms);
      // ds:Transforms has to precede ds:DigestMethod, the order in which ParseReference reads
      // them.
      Prepend(_referenceElement.Get(), transforms.Get());
      _transformsElement = transforms;
   }
   Ref<ElementNode> transform;
   CreateElementNode(prefix, "Transform", transform);
   transform->SetAttribute("Algorithm", algorithm);
   return transform;
}

void SignatureReferenceImpl::AddEnvelopedSignatureTransform() {
   if (_enveloped) {
      return;
   }
   Ref<ElementNode> transform = CreateTransformElement(envelopedSignatureUri);
   // Going first puts it ahead of a canonicalization added earlier: canonicalization, then
   // enveloped, still gives enveloped, canonicalization.
   Prepend(_transformsElement.Get(), transform.Get());
   _enveloped = true;
}

void SignatureReferenceImpl::SetCanonicalizationTransform(const std::string& uri) {
   // Finds the transform to change by its present algorithm, which passes over the enveloped one.
   // The element is altered in place, so its position and the nodes around it stay as they were.
   if (!_canonicalizationTransform.empty() && !_transformsElement.IsNull()) {
      FilteredNodeIterator child(_transformsElement.Get(), SkipFilter());
      for (child.ToFirstChild(); child.node != nullptr; child.Next()) {
         ElementNode* transform = AsElement(child.node);
         std::string algorithm;
         if (transform != nullptr && transform->GetAttribute("Algorithm", algorithm) &&
             algorithm == _canonicalizationTransform) {
            transform->SetAttribute("Algorithm", uri);
            _canonicalizationTransform = uri;
            return;
         }
      }
   }
   Ref<ElementNode> transform = CreateTransformElement(uri);
   _transformsElement->AppendChild(transform.Get());
   _canonicalizationTransform = uri;
}

}  // namespace Fundix::Xml::Security
