#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fundix/main/memoryBudget.h"
#include "fundix/main/object.h"
#include "fundix/xml/sharedString.h"
#include "fundix/xml/xmlParser.h"

namespace Fundix::Xml {

class DocumentImpl;
class NodeArena;
class NodeImpl;

// The limits that untrusted documents must keep; each a count of 0 or more.
struct XMLLimits {
   int64_t maxChars = 2147483648LL;  // bytes of names, values and text
   int64_t maxNodes = 2097152;       // elements, texts, CDATA, comments, PIs
   int64_t maxDepth = 8192;          // nodes open when another one is linked
   // Bytes of one text node, attribute value, comment or processing
   // instruction, and of one markup token while the parser reads it. Only a
   // reader of documents whose values it keeps several times over (a
   // fault's texts) sets it lower; the configuration has no key for it.
   int64_t maxTextChars = 2147483648LL;
   // Bytes of memory the tree may take as it is built: its nodes, their
   // texts and attributes and the names kept for them. A count of nodes or
   // characters bounds no memory (an empty element costs a hundred times
   // its four bytes of markup), so a reader of documents from a peer sets
   // this; the configuration has no key for it.
   int64_t maxBytes = INT64_MAX;
};

// Builds a Document from the parser's events.
class XMLDocHandlerImpl : public XMLHandler, public ObjectImpl {
public:
   explicit XMLDocHandlerImpl(const XMLLimits& limits);
   ~XMLDocHandlerImpl() override;

   void ProcessingInstruction(const std::string& target, const std::string& data) override;
   void StartElement(const std::string& name, int32_t line, int32_t column,
                     const char** attributes) override {
      StartElement(std::string_view(name), line, column, attributes);
   }
   void EndElement(const std::string&) override { EndElement(); }
   // The same without a copy of the name, for the parser (the name of an
   // element's end is not looked at).
   void StartElement(std::string_view name, int32_t line, int32_t column, const char** attributes);
   void EndElement() { Pop(); }
   void StartCData() override;
   void EndCData() override;
   void Comment(const std::string& text) override;
   void CharacterData(const char* data, int32_t length) override;
   void XmlDeclaration(const std::string& version, const std::string& encoding) override;
   void StartDocument(Ref<Document>& out) override { StartDocument(false, out); }
   void StartDocument(bool untrusted, Ref<Document>& out) override;
   void EndDocument() override;

   const XMLLimits& GetLimits() const { return _limits; }
   // The account of the untrusted document being built: its tree (arena,
   // texts, attributes, names) against maxBytes, and what the parser
   // charges to it (expat's own memory).
   MemoryBudget& GetBudget() { return _heapBytes; }
   // The warning of the limit that ended the last document, or "": the
   // parse exception itself only says that the parse was aborted.
   const std::string& GetRefusal() const { return _refusal; }
   // Logs and keeps a refusal of the parser's own (a markup token too long).
   void NoteRefusal(const std::string& text);
   // What the last document took at its most: its tree and what the parser
   // charged beside it (counted in untrusted documents only).
   uint64_t PeakBytes() const { return _heapBytes.Peak(); }

private:
   // The names of the current document, in open addressing over a table
   // whose size is a power of two (an empty slot has no name).
   struct NameSlot {
      uint64_t hash = 0;
      SharedString name;
   };

   // The limits apply to untrusted documents only; each throws
   // ParsingAbortedException after a warning line.
   void CountChars(uint64_t count);
   void CountNode(uint64_t chars);
   // One text, value, comment or instruction of length bytes.
   void CheckText(uint64_t length);
   // The tree's memory: the arena's and bytes more on the heap.
   void CountHeap(size_t bytes);
   void CheckBytes();
   [[noreturn]] void Refuse(const std::string& text);
   // Links the node as last child of the innermost open node (or of the
   // document), checks the depth and opens the node.
   void AppendAndPush(Ref<NodeImpl>&& node);
   void Pop();
   // The table's copy of a name (element prefix or local name, attribute
   // name): names repeat throughout a document, and each is stored once.
   SharedString Intern(std::string_view text);

   std::vector<NodeImpl*> _stack;
   DocumentImpl* _document = nullptr;  // the caller's reference owns it
   // Where the nodes of the document being built come from; this handler
   // holds it from StartDocument to EndDocument, each node thereafter.
   NodeArena* _arena = nullptr;
   XMLLimits _limits;
   int64_t _nodeCount = 0;
   uint64_t _charCount = 0;
   // The bytes of the text node that text is appended to.
   uint64_t _textChars = 0;
   // What the tree holds on the heap (texts, attribute entries, the name
   // table, its arena's blocks) against maxBytes, with what the parser
   // charges; counted in untrusted documents only.
   MemoryBudget _heapBytes;
   // The arena's bytes charged so far.
   uint64_t _arenaBytes = 0;
   std::string _refusal;
   bool _untrusted = false;
   std::vector<NameSlot> _names;
   size_t _nameCount = 0;
};

// The limit's configured value, or defaultValue when it is not configured.
// A negative value cannot be honoured and throws InvalidArgumentException.
int64_t ReadLimit(const std::string& key, int64_t defaultValue);

// The limits of the configuration ("fundix/xml/doc/maxChars", "maxNodes",
// "maxDepth"); maxTextChars keeps its default.
XMLLimits ReadXMLLimits();

}  // namespace Fundix::Xml
