/*
 * Leaf nodes refuse children here through CheckChild, which NodeImpl's AppendChild and inserts
 * call before they change any link, so a throw leaves both trees as they were. The Create
 * functions hand out empty nodes with no parent.
 */
#include "fundix/xml/leafNodeImpl.h"

#include "fundix/main/exception.h"

namespace Fundix::Xml {

TextNodeImpl::TextNodeImpl(const char* data, int32_t length)
    : _text(data, static_cast<size_t>(length >= 0 ? length : 0)) {
   // The initializer runs before this assertion, so it clamps the length itself: -1 cast straight
   // to size_t would ask for an enormous string.
   FUNDIX_ASSERT(length >= 0);
}

void TextNodeImpl::AppendText(const char* data, int32_t length) {
   FUNDIX_ASSERT(length >= 0);
   _text.append(data, static_cast<size_t>(length));
}

void TextNodeImpl::CheckChild(Node*) const {
   throw InvalidArgumentException("Cannot add child to text node.");
}

void CDataNodeImpl::CheckChild(Node* node) const {
   if (node->GetNodeType() != TEXT_NODE) {
      throw InvalidArgumentException("Cannot add non-text child to CData node.");
   }
}

void CommentNodeImpl::CheckChild(Node*) const {
   throw InvalidArgumentException("Cannot add child to Comment node.");
}

void ProcessingInstructionNodeImpl::CheckChild(Node*) const {
   throw InvalidArgumentException("Cannot add child to PI node.");
}

void CreateTextNode(Ref<TextNode>& out) { out = new TextNodeImpl(); }

void CreateCDataNode(Ref<CDataNode>& out) { out = new CDataNodeImpl(); }

void CreateCommentNode(Ref<CommentNode>& out) { out = new CommentNodeImpl(); }

void CreateProcessingInstructionNode(Ref<ProcessingInstructionNode>& out) {
   out = new ProcessingInstructionNodeImpl();
}

}  // namespace Fundix::Xml
