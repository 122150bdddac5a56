/*
 * Declares the document node, which keeps a direct pointer to its root element beside the child
 * list, so GetRoot needs no search. The child hooks maintain that pointer, while version and
 * encoding are plain strings stored as given.
 */
#pragma once

#include <string>

#include "fundix/xml/nodeImpl.h"

namespace Fundix::Xml {

// Takes comments and processing instructions besides its one root element.
class DocumentImpl : public Document, public NodeImpl {
public:
   DocumentImpl() = default;

   int32_t GetNodeType() const override { return DOCUMENT_NODE; }
   void WriteTo(Writer* out, int32_t indent) const override;
   void CheckChild(Node* node) const override;
   void OnChildAdded(NodeImpl* node) override;
   void OnChildRemoved(NodeImpl* node) override;

   ElementNode* GetRoot() const override { return _root.Get(); }
   void SetRoot(ElementNode* root) override;
   const std::string& GetVersion() const override { return _version; }
   void SetVersion(const std::string& version) override { _version = version; }
   const std::string& GetEncoding() const override { return _encoding; }
   void SetEncoding(const std::string& encoding) override { _encoding = encoding; }

private:
   // Null while the document has no element child. Assign it only in the child hooks, since
   // OnChildAdded asserts that it is null.
   Ref<ElementNode> _root;
   std::string _version;
   std::string _encoding;
};

}  // namespace Fundix::Xml
