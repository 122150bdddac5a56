// Walking helpers for readers of SOAP-encoded XML and simple XML files. No
// reference is added to returned nodes.
#pragma once

#include <string>

#include "fundix/xml/node.h"

namespace Fundix::Xml {

// True when the element carries "xsi:nil" or else "xsi:null" with the value
// "true" or "1", exactly. Only the prefix xsi counts; its namespace is not
// looked at.
bool IsNilElement(ElementNode* element);

// The node itself or its first following sibling that is an element and not
// nil; null when there is none.
ElementNode* SkipToElement(Node* node);
ElementNode* GetFirstChildElement(Node* node);
ElementNode* GetNextSiblingElement(Node* node);

// Reads a value by a slash-separated path whose first segment names the
// element itself ("*" for any name). A further segment "@name" yields that
// attribute; otherwise the segments lead through child elements by local
// name ("*" for the first child element) to an element whose first child is
// text. Empty segments are dropped. value changes only when the result is
// true; a path without any segment yields false.
bool GetPathValue(ElementNode* element, const std::string& path, std::string& value);
// The same from the document's root; throws InvalidArgumentException
// without a root.
bool GetPathValue(Document* document, const std::string& path, std::string& value);

// Does nothing; the SOAP client calls it on the buffer of a string it has
// just copied.
void NoOpStringHook(const char* buffer);

}  // namespace Fundix::Xml
