// The WriteTo operation of every node class.
#include "fundix/xml/xmlSerializer.h"

#include <vector>

#include "fundix/main/exception.h"
#include "fundix/xml/documentImpl.h"
#include "fundix/xml/elementNodeImpl.h"
#include "fundix/xml/leafNodeImpl.h"
#include "lib/string/hexDigits.h"

namespace Fundix::Xml {

namespace {

// Empty text is dropped here, so callers may pass an empty run or value without checking first.
void Put(Writer* out, std::string_view text) {
   if (!text.empty()) {
      out->Write(text.data(), static_cast<int32_t>(text.size()));
   }
}

// The replacement of a byte, or an empty view when it goes out unchanged.
std::string_view EscapeOf(unsigned char c, char (&hex)[4]) {
   // An empty result means "unchanged", so the caller must then write the byte itself.
   switch (c) {
      case '<':
         return "&lt;";
      case '>':
         return "&gt;";
      case '&':
         return "&amp;";
      case '\'':
         return "&apos;";
      case '"':
         return "&quot;";
      // These three must leave before the test for values below 32, which would otherwise turn
      // them into hex.
      case '\t':
      case '\n':
      case '\r':
         return {};
      default:
         break;
   }
   // The parameter is unsigned, so UTF-8 bytes from 0x80 up are not taken for control bytes. Byte
   // 0x0b gives digits 0 and b, hence "%0b". The view points into the caller's array and holds
   // only until the next call with it.
   if (c < 32) {
      hex[0] = '%';
      hex[1] = kHexDigitsLower[c >> 4];
      hex[2] = kHexDigitsLower[c & 15];
      return std::string_view(hex, 3);
   }
   return {};
}

void AppendEscaped(std::string& out, std::string_view text) {
   char hex[4];
   for (char c : text) {
      std::string_view replacement = EscapeOf(static_cast<unsigned char>(c), hex);
      if (replacement.empty()) {
         out += c;
      } else {
         out += replacement;
      }
   }
}

// Opening and closing tags both take their name from here, so they match: prefix "p" and name "e"
// give "p:e".
void AppendTag(std::string& out, const ElementNodeImpl* element) {
   if (!element->GetPrefix().empty()) {
      out += element->GetPrefix();
      out += ':';
   }
   out += element->GetName();
}

bool IsElement(const NodeImpl* node) { return node->GetNodeType() == Node::ELEMENT_NODE; }

// Writes a subtree of elements with an explicit stack, so that a deeply
// nested tree needs no deep recursion. Other nodes write themselves.
class ElementWriter {
public:
   explicit ElementWriter(Writer* out) : _out(out) {}

   // Each pass handles one child of the innermost open element, or closes that element when no
   // child is left. A childless top pushes no frame, so the loop ends at once.
   void Run(const ElementNodeImpl* top, int32_t level) {
      Open(top, level);
      while (!_stack.empty()) {
         Frame& frame = _stack.back();
         const NodeImpl* child = frame.next;
         if (child == nullptr) {
            Close(frame);
            _stack.pop_back();
            continue;
         }
         // The position is advanced and the level copied before Open, whose push may reallocate
         // the stack and leave the reference dangling.
         frame.next = child->GetNextSiblingImpl();
         int32_t childLevel = frame.childLevel;
         if (frame.breakLines) {
            Put(_out, "\n");
         }
         if (IsElement(child)) {
            Open(static_cast<const ElementNodeImpl*>(child), childLevel);  // may move frame
         } else {
            child->WriteTo(_out, childLevel);
         }
      }
   }

private:
   // Exists only for an element that has children and whose end tag is still due. The next pointer
   // is the child to write next, null once all are written.
   struct Frame {
      const ElementNodeImpl* element;
      const NodeImpl* next;
      int32_t level;
      int32_t childLevel;
      bool breakLines;
   };

   // Writes the start tag in one piece and pushes a frame only if there are children to follow.
   void Open(const ElementNodeImpl* element, int32_t level) {
      int32_t childLevel = WriteIndent(_out, level);
      _scratch.clear();
      _scratch += '<';
      AppendTag(_scratch, element);
      if (const ElementNodeImpl::AttributeMap* attributes = element->GetAttributeMap()) {
         for (const auto& [name, value] : *attributes) {
            _scratch += ' ';
            _scratch += name.Str();
            _scratch += "=\"";
            AppendEscaped(_scratch, value);
            _scratch += '"';
         }
      }
      const NodeImpl* first = element->GetFirstChildImpl();
      // The tag closes itself, and without a frame Close never runs for this element.
      if (first == nullptr) {
         _scratch += "/>";
         Put(_out, _scratch);
         return;
      }
      _scratch += '>';
      Put(_out, _scratch);
      // The first child alone decides for the whole element. A break before leading text would
      // become part of that text, so such an element gets none. A negative level turns breaks off.
      int32_t firstType = first->GetNodeType();
      bool breakLines =
          level >= 0 && (firstType == Node::ELEMENT_NODE || firstType == Node::COMMENT_NODE);
      _stack.push_back(Frame{element, first, level, childLevel, breakLines});
   }

