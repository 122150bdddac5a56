/*
 * Finds the element that a same-document URI designates. ResolveSameDocument settles the cases
 * that need no search and returns null for them; otherwise it hands back the root, and the caller
 * walks from there with NextElementInSubtree, testing elements by HasIdAttribute. No state is kept
 * between calls.
 */
#include "fundix/xml/security/URIResolver.h"

#include <map>
#include <string_view>

#include "fundix/main/narrow.h"
#include "fundix/xml/elementHelpers.h"
#include "fundix/xml/security/XmlSecurityException.h"

namespace Fundix::Xml::Security {

const char* const idAttributeNames[3] = {"id", "Id", "ID"};

namespace {

bool IsIdAttributeName(std::string_view name) {
   size_t colon = name.find(':');
   // Without a colon the whole name is compared; "wsu:Id" gives "Id", while "a:b:id" gives "b:id"
   // and does not match.
   std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
   for (const char* idName : idAttributeNames) {
      if (local == idName) {
         return true;
      }
   }
   return false;
}

}  // namespace

bool HasIdAttribute(ElementNode* element, const std::string& identifier) {
   std::map<std::string, std::string> attributes;
   element->GetAttributes(attributes);
   for (const auto& [name, value] : attributes) {
      if (value == identifier && IsIdAttributeName(name)) {
         return true;
      }
   }
   return false;
}

ElementNode* NextElementInSubtree(ElementNode* top, ElementNode* current) {
   if (ElementNode* child = GetFirstChildElement(current)) {
      return child;
   }
   // Up until an ancestor below top has a following sibling element.
   for (ElementNode* node = current; node != top;) {
      // The loop compares node with top before it looks for a sibling, so the walk does not leave
      // the subtree for an element beside top.
      if (ElementNode* sibling = GetNextSiblingElement(node)) {
         return sibling;
      }
      node = Narrow<ElementNode>(node->GetParent());
   }
   return nullptr;
}

ElementNode* ResolveSameDocument(Node* root, const std::string& uri, Ref<ElementNode>& out) {
   if (root == nullptr || root->GetNodeType() != Node::ELEMENT_NODE) {
      out = nullptr;
      return nullptr;
   }
   ElementNode* top = Narrow<ElementNode>(root);
   if (uri.empty()) {
      out = top;
      return nullptr;
   }
   if (uri[0] != '#') {
      out = nullptr;
      return nullptr;
   }
   return top;
}

void UniqueURIResolver::Resolve(Node* root, const std::string& uri, Ref<ElementNode>& out) const {
   ElementNode* top = ResolveSameDocument(root, uri, out);
   if (top == nullptr) {
      return;
   }
   // ResolveSameDocument leaves out alone for a "#" URI, but the search needs it empty: a non-null
   // value below means that a first match was found.
   out = nullptr;
   const std::string identifier = uri.substr(1);
   // The whole subtree, so that a second carrier of the identifier is always
   // reported.
   for (ElementNode* e = top; e != nullptr; e = NextElementInSubtree(top, e)) {
      if (HasIdAttribute(e, identifier)) {
         if (out) {
            throw DuplicateURIException("Duplicate URI found: " + identifier);
         }
         out = e;
      }
   }
}

}  // namespace Fundix::Xml::Security
