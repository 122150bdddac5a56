/*
 * Holds the structural tests for reading signature XML. The Is functions answer with a bool, so a
 * caller can pass over what does not match, while the Check and Get functions throw
 * SignatureSyntaxException. Functions that take an iterator look at the children it yields, so its
 * filter decides what counts as a child; SkipWsAndCommentsFilter makes indentation and comments
 * invisible to them.
 */
#include "fundix/xml/security/SignatureChecks.h"

#include <map>
#include <string_view>

#include "fundix/main/narrow.h"
#include "fundix/xml/security/XmlSecurityException.h"

namespace Fundix::Xml::Security {

const char xmlDsigNamespace[] = "http://www.w3.org/2000/09/xmldsig#";

namespace {

// The iterator must stand on an element, as the node is narrowed to ElementNode.
const std::string& LocalNameOf(const FilteredNodeIterator& it) {
   return Narrow<ElementNode>(it.node)->GetName();
}

bool IsXmlSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

}  // namespace

// Text is kept whole as soon as one character is not blank, so " x " stays with its spaces, while
// "\n  " and empty text are dropped. The node must not be null.
bool SkipWsAndCommentsFilter::Accept(Node* node) const {
   switch (node->GetNodeType()) {
      case Node::COMMENT_NODE:
         return false;
      case Node::TEXT_NODE: {
         const std::string& text = Narrow<TextNode>(node)->GetText();
         for (char c : text) {
            if (!IsXmlSpace(c)) {
               return true;
            }
         }
         return false;
      }
      default:
         return true;
   }
}

// Null is simply no match, so the result of a dynamic_cast can be passed in directly. An element
// without a namespace does not match either.
bool IsElement(ElementNode* element, const char* localName, const char* namespaceURI) {
   if (element == nullptr || element->GetName() != localName) {
      return false;
   }
   std::string uri;
   return element->GetNamespaceURI(uri) && uri == namespaceURI;
}

bool IsDsElement(ElementNode* element, const char* localName) {
   return IsElement(element, localName, xmlDsigNamespace);
}

// The name is tested before the namespace, so a wrong or null element is reported as not found,
// and the namespace message appears only for the right name.
void CheckElement(ElementNode* element, const char* localName, const char* namespaceURI) {
   if (element == nullptr || element->GetName() != localName) {
      throw SignatureSyntaxException(std::string("Expected element '") + localName +
                                     "' not found.");
   }
   std::string uri;
   if (!element->GetNamespaceURI(uri) || uri != namespaceURI) {
      // The missing quote after the name is the message as readers know it.
      throw SignatureSyntaxException("Element '" + element->GetName() +
                                     " has unexpected namespace: '" + uri + "'");
   }
}

void CheckDsElement(ElementNode* element, const char* localName) {
   CheckElement(element, localName, xmlDsigNamespace);
}

void CheckNoChildren(const FilteredNodeIterator& element) {
   FilteredNodeIterator child(FilteredNodeIterator::childrenOf, element);
   if (child.node != nullptr) {
      throw SignatureSyntaxException("Element '" + LocalNameOf(element) +
                                     "' may not have children");
   }
}

void GetTextContent(const FilteredNodeIterator& element, Ref<TextNode>& out) {
   FilteredNodeIterator child(FilteredNodeIterator::childrenOf, element);
   Node* first = child.node;
   // The first child is remembered beforehand because Next moves the iterator. Under the
   // blank-skipping filter "MIIC<!-- c -->AAAA" still shows two text nodes and is refused, as is a
   // single blank, which shows none.
   if (first != nullptr && first->GetNodeType() == Node::TEXT_NODE &&
       child.Next().node == nullptr) {
      out = Narrow<TextNode>(first);
      return;
   }
   throw SignatureSyntaxException(
       "Element '" + LocalNameOf(element) +
       "' must only have textual content (but has extra children or is empty).");
}

// Works on a copy of the attributes and strikes out the expected names; what remains may only be
// namespace declarations. With required {"Algorithm"}, an element with Algorithm and xmlns:ds
// passes, and one that also has Id throws.
void CheckAttributes(ElementNode* element, const std::vector<std::string>& required,
                     const std::vector<std::string>& allowed) {
   std::map<std::string, std::string> rest;
   element->GetAttributes(rest);
   for (const std::string& name : required) {
      auto it = rest.find(name);
      if (it == rest.end()) {
         throw SignatureSyntaxException("Node '" + element->GetName() +
                                        " is missing required attribute '" + name + "'");
      }
      rest.erase(it);
   }
   for (const std::string& name : allowed) {
      // Erasing an absent name does nothing, which is what makes these attributes optional.
      rest.erase(name);
   }
   for (const auto& [name, value] : rest) {
      std::string_view n(name);
      if (n != "xmlns" && !n.starts_with("xmlns:")) {
         throw SignatureSyntaxException("Unexpected attributes on element '" + element->GetName() +
                                        "'");
      }
   }
}

void GetRequiredAttribute(ElementNode* element, const std::string& name, std::string& value) {
   // Throws unless the attribute is there, so the lookup after it needs no check of its own.
   CheckAttributes(element, {name}, {});
   element->GetAttribute(name, value);
}

void CheckNoAttributes(ElementNode* element) { CheckAttributes(element, {}, {}); }

}  // namespace Fundix::Xml::Security