   // Indents by the element's own level, not its children's, to line up the end tag with the start
   // tag.
   void Close(const Frame& frame) {
      if (frame.breakLines) {
         Put(_out, "\n");
         WriteIndent(_out, frame.level);
      }
      _scratch.assign("</");
      AppendTag(_scratch, frame.element);
      _scratch += '>';
      Put(_out, _scratch);
   }

   Writer* _out;
   std::vector<Frame> _stack;
   std::string _scratch;
};

}  // namespace

// Level 40 needs 80 spaces, written as 64 and then 16, and returns 41. The count is 64-bit because
// doubling a large level could overflow 32 bits.
int32_t WriteIndent(Writer* out, int32_t level) {
   if (level < 0) {
      return -1;
   }
   static const std::string spaces(64, ' ');
   int64_t remaining = 2 * static_cast<int64_t>(level);
   while (remaining > 0) {
      int64_t n = remaining < 64 ? remaining : 64;
      out->Write(spaces.data(), static_cast<int32_t>(n));
      remaining -= n;
   }
   return level + 1;
}

void EscapeText(Writer* out, std::string_view text) {
   // Unchanged runs go out in one piece.
   char hex[4];
   // Start of the bytes not yet written. For "a<b" the match at 1 sends "a" and "&lt;", moves this
   // to 2, and the final call sends "b".
   size_t runStart = 0;
   for (size_t i = 0; i < text.size(); ++i) {
      std::string_view replacement = EscapeOf(static_cast<unsigned char>(text[i]), hex);
      if (!replacement.empty()) {
         Put(out, text.substr(runStart, i - runStart));
         Put(out, replacement);
         runStart = i + 1;
      }
   }
   Put(out, text.substr(runStart));
}

void DocumentImpl::WriteTo(Writer* out, int32_t indent) const {
   // Checked before the first write, so a failing call leaves the output untouched.
   if (!_root) {
      throw InvalidStateException("No root - no doc.");
   }
   // The encoding appears only beside a version. The line feed belongs to the declaration and is
   // written in compact output too.
   if (!_version.empty()) {
      std::string declaration = "<?xml version=\"" + _version + "\"";
      if (!_encoding.empty()) {
         declaration += " encoding=\"" + _encoding + "\"";
      }
      declaration += "?>\n";
      Put(out, declaration);
   }
   // Children keep the document's own level and get no separator between them.
   for (const NodeImpl* child = GetFirstChildImpl(); child != nullptr;
        child = child->GetNextSiblingImpl()) {
      child->WriteTo(out, indent);
   }
}

void ElementNodeImpl::WriteTo(Writer* out, int32_t indent) const {
   ElementWriter(out).Run(this, indent);
}

// The level is ignored, since added spaces would become part of the content.
void TextNodeImpl::WriteTo(Writer* out, int32_t) const { EscapeText(out, _text); }

// Text children go out raw, because a parser would read an entity inside the section literally.
// Children of other types are skipped.
void CDataNodeImpl::WriteTo(Writer* out, int32_t) const {
   Put(out, "<![CDATA[");
   for (const NodeImpl* child = GetFirstChildImpl(); child != nullptr;
        child = child->GetNextSiblingImpl()) {
      if (child->GetNodeType() == TEXT_NODE) {
         Put(out, static_cast<const TextNodeImpl*>(child)->GetText());
      }
   }
   Put(out, "]]>");
}

// The trailing line feed is written even in compact output. The 8 extra bytes are the two
// delimiters and that line feed.
void CommentNodeImpl::WriteTo(Writer* out, int32_t indent) const {
   WriteIndent(out, indent);
   std::string text;
   text.reserve(_text.size() + 8);
   text.append("<!--").append(_text).append("-->\n");
   Put(out, text);
}

// The space stays even when the data is empty, giving "<?t ?>" for target "t".
void ProcessingInstructionNodeImpl::WriteTo(Writer* out, int32_t) const {
   std::string text;
   text.reserve(_target.size() + _data.size() + 5);
   text.append("<?").append(_target).append(1, ' ').append(_data).append("?>");
   Put(out, text);
}

}  // namespace Fundix::Xml
