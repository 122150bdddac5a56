/*
 * Builds a document tree from parser events and, for untrusted input, enforces the limits as it
 * goes. StartDocument sets up the arena and counters, node events create nodes in that arena and
 * hang them under the top of _stack, and EndDocument lets the arena go. _stack and _document are
 * raw pointers into a tree that the caller's reference keeps alive. A broken limit logs and stores
 * its text, then throws ParsingAbortedException.
 */
#include "fundix/xml/xmlDocHandlerImpl.h"

#include "fundix/main/app.h"
#include "fundix/main/exception.h"
#include "fundix/xml/documentImpl.h"
#include "fundix/xml/elementNodeImpl.h"
#include "fundix/xml/leafNodeImpl.h"
#include "fundix/xml/nodeArena.h"
#include "fundix/main/heapBytes.h"
#include "fundix/xml/xmlLog.h"

namespace Fundix::Xml {

XMLDocHandlerImpl::XMLDocHandlerImpl(const XMLLimits& limits)
   : _limits(limits), _heapBytes("XML document", static_cast<uint64_t>(limits.maxBytes)) {}

XMLDocHandlerImpl::~XMLDocHandlerImpl() {
   if (_arena != nullptr) {
      _arena->Release();
   }
}

void XMLDocHandlerImpl::NoteRefusal(const std::string& text) {
   Detail::LogWarning(text);
   // The ParsingAbortedException that Refuse throws is given no text, so the reason is kept here.
   _refusal = text;
}

void XMLDocHandlerImpl::Refuse(const std::string& text) {
   NoteRefusal(text);
   throw ParsingAbortedException();
}

void XMLDocHandlerImpl::CountChars(uint64_t count) {
   if (!_untrusted) {
      return;
   }
   // The sum covers the bytes of names, values, text and declaration, not the markup around them.
   // With maxChars 10, a count of 8 followed by 3 gives 11 and is refused, while exactly 10
   // passes.
   _charCount += count;
   if (_charCount > static_cast<uint64_t>(_limits.maxChars)) {
      Refuse("XML document too long: " + std::to_string(_charCount) +
             " (max: " + std::to_string(_limits.maxChars) + ")");
   }
}

void XMLDocHandlerImpl::CountNode(uint64_t chars) {
   if (!_untrusted) {
      return;
   }
   CountChars(chars);
   ++_nodeCount;
   if (_nodeCount > _limits.maxNodes) {
      Refuse("XML document has too many nodes: " + std::to_string(_nodeCount) +
             " (max: " + std::to_string(_limits.maxNodes) + ")");
   }
}

void XMLDocHandlerImpl::CheckText(uint64_t length) {
   if (_untrusted && length > static_cast<uint64_t>(_limits.maxTextChars)) {
      Refuse("XML text too long: " + std::to_string(length) +
             " (max: " + std::to_string(_limits.maxTextChars) + ")");
   }
}

// Adds to the account without testing it; CheckBytes does the comparison, so a CountHeap needs a
// CheckBytes after it to take effect.
void XMLDocHandlerImpl::CountHeap(size_t bytes) {
   if (_untrusted) {
      _heapBytes.Add(bytes);
   }
}

void XMLDocHandlerImpl::CheckBytes() {
   if (!_untrusted) {
      return;
   }
   // Checked once a part is made: a tree may pass the bound by what one
   // part costs (at most an arena block, or one bounded text). The arena's
   // growth joins the account here.
   const uint64_t arena = _arena != nullptr ? _arena->Bytes() : 0;
   // Only growth since the last call is added: with 4096 bytes already counted and an arena now at
   // 12288, 8192 join the account and nothing is counted twice.
   if (arena > _arenaBytes) {
      _heapBytes.Add(arena - _arenaBytes);
      _arenaBytes = arena;
   }
   if (!_heapBytes.Fits(0)) {
      Refuse(_heapBytes.Refusal());
   }
}

void XMLDocHandlerImpl::AppendAndPush(Ref<NodeImpl>&& created) {
   NodeImpl* node = created.Get();
   NodeImpl* parent = _stack.empty() ? static_cast<NodeImpl*>(_document) : _stack.back();
   parent->AppendNewChildUnchecked(std::move(created));
   // The stack size is the number of open nodes above this one, the document not counted. With
   // maxDepth 2, sizes 0, 1 and 2 pass and 3 is refused; leaves are tested too, since they are
   // pushed and popped at once.
   if (_untrusted && static_cast<int64_t>(_stack.size()) > _limits.maxDepth) {
      Refuse("XML document too deep: " + std::to_string(_stack.size()) +
             " (max: " + std::to_string(_limits.maxDepth) + ")");
   }
   _stack.push_back(node);
}

void XMLDocHandlerImpl::Pop() {
   // expat may still report the end of an element whose start was refused.
   if (!_stack.empty()) {
      _stack.pop_back();
   }
}

namespace {

// FNV-1a: names are short, and this is quick to compute for them.
uint64_t NameHash(std::string_view text) {
   uint64_t hash = 14695981039346656037ULL;
   for (unsigned char c : text) {
      hash = (hash ^ c) * 1099511628211ULL;
   }
   return hash;
}

constexpr size_t kFirstNameSlots = 64;

}  // namespace

SharedString XMLDocHandlerImpl::Intern(std::string_view text) {
   // An empty name marks a free slot in the table, so empty text must not be stored.
   if (text.empty()) {
      return SharedString();
   }
   // Checked before the lookup, so even a known name can trigger growth. The first call makes 64
   // slots; with 32 names held, 2 * 33 exceeds 64 and the table doubles to 128.
   if (2 * (_nameCount + 1) > _names.size()) {
      // At most half full, so that every search ends soon at an empty slot.
      std::vector<NameSlot> old;
      old.swap(_names);
      _names.resize(old.empty() ? kFirstNameSlots : 2 * old.size());
      CountHeap((_names.size() - old.size()) * sizeof(NameSlot));
      for (NameSlot& slot : old) {
         if (!slot.name.View().empty()) {
            // The slot count stays a power of two, so the mask works as a remainder; the stored
            // hash spares hashing the name again.
            size_t at = slot.hash & (_names.size() - 1);
            while (!_names[at].name.View().empty()) {
               at = (at + 1) & (_names.size() - 1);
            }
            _names[at] = std::move(slot);
         }
      }
   }
   uint64_t hash = NameHash(text);
   size_t mask = _names.size() - 1;
   for (size_t at = hash & mask;; at = (at + 1) & mask) {
      NameSlot& slot = _names[at];
      if (slot.name.View().empty()) {
         // Kept by the arena, which every node that holds the name keeps in
         // turn.
         slot.hash = hash;
         slot.name = _arena != nullptr ? SharedString::Kept(_arena->Keep(text))
                                       : SharedString(text);
         ++_nameCount;
         return slot.name;
      }
      if (slot.hash == hash && slot.name.View() == text) {
         return slot.name;
      }
   }
}

void XMLDocHandlerImpl::StartDocument(bool untrusted, Ref<Document>& out) {
   _stack.clear();
   _untrusted = untrusted;
   if (_arena != nullptr) {
      _arena->Release();
   }
   _arena = NodeArena::Create();
   // The local reference keeps the document alive until out takes it; _document itself counts
   // nothing, so the caller must hold out while parsing goes on.
   Ref<DocumentImpl> document = new (_arena) DocumentImpl();
   _document = document.Get();
   out = document;
   _nodeCount = 0;
   _charCount = 0;
   _textChars = 0;
   _heapBytes.Restart();
   _arenaBytes = 0;
   _refusal.clear();
}

void XMLDocHandlerImpl::EndDocument() {
   _stack.clear();
   _document = nullptr;
   // Swapping with an empty vector gives the storage back, which clear() would not.
   std::vector<NameSlot>().swap(_names);
   _nameCount = 0;
   // The nodes hold the arena from here on; it goes with the last of them.
   if (_arena != nullptr) {
      _arena->Release();
      _arena = nullptr;
   }
}

void XMLDocHandlerImpl::XmlDeclaration(const std::string& version, const std::string& encoding) {
   CountChars(version.size() + encoding.size());
   if (_document != nullptr) {
      _document->SetVersion(version);
      _document->SetEncoding(encoding);
   }
}

void XMLDocHandlerImpl::StartElement(std::string_view name, int32_t line, int32_t column,
                                     const char** attributes) {
   CountNode(name.size());
   // Split as every element's name is split; both halves are interned.
   std::string_view prefixText;
   std::string_view localText;
   ElementNodeImpl::SplitQualifiedName(name, prefixText, localText);
   Ref<NodeImpl> node =
       new (_arena) ElementNodeImpl(Intern(prefixText), Intern(localText), line, column);
   ElementNodeImpl* element = static_cast<ElementNodeImpl*>(node.Get());
   if (attributes != nullptr && attributes[0] != nullptr) {
      CountHeap(HeapBytes::HeapBlock(sizeof(ElementNodeImpl::AttributeMap)));
   }
   // The array holds name and value pointers in turn and ends with a null name. The element is
   // attached after the loop; until then node owns it, so a refusal here also drops it.
   for (const char** a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
      std::string_view attributeName(a[0]);
      std::string_view value(a[1]);
      CountChars(attributeName.size() + value.size());
      CheckText(value.size());
      element->SetAttribute(Intern(attributeName), value);
      CountHeap(HeapBytes::MapEntry<ElementNodeImpl::AttributeMap>() +
                HeapBytes::StringHeap(value.size()));
      CheckBytes();
   }
   AppendAndPush(std::move(node));
   CheckBytes();
}

void XMLDocHandlerImpl::CharacterData(const char* data, int32_t length) {
   if (!_stack.empty()) {
      NodeImpl* last = _stack.back()->GetLastChildImpl();
      // The parser may deliver one run of text in several calls, so a piece that follows a text
      // node joins it instead of making a new one. _textChars then holds the length of the whole
      // run: pieces of 5 and 4 are checked as 9.
      if (last != nullptr && last->GetNodeType() == Node::TEXT_NODE) {
         CountChars(static_cast<uint64_t>(length));
         _textChars += static_cast<uint64_t>(length);
         CheckText(_textChars);
         auto* text = static_cast<TextNodeImpl*>(last);
         const size_t held = text->GetText().capacity();
         text->AppendText(data, length);
         // Charges the growth of the buffer, not its whole size again.
         CountHeap(HeapBytes::StringHeap(text->GetText().capacity()) - HeapBytes::StringHeap(held));
         CheckBytes();
         return;
      }
   }
   CountNode(static_cast<uint64_t>(length));
   _textChars = static_cast<uint64_t>(length);
   CheckText(_textChars);
   AppendAndPush(Ref<NodeImpl>(new (_arena) TextNodeImpl(data, length)));
   Pop();
   CountHeap(HeapBytes::StringHeap(static_cast<size_t>(length)));
   CheckBytes();
}

void XMLDocHandlerImpl::StartCData() {
   // The section itself has no characters; it stays on the stack, so its text arrives through
   // CharacterData as a child node.
   CountNode(0);
   AppendAndPush(Ref<NodeImpl>(new (_arena) CDataNodeImpl()));
   CheckBytes();
}

void XMLDocHandlerImpl::EndCData() { Pop(); }

void XMLDocHandlerImpl::Comment(const std::string& text) {
   CountNode(text.size());
   CheckText(text.size());
   AppendAndPush(Ref<NodeImpl>(new (_arena) CommentNodeImpl(text)));
   Pop();
   CountHeap(HeapBytes::StringHeap(text.size()));
   CheckBytes();
}

void XMLDocHandlerImpl::ProcessingInstruction(const std::string& target, const std::string& data) {
   CountNode(target.size() + data.size());
   CheckText(target.size() + data.size());
   AppendAndPush(Ref<NodeImpl>(new (_arena) ProcessingInstructionNodeImpl(target, data)));
   Pop();
   CountHeap(HeapBytes::StringHeap(target.size()) + HeapBytes::StringHeap(data.size()));
   CheckBytes();
}

int64_t ReadLimit(const std::string& key, int64_t defaultValue) {
   FUNDIX_ASSERT(defaultValue >= 0);
   int64_t value = defaultValue;
   // A process without an application reads as an empty configuration.
   Ref<Service::Config> config;
   try {
      config = Service::GetApp()->GetConfig();
   } catch (const NotInitializedException&) {
   }
   if (config) {
      Ref<Service::Config::View> root;
      config->GetRootView(root);
      root->Get(key, value);
   }
   // A limit such as maxChars is later cast to unsigned, where -1 would turn into a huge bound.
   if (value < 0) {
      throw InvalidArgumentException("the XML limit \"" + key +
                                     "\" must not be negative: " + std::to_string(value));
   }
   return value;
}

// The defaults of XMLLimits serve as fallbacks; maxTextChars and maxBytes are not read from the
// configuration here.
XMLLimits ReadXMLLimits() {
   XMLLimits limits;
   limits.maxChars = ReadLimit("fundix/xml/doc/maxChars", limits.maxChars);
   limits.maxNodes = ReadLimit("fundix/xml/doc/maxNodes", limits.maxNodes);
   limits.maxDepth = ReadLimit("fundix/xml/doc/maxDepth", limits.maxDepth);
   return limits;
}

void CreateXMLDocHandler(Ref<XMLHandler>& out) { out = new XMLDocHandlerImpl(ReadXMLLimits()); }

}  // namespace Fundix::Xml
