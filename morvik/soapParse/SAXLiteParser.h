// A streaming XML reader for SOAP responses: expat tokenizes, and every
// element is handed to a stack of context handlers, one per open element,
// without a document tree. The parser resolves namespace prefixes itself
// (expat's namespace processing is off), delivers xsi:type to the handlers
// that want it, refuses xsi:nil and entity definitions, can bound the
// element count, the nesting depth, the text of one element, the length
// of one markup token and the memory the document makes its reader build,
// always bounds what expat keeps of the document (the attributes of one
// start tag, the document type declaration, its tables),
// and on failure writes an error text that names each open element's
// handler with the line and column where the element started, innermost
// first.
#pragma once

#include <expat.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fundix/main/memoryBudget.h"
#include "fundix/xml/expatFeed.h"
#include "fundix/xml/expatParser.h"

namespace Morvik {
namespace SoapParse {

// The handler of one open element. The parser never creates or deletes
// handlers: the root belongs to whoever starts the parse, and every handler
// that SelectContextHandler returns belongs to the handler that returned it
// and lives at least as long as that parent. A parent may return one object
// for several sibling elements (arrays); it is then pushed once per element.
//
// Operations that answer false or null append their reason to the error
// text first; handler texts begin with a line feed.
class ContextHandler {
public:
   virtual ~ContextHandler() = default;

   // Whether the handler takes the xsi:type of its own element.
   virtual bool WantsXsiType() { return false; }
   // The value of the element's xsi:type; only called when WantsXsiType.
   virtual bool SetXsiType(const char* value, std::string& error);
   // Whether the handler takes the attributes of each child element before
   // the child's handler is chosen.
   virtual bool WantsChildAttributes() { return false; }
   virtual bool SetChildAttribute(const char* rawName, const std::string& uri,
                                  const char* localName, const char* value, std::string& error);
   // The handler of a child element, or null after appending a reason. The
   // base refuses every child.
   virtual ContextHandler* SelectContextHandler(const char* rawTag, const std::string& uri,
                                                const char* localName, std::string& error);
   // Whether the handler takes its own element's attributes (never xsi:type).
   virtual bool WantsAttributes() { return false; }
   virtual bool SetAttribute(const char* rawName, const std::string& uri, const char* localName,
                             const char* value, std::string& error);
   // The element has started; its xsi:type and attributes are delivered.
   virtual bool StartContext(std::string& /*error*/) { return true; }
   // A piece of the element's character data; text may come in several
   // pieces, and white space between child elements comes too.
   virtual bool OnCharacters(const char* /*data*/, int32_t /*length*/, std::string& /*error*/) {
      return true;
   }
   // The parse failed while the element was open: append what was being
   // parsed.
   virtual void AbortContext(std::string& /*error*/) {}
   // The element has ended.
   virtual bool EndContext(std::string& /*error*/) { return true; }
};

}  // namespace SoapParse

class SAXLiteParser {
public:
   // bufferSize (greater than 0) is the size of the buffers GetBuffer asks
   // expat for; maxDepth and maxElementCount of 0 or less set no limit.
   // maxTextLength (0 or less: none) bounds the character data of one
   // element between two tags, and the bytes fed while one markup token (a
   // start tag with its attributes, a comment, a processing instruction)
   // stays unfinished. maxBytes (0 or less: none) is the memory budget of a
   // document (GetBudget).
   SAXLiteParser(int32_t bufferSize, int32_t maxDepth, int32_t maxElementCount,
                 int64_t maxTextLength = 0, int64_t maxBytes = 0);
   SAXLiteParser(const SAXLiteParser&) = delete;
   SAXLiteParser& operator=(const SAXLiteParser&) = delete;
   // Leaves its expat parser and the storage of its stacks to this thread's
   // next reader, or frees them: what a given-up document, or a large one,
   // made expat hold is not kept. Handlers are not touched.
   ~SAXLiteParser();

   // What every element of a document charges its budget beyond what it
   // builds, for good: the work of its handlers, so that the budget bounds
   // how many elements a document may have as well as their memory.
   static constexpr uint64_t kElementWorkBytes = 32;
   // A given-up document whose reading built this much at some point gives
   // its memory back to the system (fundix/system/heapRelease.h).
   static constexpr uint64_t kReleaseBytes = 1024 * 1024;

   // Resets expat and registers the callbacks: elements, character data and
   // entity declarations; comments, processing instructions and the document
   // type declaration are passed over (a default handler only notes that a
   // token ended).
   void Reset();

   // Begins a document under root (not null), with no call in progress and
   // no document open.
   void StartParse(SoapParse::ContextHandler* root);

   // An input buffer from expat of at least FeedSize bytes (twice the buffer
   // size on the first request in the object's life); null when expat cannot
   // allocate one, or when the document's budget refused it (RefuseBuffer).
   char* GetBuffer();
   // After GetBuffer gave null: when the budget refused the buffer, gives the
   // document up with the refusal in error and answers false; a buffer
   // expat could not allocate is a fatal assertion.
   bool RefuseBuffer(std::string& error);

   // The bytes to put into the next buffer: the buffer size, or more while a
   // long markup token is unfinished (expat would tokenize it again from its
   // start for every small feed). The caller fills the buffer, reading as
   // often as it takes, before it parses.
   int32_t FeedSize() const { return _feed.NextSize(); }

   // Parses the length bytes the caller wrote into the buffer of the last
   // GetBuffer; the end of the input is length 0 with isFinal. Answers false
   // when the document has been given up: error then holds the reasons and
   // the context lines, the stack is empty and the caller stops.
   bool ParseBuffer(int32_t length, bool isFinal, std::string& error);

