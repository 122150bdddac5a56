// The in-memory form of an XML document: a document node with one root
// element, elements with a prefix, a local name and attributes, text, CDATA
// sections, comments and processing instructions. Nodes are reference
// counted; a parent owns its children. Trees take no lock: one thread uses a
// tree at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "fundix/main/writer.h"
#include "public/fundix/common.h"

namespace Fundix::Xml {

// A namespace URI and a local name, by which elements and attributes are
// looked up.
struct QName {
   QName() = default;
   QName(std::string uri, std::string local)
       : namespaceURI(std::move(uri)), localName(std::move(local)) {}

   std::string namespaceURI;
   std::string localName;

   friend bool operator==(const QName&, const QName&) = default;
};

class ElementNode;

class Node : public virtual Object {
public:
   // The values of GetNodeType.
   static constexpr int32_t DOCUMENT_NODE = 0;
   static constexpr int32_t TEXT_NODE = 1;
   static constexpr int32_t CDATA_SECTION_NODE = 2;
   static constexpr int32_t COMMENT_NODE = 3;
   static constexpr int32_t ELEMENT_NODE = 4;
   static constexpr int32_t PROCESSING_INSTRUCTION_NODE = 5;

   // Links; null where there is none. No reference is added for the caller.
   virtual Node* GetParent() const = 0;
   virtual Node* GetFirstChild() const = 0;
   virtual Node* GetLastChild() const = 0;
   virtual Node* GetNextSibling() const = 0;
   virtual Node* GetPreviousSibling() const = 0;

   // Each of these moves a node that already has a parent. A child this node
   // does not accept throws InvalidArgumentException and changes nothing.
   virtual void AppendChild(Node* node) = 0;
   virtual void InsertAfter(Node* node, Node* pos) = 0;
   virtual void InsertBefore(Node* node, Node* pos) = 0;
   // The node lives on, detached, while someone holds a reference to it.
   virtual void RemoveChild(Node* node) = 0;

   virtual int32_t GetNodeType() const = 0;

   // The node and its subtree as XML text, compact or indented by two
   // spaces per level.
   virtual void Write(Writer* out) const = 0;
   virtual void WriteIndented(Writer* out) const = 0;

   // The first child element, or following sibling element, with that local
   // name (compared byte by byte); null when there is none.
   virtual ElementNode* FindChildElement(const std::string& localName) const = 0;
   virtual ElementNode* FindNextElement(const std::string& localName) const = 0;
   // The same, matching a namespace URI and a local name.
   virtual ElementNode* FindChildElement(const QName& name) const = 0;
   virtual ElementNode* FindNextElement(const QName& name) const = 0;
};

class Document : public virtual Node {
public:
   virtual ElementNode* GetRoot() const = 0;
   // Replaces the root in its place among comments and processing
   // instructions; null only removes it.
   virtual void SetRoot(ElementNode* root) = 0;
   // Empty version: no XML declaration is written.
   virtual const std::string& GetVersion() const = 0;
   virtual void SetVersion(const std::string& version) = 0;
   virtual const std::string& GetEncoding() const = 0;
   virtual void SetEncoding(const std::string& encoding) = 0;
};

class ElementNode : public virtual Node {
public:
   virtual const std::string& GetPrefix() const = 0;
   virtual void SetPrefix(const std::string& prefix) = 0;
   // The local name.
   virtual const std::string& GetName() const = 0;
   virtual void SetName(const std::string& name) = 0;
   // "prefix:local", or the local name alone without a prefix.
   virtual std::string GetQualifiedName() const = 0;
   // The URI the prefix is declared with (empty when undeclared) and the
   // local name.
   virtual QName GetQName() const = 0;
   // The start tag's position as the parser saw it (line from 1, column
   // from 0); -1 for elements not made by the parser.
   virtual int32_t GetLine() const = 0;
   virtual int32_t GetColumn() const = 0;
   // By the attribute name as written.
   virtual bool GetAttribute(const std::string& name, std::string& value) const = 0;
   // By namespace URI and local name.
   virtual bool GetAttribute(const QName& name, std::string& value) const = 0;
   // Replaces the map's content with a copy of every attribute.
   virtual void GetAttributes(std::map<std::string, std::string>& attributes) const = 0;
   virtual void SetAttribute(const std::string& name, const std::string& value) = 0;
   virtual bool RemoveAttribute(const std::string& name) = 0;
   // Looks for "xmlns" (empty prefix) or "xmlns:<prefix>" on this element
   // and then on each ancestor element; uri is left alone when none has it.
   // No prefix is predefined, not even xml.
   virtual bool LookupNamespace(const std::string& prefix, std::string& uri) const = 0;

   bool GetNamespaceURI(std::string& uri) const { return LookupNamespace(GetPrefix(), uri); }
   void SetAttribute(const std::string& name, const char* value) {
      SetAttribute(name, std::string(value));
   }
};

class TextNode : public virtual Node {
public:
   virtual const std::string& GetText() const = 0;
   virtual void SetText(const std::string& text) = 0;
   virtual void AppendText(const char* data, int32_t length) = 0;
};

// Holds its text in text-node children.
class CDataNode : public virtual Node {};

class CommentNode : public virtual Node {
public:
   virtual const std::string& GetText() const = 0;
   virtual void SetText(const std::string& text) = 0;
};

class ProcessingInstructionNode : public virtual Node {
public:
   virtual const std::string& GetTarget() const = 0;
   virtual void SetTarget(const std::string& target) = 0;
   virtual const std::string& GetData() const = 0;
   virtual void SetData(const std::string& data) = 0;
};

// Each stores a new, detached node in out.
void CreateDocument(Ref<Document>& out);
// Pass an empty prefix for an unprefixed element.
void CreateElementNode(const std::string& prefix, const std::string& localName,
                       Ref<ElementNode>& out);
void CreateTextNode(Ref<TextNode>& out);
void CreateCDataNode(Ref<CDataNode>& out);
void CreateCommentNode(Ref<CommentNode>& out);
void CreateProcessingInstructionNode(Ref<ProcessingInstructionNode>& out);

}  // namespace Fundix::Xml
