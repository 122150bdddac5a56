// The structure checks with which the readers of signature elements accept
// or refuse an element, and the filter under which they walk children. Every
// refusal is a SignatureSyntaxException whose message names the element or
// attribute at fault. Names are local names; namespaces compare as exact
// strings.
#pragma once

#include <string>
#include <vector>

#include "fundix/xml/node.h"
#include "fundix/xml/security/FilteredNodeIterator.h"
#include "fundix/xml/security/NodeFilter.h"

namespace Fundix::Xml::Security {

// "http://www.w3.org/2000/09/xmldsig#"
extern const char xmlDsigNamespace[];

// Refuses comments and text made only of tab, line feed, carriage return and
// blank (or empty); accepts everything else. Indentation and comments
// between signature elements then do not count.
class SkipWsAndCommentsFilter final : public NodeFilter {
public:
   bool Accept(Node* node) const override;
};

// element (may be null) has that local name, its prefix is declared and the
// declared URI equals namespaceURI.
bool IsElement(ElementNode* element, const char* localName, const char* namespaceURI);
bool IsDsElement(ElementNode* element, const char* localName);

// Throw unless IsElement would hold.
void CheckElement(ElementNode* element, const char* localName, const char* namespaceURI);
void CheckDsElement(ElementNode* element, const char* localName);

// The following take an element (the readers check it first).
// Throws when the element has a child the iterator's filter accepts.
void CheckNoChildren(const FilteredNodeIterator& element);
// The element's only accepted child, which must be text.
void GetTextContent(const FilteredNodeIterator& element, Ref<TextNode>& out);
// Every required name present, every other attribute allowed or a namespace
// declaration; names are qualified names as written.
void CheckAttributes(ElementNode* element, const std::vector<std::string>& required,
                     const std::vector<std::string>& allowed);
// The attribute is the only one besides namespace declarations.
void GetRequiredAttribute(ElementNode* element, const std::string& name, std::string& value);
void CheckNoAttributes(ElementNode* element);

}  // namespace Fundix::Xml::Security