   // Gives the document up for a reason of the caller's (already in error):
   // unwinds the open elements into error and resets.
   void AbortParse(std::string& error);

   // The memory budget of the current document: what its reading takes,
   // expat's tables and input buffer, the parser's namespace declarations
   // and context stack, the handlers and their values alike, is charged to
   // it as it is made ("SOAP response takes too much memory: N bytes (max:
   // M)"), and every element a small fixed cost beside (kElementWorkBytes).
   // Each StartParse starts it afresh.
   Fundix::MemoryBudget& GetBudget() { return _budget; }

   // Lets go of what a given-up document left: its declarations.
   void ReleaseDocument();

private:
   friend uint64_t SAXLiteParserTestSeam_PrefixComparisons(const SAXLiteParser& parser);
   friend int64_t SAXLiteParserTestSeam_Elements(const SAXLiteParser& parser);

   // One namespace declaration of an open element: a prefix ("" for the
   // default namespace) bound to a URI. An element's declarations are what
   // it adds to its parent's scope; each hides the binding of its prefix
   // that was in force, which comes back when the element ends.
   struct Binding;
   // Prefixes ordered by length first: most differ in length. Counts its
   // comparisons (for tests of the work a start tag costs).
   struct PrefixOrder {
      using is_transparent = void;
      uint64_t* comparisons;
      bool operator()(std::string_view a, std::string_view b) const {
         ++*comparisons;
         return a.size() != b.size() ? a.size() < b.size() : a.compare(b) < 0;
      }
   };
   // Each prefix in force and its innermost binding. A key views the prefix
   // of the outermost binding in force, which outlives the inner ones.
   using InForce = std::map<std::string_view, Binding*, PrefixOrder>;
   struct Binding {
      std::string prefix;
      std::string uri;
      // The binding this one hides; null when the prefix was not in force.
      Binding* hidden;
      InForce::iterator entry;
      // The index of the declaring element's entry in the context stack.
      size_t depth;
      // What the binding was charged.
      size_t bytes;
   };

   struct ContextEntry {
      int32_t line;
      int32_t column;
      SoapParse::ContextHandler* handler;
      // The declarations the element added (the last ones of _bindings).
      uint32_t declared;
   };

   // A name split at its last colon and resolved in a scope.
   struct ResolvedName {
      const std::string* uri;
      const char* localName;
   };

   // What a thread keeps of the last reader it ended.
   struct Kept;
   static Kept& ThreadKept();

   friend struct SAXLiteCallbacks;

   void StartElement(const char* rawTag, const char** attributes);
   void EndElement();
   void Characters(const char* data, int length);
   void EntityDeclaration(const char* name);

   // Gives the document up: expat is stopped for good and the open elements
   // are unwound into the error text.
   void Stop();
   // The text of a bound of the feed that the document passed.
   std::string RefusalText(Fundix::Xml::ExpatFeed::Refusal refusal) const;
   void AbortContexts();
   // Pops the innermost element, and with it the declarations it added.
   void PopEntry();
   // Binds prefix to uri for the element at depth; a later declaration of
   // the same prefix in one start tag replaces the earlier. False after
   // stopping the document (its budget passed).
   bool Declare(std::string_view prefix, const char* uri, size_t depth, uint32_t& declared);
   // Unbinds the last count declarations.
   void PopBindings(size_t count);
   // Charges bytes about to be allocated for the parser's own books; false
   // after stopping the document when they would pass its budget.
   bool Afford(size_t bytes) {
      if (!_budget.Fits(bytes)) [[unlikely]] {
         return RefuseBudget(bytes);
      }
      _budget.Add(bytes);
      return true;
   }
   // Stops the document for its budget, bytes more passing it; false.
   [[gnu::cold]] bool RefuseBudget(size_t bytes);

   // The URI bound to prefix; null when it is not in force.
   const std::string* FindPrefix(const char* prefix, size_t length) const;
   // Splits rawName and resolves its prefix; false after appending the
   // undefined-prefix text (whatText: "Attribute name" or "Element tag").
   bool Resolve(const char* rawName, const char* whatText, ResolvedName& out);
   // The attribute delivery of an element: declarations and (when
   // skipXsiType) xsi:type passed over, the rest resolved and given to
   // deliver. False stops.
   template <class Deliver>
   bool DeliverAttributes(const char** attributes, bool skipXsiType, Deliver deliver);

   std::unique_ptr<Fundix::Xml::ExpatParser> _expat;
   // Given to expat at every reset, so that a reused parser does not draw
   // a new one from the system for every document; 0: expat draws its own.
   unsigned long _hashSalt = 0;
   int32_t _bufferSize;
   int32_t _maxDepth;
   int32_t _maxElementCount;
   int64_t _elementCount = 0;
   int64_t _maxTextLength;
   // The character data of the innermost element since its last tag.
   int64_t _textLength = 0;
   Fundix::Xml::ExpatFeed _feed;
   std::string* _error = nullptr;
   char* _buffer = nullptr;
   bool _firstBufferRequested = false;
   bool _stopped = false;
   // A document was given up since the parser was made.
   bool _gaveUp = false;
   // The open elements, innermost last; the storage stays for the next ones.
   std::vector<ContextEntry> _contexts;
   // The declarations of the open elements, outermost first: a deque, so
   // that a binding keeps its address while others are added.
   std::deque<Binding> _bindings;
   // The most bindings of the document open at once.
   size_t _mostBindings = 0;
   uint64_t _prefixComparisons = 0;
   InForce _inForce{PrefixOrder{&_prefixComparisons}};
   // The default namespace's binding in force (most names carry no prefix).
   Binding* _default = nullptr;
   Fundix::MemoryBudget _budget;
};

}  // namespace Morvik
