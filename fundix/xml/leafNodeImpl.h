// The node classes that hold text: text, CDATA sections, comments and
// processing instructions.
#pragma once

#include <string>

#include "fundix/xml/nodeImpl.h"

namespace Fundix::Xml {

// Deriving from NodeImpl as well as the interface matters: NodeImpl::FromNode reaches the links by
// a dynamic_cast from Node and asserts that it succeeds.
class TextNodeImpl : public TextNode, public NodeImpl {
public:
   TextNodeImpl() = default;
   TextNodeImpl(const char* data, int32_t length);

   int32_t GetNodeType() const override { return TEXT_NODE; }
   void WriteTo(Writer* out, int32_t indent) const override;
   void CheckChild(Node* node) const override;

   // Returns a reference to the member, not a copy: a later SetText or AppendText shows through
   // it, and it dies with the node.
   const std::string& GetText() const override { return _text; }
   void SetText(const std::string& text) override { _text = text; }
   // Adds exactly length bytes, so data needs no terminating zero; 0 adds nothing.
   void AppendText(const char* data, int32_t length) override;

private:
   std::string _text;
};

// Has no string of its own: the content is text nodes linked as children through NodeImpl, so
// CheckChild here admits TEXT_NODE and refuses the rest, nested CDATA included.
class CDataNodeImpl : public CDataNode, public NodeImpl {
public:
   int32_t GetNodeType() const override { return CDATA_SECTION_NODE; }
   void WriteTo(Writer* out, int32_t indent) const override;
   void CheckChild(Node* node) const override;
};

class CommentNodeImpl : public CommentNode, public NodeImpl {
public:
   CommentNodeImpl() = default;
   explicit CommentNodeImpl(const std::string& text) : _text(text) {}

   int32_t GetNodeType() const override { return COMMENT_NODE; }
   void WriteTo(Writer* out, int32_t indent) const override;
   void CheckChild(Node* node) const override;

   const std::string& GetText() const override { return _text; }
   void SetText(const std::string& text) override { _text = text; }

private:
   std::string _text;
};

// Target and data are kept as two separate strings, stored as given with no check of their
// content; the default constructor leaves both empty until they are set.
class ProcessingInstructionNodeImpl : public ProcessingInstructionNode, public NodeImpl {
public:
   ProcessingInstructionNodeImpl() = default;
   ProcessingInstructionNodeImpl(const std::string& target, const std::string& data)
       : _target(target), _data(data) {}

   int32_t GetNodeType() const override { return PROCESSING_INSTRUCTION_NODE; }
   void WriteTo(Writer* out, int32_t indent) const override;
   void CheckChild(Node* node) const override;

   const std::string& GetTarget() const override { return _target; }
   void SetTarget(const std::string& target) override { _target = target; }
   const std::string& GetData() const override { return _data; }
   void SetData(const std::string& data) override { _data = data; }

private:
   std::string _target;
   std::string _data;
};

}  // namespace Fundix::Xml
