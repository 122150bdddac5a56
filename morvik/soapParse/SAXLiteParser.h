// A streaming XML reader for SOAP responses: expat tokenizes, and every
// element is handed to a stack of context handlers, one per open element,
// without a document tree. The parser resolves namespace prefixes itself
// (expat's namespace processing is off), delivers xsi:type to the handlers
// that want it, refuses xsi:nil and entity definitions, can bound the
// element count, the nesting depth, the text of one element and the length
// of one markup token, always bounds what expat keeps of the document (the
// attributes of one start tag, the document type declaration, its tables),
// and on failure writes an error text that names each open element's
// handler with the line and column where the element started, innermost
// first.
#pragma once

#include <expat.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
   // stays unfinished; with it, expat's tables may hold no more than
   // kParserTableBytes beside twice maxTextLength (the values of one start
   // tag).
   SAXLiteParser(int32_t bufferSize, int32_t maxDepth, int32_t maxElementCount,
                 int64_t maxTextLength = 0);
   SAXLiteParser(const SAXLiteParser&) = delete;
   SAXLiteParser& operator=(const SAXLiteParser&) = delete;
   // Leaves its expat parser and the storage of its stacks to this thread's
   // next reader, or frees them: what a given-up document, or a large one,
   // made expat hold is not kept. Handlers are not touched.
   ~SAXLiteParser();

   // What expat's tables may hold beside the values of one start tag: the
   // names and declarations of an answer take a few KiB.
   static constexpr int64_t kParserTableBytes = 4 * 1024 * 1024;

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
   // allocate one.
   char* GetBuffer();

   // The bytes to put into the next buffer: the buffer size, or more while a
   // long markup token is unfinished (expat would tokenize it again from its
   // start for every small feed). While FeedGrown the caller fills the
   // buffer, reading as often as it takes, before it parses.
   int32_t FeedSize() const { return _feed.NextSize(); }
   bool FeedGrown() const { return _feed.Grown(); }

   // Parses the length bytes the caller wrote into the buffer of the last
   // GetBuffer; the end of the input is length 0 with isFinal. Answers false
   // when the document has been given up: error then holds the reasons and
   // the context lines, the stack is empty and the caller stops.
   bool ParseBuffer(int32_t length, bool isFinal, std::string& error);

   // Gives the document up for a reason of the caller's (already in error):
   // unwinds the open elements into error and resets.
   void AbortParse(std::string& error);

private:
   // A name of the document (a prefix or a namespace URI), kept once in
   // _names for as long as a scope may use it.
   using Name = const std::string*;
   // The prefixes in force and their URIs (the default namespace under the
   // empty prefix).
   using NamespaceScope = std::vector<std::pair<Name, Name>>;

   struct ContextEntry {
      int32_t line;
      int32_t column;
      SoapParse::ContextHandler* handler;
      // Null while no namespace has been declared.
      const NamespaceScope* scope;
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
   // Pops the innermost element, and with it the scope it declared.
   void PopEntry();
   // Opens a scope for an element that declares namespaces: a copy of the
   // innermost one (empty at the top).
   NamespaceScope& PushScope();
   const NamespaceScope* CurrentScope() const {
      return _scopeDepth == 0 ? nullptr : &_scopes[_scopeDepth - 1];
   }
   Name Intern(const char* text);

   // The URI of prefix in scope; null when it is not declared there (or
   // declared empty).
   static const std::string* FindPrefix(const NamespaceScope* scope, const char* prefix,
                                        size_t length);
   // Splits rawName and resolves its prefix; false after appending the
   // undefined-prefix text (whatText: "Attribute name" or "Element tag").
   bool Resolve(const NamespaceScope* scope, const char* rawName, const char* whatText,
                ResolvedName& out);
   // The attribute delivery of an element: declarations and (when
   // skipXsiType) xsi:type passed over, the rest resolved and given to
   // deliver. False stops.
   template <class Deliver>
   bool DeliverAttributes(const NamespaceScope* scope, const char** attributes, bool skipXsiType,
                          Deliver deliver);

   std::unique_ptr<Fundix::Xml::ExpatParser> _expat;
   // Given to expat at every reset, so that a reused parser does not draw
   // a new one from the system for every document; 0: expat draws its own.
   unsigned long _hashSalt = 0;
   int32_t _bufferSize;
   int32_t _maxDepth;
   int32_t _maxElementCount;
   int32_t _elementCount = 0;
   int64_t _maxTextLength;
   // The most expat's tables may hold for one document.
   int64_t _tableLimit = Fundix::Xml::ExpatFeed::kNone;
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
   // The scopes of the open elements that declare namespaces, outermost
   // first, in the first _scopeDepth entries; the entries past them keep
   // their storage for the next scopes (and the next document). A deque,
   // so that a scope keeps its address while others are added.
   std::deque<NamespaceScope> _scopes;
   size_t _scopeDepth = 0;
   // Ordered by length first: most names differ in length, and those that
   // do not (namespace URIs) often share a long beginning.
   struct NameOrder {
      using is_transparent = void;
      bool operator()(std::string_view a, std::string_view b) const {
         return a.size() != b.size() ? a.size() < b.size() : a.compare(b) < 0;
      }
   };
   std::set<std::string, NameOrder> _names;
   // The default namespace of the scope that resolved an unprefixed name
   // last (most names carry no prefix); forgotten whenever a scope is made
   // or dropped, since a new scope may take a dropped one's address.
   bool _defaultKnown = false;
   const NamespaceScope* _defaultScope = nullptr;
   const std::string* _defaultUri = nullptr;
};

}  // namespace Morvik
