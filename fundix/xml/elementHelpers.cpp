/*
 * Steps from element to element in a node tree and reads single values by path. The stepping
 * functions share SkipToElement, which passes over nil elements, while GetPathValue walks the
 * children itself and does enter nil ones.
 */
#include "fundix/xml/elementHelpers.h"

#include <vector>

#include "fundix/main/exception.h"
#include "fundix/main/stringUtil.h"
#include "fundix/xml/elementNodeImpl.h"
#include "fundix/xml/leafNodeImpl.h"

namespace Fundix::Xml {

namespace {

bool HasNilValue(ElementNode* element, const char* name) {
   std::string value;
   return element->GetAttribute(name, value) && (value == "true" || value == "1");
}

}  // namespace

bool IsNilElement(ElementNode* element) {
   // An "xsi:nil" of "false" does not settle the matter; "xsi:null" is still asked.
   return HasNilValue(element, "xsi:nil") || HasNilValue(element, "xsi:null");
}

ElementNode* SkipToElement(Node* node) {
   for (Node* n = node; n != nullptr; n = n->GetNextSibling()) {
      if (n->GetNodeType() == Node::ELEMENT_NODE) {
         // There is no direct cast between the interfaces: the way leads through NodeImpl down to
         // ElementNodeImpl, and relies on the node type just tested.
         ElementNode* element = static_cast<ElementNodeImpl*>(NodeImpl::FromNode(n));
         if (!IsNilElement(element)) {
            return element;
         }
      }
   }
   return nullptr;
}

ElementNode* GetFirstChildElement(Node* node) {
   return node == nullptr ? nullptr : SkipToElement(node->GetFirstChild());
}

ElementNode* GetNextSiblingElement(Node* node) {
   return node == nullptr ? nullptr : SkipToElement(node->GetNextSibling());
}

bool GetPathValue(ElementNode* element, const std::string& path, std::string& value) {
   std::vector<std::string> segments;
   Tokenize(path, "/", segments);
   if (segments.empty() || element == nullptr) {
      return false;
   }
   if (segments[0] != "*" && segments[0] != element->GetName()) {
      return false;
   }
   ElementNode* current = element;
   for (size_t i = 1; i < segments.size(); ++i) {
      const std::string& segment = segments[i];
      // Reading the first character is fine because Tokenize yields no empty segments.
      if (segment[0] == '@') {
         std::string attribute;
         // A found attribute ends the walk, and segments after it are ignored:
         // "cfg/log/@level/rest" gives the level. A missing one falls through to the search for a
         // child with that literal name.
         if (current->GetAttribute(segment.substr(1), attribute)) {
            value = attribute;
            return true;
         }
      }
      ElementNode* next = nullptr;
      for (Node* child = current->GetFirstChild(); child != nullptr;
           child = child->GetNextSibling()) {
         if (child->GetNodeType() != Node::ELEMENT_NODE) {
            continue;
         }
         ElementNode* candidate = static_cast<ElementNodeImpl*>(NodeImpl::FromNode(child));
         if (segment == "*" || segment == candidate->GetName()) {
            // Only the first match is followed. If the rest of the path fails below it, a later
            // sibling of the same name is not tried.
            next = candidate;
            break;
         }
      }
      if (next == nullptr) {
         return false;
      }
      current = next;
   }
   // Text behind a comment is not found, and a CDATA section has a node type of its own, so it
   // does not count either.
   Node* first = current->GetFirstChild();
   if (first == nullptr || first->GetNodeType() != Node::TEXT_NODE) {
      return false;
   }
   value = static_cast<TextNodeImpl*>(NodeImpl::FromNode(first))->GetText();
   return true;
}

bool GetPathValue(Document* document, const std::string& path, std::string& value) {
   // Unlike the element in the other overload, the document must not be null.
   ElementNode* root = document->GetRoot();
   if (root == nullptr) {
      throw InvalidArgumentException("Document has no root.");
   }
   return GetPathValue(root, path, value);
}

void NoOpStringHook(const char*) {}

}  // namespace Fundix::Xml
