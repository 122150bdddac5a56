/*
 * Holds an element's name as prefix and local name, and its attributes in a map that is created
 * with the first one. Attributes are keyed by their written names, and namespace declarations are
 * ordinary entries among them. A prefix is therefore resolved at each call by walking up the
 * ancestors in LookupNamespace, so moving an element or changing an xmlns attribute can change its
 * QName.
 */
#include "fundix/xml/elementNodeImpl.h"

#include "fundix/main/exception.h"

namespace Fundix::Xml {

ElementNodeImpl::ElementNodeImpl(SharedString prefix, SharedString localName, int32_t line,
                                 int32_t column)
    : _prefix(std::move(prefix)), _localName(std::move(localName)), _line(line), _column(column) {}

ElementNodeImpl::ElementNodeImpl(std::string_view qualifiedName, int32_t line, int32_t column)
    : _line(line), _column(column) {
   std::string_view prefix;
   std::string_view localName;
   SplitQualifiedName(qualifiedName, prefix, localName);
   _prefix = SharedString(prefix);
   _localName = SharedString(localName);
}

// Splits at the first colon: "a:b:c" gives "a" and "b:c". Both results are views into
// qualifiedName and must not outlive its characters.
void ElementNodeImpl::SplitQualifiedName(std::string_view qualifiedName, std::string_view& prefix,
                                         std::string_view& localName) {
   size_t colon = qualifiedName.find(':');
   if (colon == std::string_view::npos) {
      prefix = std::string_view();
      localName = qualifiedName;
   } else {
      prefix = qualifiedName.substr(0, colon);
      localName = qualifiedName.substr(colon + 1);
   }
}

void ElementNodeImpl::CheckChild(Node* node) const {
   int32_t type = node->GetNodeType();
   if (type == DOCUMENT_NODE || type == PROCESSING_INSTRUCTION_NODE) {
      throw InvalidArgumentException("Elements cannot have document or PI children.");
   }
}

std::string ElementNodeImpl::GetQualifiedName() const {
   // Without this case an unprefixed name would come out with a colon in front.
   if (_prefix.Str().empty()) {
      return _localName.Str();
   }
   std::string name;
   name.reserve(_prefix.Str().size() + 1 + _localName.Str().size());
   return name.append(_prefix.Str()).append(1, ':').append(_localName.Str());
}

QName ElementNodeImpl::GetQName() const {
   QName name;
   // The result can be ignored: for an undeclared prefix nothing is written and the URI stays
   // empty.
   LookupNamespace(_prefix.Str(), name.namespaceURI);
   name.localName = _localName.Str();
   return name;
}

// The pointer leads into the attribute map, so do not keep it across a change of the attributes.
const std::string* ElementNodeImpl::FindAttribute(std::string_view name) const {
   if (!_attributes) {
      return nullptr;
   }
   auto it = _attributes->find(name);
   return it == _attributes->end() ? nullptr : &it->second;
}

bool ElementNodeImpl::GetAttribute(const std::string& name, std::string& value) const {
   const std::string* found = FindAttribute(name);
   if (found == nullptr) {
      return false;
   }
   value = *found;
   return true;
}

// Matches by namespace, not by prefix: where xmlns:p is "u", the attribute p:id answers to the
// local name "id" in "u". Several attributes may share a local name, so the search goes on until
// the namespace fits as well.
bool ElementNodeImpl::GetAttribute(const QName& name, std::string& value) const {
   if (!_attributes) {
      return false;
   }
   for (const auto& [key, attributeValue] : *_attributes) {
      std::string_view attributeName = key.View();
      size_t colon = attributeName.find(':');
      std::string_view local =
          colon == std::string_view::npos ? attributeName : attributeName.substr(colon + 1);
      if (local != name.localName) {
         continue;
      }
      std::string uri;
      // An attribute without a prefix is in no namespace; the default xmlns does not apply to it,
      // so its URI stays empty.
      if (colon != std::string_view::npos) {
         LookupNamespace(std::string(attributeName.substr(0, colon)), uri);
      }
      if (uri == name.namespaceURI) {
         value = attributeValue;
         return true;
      }
   }
   return false;
}

void ElementNodeImpl::GetAttributes(std::map<std::string, std::string>& attributes) const {
   // Done before the early return, so that old entries do not survive when the element has no
   // attributes.
   attributes.clear();
   if (!_attributes) {
      return;
   }
   for (const auto& [name, value] : *_attributes) {
      // The end hint makes each insertion cheap when the names arrive in order; a wrong hint would
      // cost only time.
      attributes.emplace_hint(attributes.end(), name.Str(), value);
   }
}

void ElementNodeImpl::SetAttribute(const std::string& name, const std::string& value) {
   if (!_attributes) {
      _attributes = std::make_unique<AttributeMap>();
   }
   // Looked up by view, so a SharedString is built only for a name that is new.
   auto it = _attributes->find(std::string_view(name));
   if (it != _attributes->end()) {
      it->second = value;
   } else {
      _attributes->emplace(SharedString(name), value);
   }
}

void ElementNodeImpl::SetAttribute(SharedString name, std::string_view value) {
   if (!_attributes) {
      _attributes = std::make_unique<AttributeMap>();
   }
   auto it = _attributes->find(name);
   if (it != _attributes->end()) {
      it->second.assign(value);
   } else {
      // The name is moved only here, after the lookup that still needed it.
      _attributes->emplace(std::move(name), value);
   }
}

bool ElementNodeImpl::RemoveAttribute(const std::string& name) {
   if (!_attributes) {
      return false;
   }
   auto it = _attributes->find(name);
   if (it == _attributes->end()) {
      return false;
   }
   // The map stays even when this was its last entry, so no attributes can mean either a null or
   // an empty map.
   _attributes->erase(it);
   return true;
}

// The nearest declaration wins, starting with the element's own attributes; prefix "p" looks for
// "xmlns:p", an empty one for "xmlns". A declaration with an empty value also ends the search and
// returns true, which hides an outer default. On false, uri is left as it was.
bool ElementNodeImpl::LookupNamespace(const std::string& prefix, std::string& uri) const {
   std::string declaration = prefix.empty() ? std::string("xmlns") : "xmlns:" + prefix;
   // Stops at the first ancestor that is not an element, such as the document, which also makes
   // the cast below valid.
   for (const NodeImpl* n = this; n != nullptr && n->GetNodeType() == ELEMENT_NODE;
        n = n->GetParentImpl()) {
      const std::string* found = static_cast<const ElementNodeImpl*>(n)->FindAttribute(declaration);
      if (found != nullptr) {
         uri = *found;
         return true;
      }
   }
   return false;
}

void CreateElementNode(const std::string& prefix, const std::string& localName,
                       Ref<ElementNode>& out) {
   // The name comes in two parts and is not split again, so a colon in localName stays there.
   out = new ElementNodeImpl(SharedString(prefix), SharedString(localName), -1, -1);
}

}  // namespace Fundix::Xml
