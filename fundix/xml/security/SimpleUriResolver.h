// A resolver of the same URI forms as UniqueURIResolver that takes the first
// element in document order with the identifier and does not look for
// duplicates. Nothing in the signature layer uses it.
#pragma once

#include <string>

#include "fundix/xml/node.h"
#include "public/fundix/common.h"

namespace Fundix::Xml::Security {

class SimpleUriResolver {
public:
   // The caller passes an empty out for a "#" URI.
   void Resolve(Node* root, const std::string& uri, Ref<ElementNode>& out) const;
};

}  // namespace Fundix::Xml::Security
