#include "morvik/soapParse/SAXLiteParser.h"

#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <utility>

#include "fundix/main/assert.h"
#include "fundix/main/heapBytes.h"
#include "fundix/main/exception.h"
#include "fundix/main/peerText.h"
#include "fundix/main/printFormatter.h"
#include "fundix/system/heapRelease.h"
#include "morvik/soapParse/SAXLiteParserTesting.h"

namespace Morvik {

namespace {

const char kXsiNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";

const std::string kNoNamespace;

// expat counts lines and columns in XML_Size; the context lines carry int32.
int32_t ToInt32(XML_Size value) {
   return value > static_cast<XML_Size>(std::numeric_limits<int32_t>::max())
             ? std::numeric_limits<int32_t>::max()
             : static_cast<int32_t>(value);
}

// Runs call, which answers whether it succeeded. An exception becomes text:
// withException (with "%1" for the runtime's exception) or unknown for any
// other; both count as failure. Handlers are called only through here, so
// no exception ever crosses expat's frames.
template <class Call>
bool Guard(std::string& error, const char* withException, const char* unknown, Call call) {
   try {
      return call();
   } catch (const Fundix::MemoryBudgetException& e) {
      // The document's budget, which a handler's charge passed.
      error += e.what();
   } catch (const Fundix::Exception& e) {
      error += Fundix::Format1(withException, e);
   } catch (...) {
      error += unknown;
   }
   return false;
}

// The same for the attribute setters, whose texts name the attribute.
template <class Call>
bool GuardAttribute(std::string& error, const char* rawName, Call call) {
   try {
      return call();
   } catch (const Fundix::MemoryBudgetException& e) {
      error += e.what();
   } catch (const Fundix::Exception& e) {
      error += Fundix::Format2("Unexpected exception setting attribute %1: %2",
                              Fundix::QuotePeerText(rawName), e);
   } catch (...) {
      error += Fundix::Format1("Unknown exception setting attribute %1",
                              Fundix::QuotePeerText(rawName));
   }
   return false;
}

// A namespace declaration: "xmlns" (the default namespace, prefix "") or
// "xmlns:" and a prefix. Other names that begin with "xmlns" are ordinary.
bool IsDeclaration(const char* name, const char** prefix) {
   if (std::strncmp(name, "xmlns", 5) != 0) {
      return false;
   }
   if (name[5] == '\0') {
      *prefix = name + 5;
      return true;
   }
   if (name[5] == ':') {
      *prefix = name + 6;
      return true;
   }
   return false;
}

}  // namespace

namespace SoapParse {

bool ContextHandler::SetXsiType(const char*, std::string&) { FUNDIX_NOT_REACHED(); }

bool ContextHandler::SetChildAttribute(const char*, const std::string&, const char*, const char*,
                                       std::string&) {
   FUNDIX_NOT_REACHED();
}

ContextHandler* ContextHandler::SelectContextHandler(const char* rawTag, const std::string&,
                                                     const char*, std::string& error) {
   error += Fundix::Format1("\nUnexpected element tag \"%1\" seen", Fundix::QuotePeerText(rawTag));
   return nullptr;
}

bool ContextHandler::SetAttribute(const char*, const std::string&, const char*, const char*,
                                  std::string&) {
   FUNDIX_NOT_REACHED();
}

}  // namespace SoapParse

// expat's callbacks. Each forwards to the parser; whatever escapes the
// parser's own steps (memory exhausted while it keeps its books) stops the
// document instead of unwinding through expat.
struct SAXLiteCallbacks {
   template <class Step>
   static void Run(void* userData, Step step) {
      SAXLiteParser* self = static_cast<SAXLiteParser*>(userData);
      if (self->_stopped) {
         // expat may still report what it had begun (the end of an empty
         // element whose start stopped the parse).
         return;
      }
      try {
         step(self);
      } catch (const Fundix::Exception& e) {
         *self->_error += Fundix::Format1("\nUnexpected exception in the XML reader: %1", e);
         self->Stop();
      } catch (...) {
         *self->_error += "\nUnknown exception in the XML reader";
         self->Stop();
      }
   }

   static void XMLCALL Start(void* userData, const XML_Char* name, const XML_Char** attributes) {
      Run(userData, [&](SAXLiteParser* self) { self->StartElement(name, attributes); });
   }

   static void XMLCALL End(void* userData, const XML_Char*) {
      Run(userData, [](SAXLiteParser* self) { self->EndElement(); });
   }

   static void XMLCALL Characters(void* userData, const XML_Char* data, int length) {
      Run(userData, [&](SAXLiteParser* self) { self->Characters(data, length); });
   }

   // Everything no other callback takes (comments, processing instructions,
   // the declarations, the markup of CDATA sections) is passed over; the
   // document type declaration's bytes are counted as it goes, and the feed
   // notes where a section begins and ends.
   static void XMLCALL Passed(void* userData, const XML_Char* data, int length) {
      Run(userData, [&](SAXLiteParser* self) {
         XML_Parser expat = self->_expat->Get();
         const Fundix::Xml::ExpatFeed::Refusal refusal = self->_feed.Passed(
             data, length, XML_GetCurrentByteIndex(expat), XML_GetCurrentByteCount(expat));
         if (refusal != Fundix::Xml::ExpatFeed::Refusal::kNone) {
            *self->_error += self->RefusalText(refusal);
            self->Stop();
         }
      });
   }

   static void XMLCALL EndDoctype(void* userData) {
      static_cast<SAXLiteParser*>(userData)->_feed.DoctypeEnded();
   }

   static void XMLCALL EntityDeclaration(void* userData, const XML_Char* name, int, const XML_Char*,
                                         int, const XML_Char*, const XML_Char*, const XML_Char*,
                                         const XML_Char*) {
      Run(userData, [&](SAXLiteParser* self) { self->EntityDeclaration(name); });
   }
};

namespace {

// The storage a thread keeps for its next reader stays within these
// bounds; a reader that grew past them (a deep document, many namespaces)
// lets its storage go, and so does one whose expat holds more than a small
// answer makes it.
constexpr size_t kKeptContexts = 256;
constexpr int64_t kKeptExpatBytes = 256 * 1024;
constexpr size_t kKeptBindings = 64;

// A hash salt of the thread's readers: random, never 0 (0 lets expat draw
// its own).
unsigned long NewHashSalt() {
   unsigned long salt = 0;
   if (::getrandom(&salt, sizeof salt, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof salt)) {
      return 0;
   }
   return salt;
}

}  // namespace

// Each thread keeps the expat parser of the last reader it ended for the
// next one, with the storage of its element and declaration stacks:
// making and freeing a parser (its buffers, tables and pools)
// costs more than reading a typical small answer, and the reset every
// reader starts with makes a kept parser as good as a new one. The thread's
// readers share one hash salt, drawn once, as the documents one parser
// reads would.
struct SAXLiteParser::Kept {
   std::unique_ptr<Fundix::Xml::ExpatParser> parser;
   unsigned long hashSalt = 0;
   bool saltDrawn = false;
   std::vector<ContextEntry> contexts;
   std::deque<Binding> bindings;

   Kept() = default;
   Kept(const Kept&) = delete;
   Kept& operator=(const Kept&) = delete;
   ~Kept() = default;
};

SAXLiteParser::Kept& SAXLiteParser::ThreadKept() {
   thread_local Kept kept;
   return kept;
}

namespace {

// Every document of the reader is untrusted: a host's answer.
Fundix::Xml::ExpatFeed::Bounds FeedBounds(int64_t maxTextLength) {
   Fundix::Xml::ExpatFeed::Bounds bounds;
   bounds.maxToken = maxTextLength > 0 ? maxTextLength : Fundix::Xml::ExpatFeed::kNone;
   bounds.maxAttributes = Fundix::Xml::kUntrustedMaxAttributes;
   bounds.maxDoctype = Fundix::Xml::kUntrustedMaxDoctypeBytes;
   return bounds;
}

}  // namespace

SAXLiteParser::SAXLiteParser(int32_t bufferSize, int32_t maxDepth, int32_t maxElementCount,
                             int64_t maxTextLength, int64_t maxBytes)
   : _bufferSize(bufferSize),
     _maxDepth(maxDepth),
     _maxElementCount(maxElementCount),
     _maxTextLength(maxTextLength),
     _feed(bufferSize, FeedBounds(maxTextLength)),
     _budget("SOAP response", maxBytes > 0 ? static_cast<uint64_t>(maxBytes)
                                           : Fundix::MemoryBudget::kNoLimit) {
   FUNDIX_ASSERT(bufferSize > 0);
   Kept& kept = ThreadKept();
   if (!kept.saltDrawn) {
      kept.hashSalt = NewHashSalt();
      kept.saltDrawn = true;
   }
   _hashSalt = kept.hashSalt;
   _expat = std::move(kept.parser);
   if (_expat == nullptr) {
      _expat = std::make_unique<Fundix::Xml::ExpatParser>();
   } else {
      // The storage came with the parser; a second reader of the thread
      // open at the same time makes its own.
      _contexts.swap(kept.contexts);
      _bindings.swap(kept.bindings);
   }
   Reset();
}

SAXLiteParser::~SAXLiteParser() {
   // The budget goes with this reader; the parser may stay with the thread.
   _expat->ChargeTo(nullptr);
   Kept& kept = ThreadKept();
   const bool large = _expat->TableBytes() + _expat->BufferBytes() > kKeptExpatBytes;
   if (_gaveUp || large) {
      _expat.reset();
      // What a large document made us take (expat's memory, or what its
      // handlers built) goes back to the system, not only to this thread's
      // arena, whose small blocks would keep its pages to the end of the run.
      if (large || _budget.Peak() >= kReleaseBytes) {
         Fundix::System::ReleaseFreeHeap();
      }
      return;
   }
   if (kept.parser != nullptr) {
      return;
   }
   kept.parser = std::move(_expat);
   _contexts.clear();
   if (_contexts.capacity() <= kKeptContexts) {
      kept.contexts.swap(_contexts);
   }
   // A deque keeps the index of every block it ever had.
   ReleaseDocument();
   if (_mostBindings <= kKeptBindings) {
      kept.bindings.swap(_bindings);
   }
}

void SAXLiteParser::Reset() {
   Fundix::Xml::ExpatParser::Tables counting(*_expat);
   XML_Parser expat = _expat->Get();
   XML_ParserReset(expat, nullptr);
   if (_hashSalt != 0) {
      XML_SetHashSalt(expat, _hashSalt);
   }
   XML_SetUserData(expat, this);
   XML_SetElementHandler(expat, SAXLiteCallbacks::Start, SAXLiteCallbacks::End);
   XML_SetCharacterDataHandler(expat, SAXLiteCallbacks::Characters);
   XML_SetEntityDeclHandler(expat, SAXLiteCallbacks::EntityDeclaration);
   XML_SetEndDoctypeDeclHandler(expat, SAXLiteCallbacks::EndDoctype);
   // Keeps entity expansion as it is; takes what no other handler does.
   XML_SetDefaultHandlerExpand(expat, SAXLiteCallbacks::Passed);
}

void SAXLiteParser::StartParse(SoapParse::ContextHandler* root) {
   FUNDIX_ASSERT(_contexts.empty());
   FUNDIX_ASSERT(root != nullptr);
   FUNDIX_ASSERT(_error == nullptr);
   _elementCount = 0;
   _textLength = 0;
   _feed.Restart(FeedBounds(_maxTextLength));
   _expat->Forget();
   // Declarations of a document given up earlier would otherwise lend
   // their prefixes to this one.
   ReleaseDocument();
   _expat->ChargeTo(nullptr);
   _budget.Restart();
   // What expat holds from earlier documents counts from the start.
   _expat->ChargeTo(&_budget);
   _contexts.push_back({1, 0, root, 0});
}

char* SAXLiteParser::GetBuffer() {
   int64_t size = _firstBufferRequested ? _bufferSize : int64_t{2} * _bufferSize;
   size = std::max<int64_t>(size, _feed.NextSize());
   _firstBufferRequested = true;
   if (size > std::numeric_limits<int>::max()) {
      size = std::numeric_limits<int>::max();
   }
   Fundix::Xml::ExpatParser::Buffer counting(*_expat);
   _buffer = static_cast<char*>(XML_GetBuffer(_expat->Get(), static_cast<int>(size)));
   return _buffer;
}

bool SAXLiteParser::RefuseBuffer(std::string& error) {
   FUNDIX_ASSERT(_expat->Refused());
   error += _expat->Refusal();
   _gaveUp = true;
   AbortParse(error);
   return false;
}

bool SAXLiteParser::ParseBuffer(int32_t length, bool isFinal, std::string& error) {
   FUNDIX_ASSERT(_buffer != nullptr);
   FUNDIX_ASSERT(!_contexts.empty());
   FUNDIX_ASSERT(length >= 0);
   FUNDIX_ASSERT(_error == nullptr);
   using Refusal = Fundix::Xml::ExpatFeed::Refusal;
   _stopped = false;
   _error = &error;
   const bool counted = length > 0 && !isFinal;
   if (counted) {
      const Refusal refusal = _feed.Before(_buffer, length);
      if (refusal != Refusal::kNone) {
         error += RefusalText(refusal);
         Stop();
      }
   }
   if (!_stopped && (length > 0 || isFinal)) {
      XML_Parser expat = _expat->Get();
      XML_Status status;
      {
         Fundix::Xml::ExpatParser::Tables counting(*_expat);
         status = XML_ParseBuffer(expat, length, isFinal ? XML_TRUE : XML_FALSE);
      }
      if (status != XML_STATUS_ERROR) {
         if (!_stopped) {
            if (isFinal) {
               // The root decides whether the document was complete.
               FUNDIX_ASSERT(_contexts.size() == 1);
               SoapParse::ContextHandler* root = _contexts.back().handler;
               if (Guard(error, "Unexpected exception from EndContext(): %1",
                         "Unknown exception from EndContext()",
                         [&] { return root->EndContext(error); })) {
                  PopEntry();
               } else {
                  Stop();
               }
            } else {
               FUNDIX_ASSERT(!_contexts.empty());
               const Refusal refusal = _feed.After(_buffer, length, XML_GetCurrentByteIndex(expat));
               if (refusal != Refusal::kNone) {
                  error += RefusalText(refusal);
                  Stop();
               }
            }
         }
      } else if (!_stopped) {
         if (_expat->Refused()) {
            // Refused by the bound of expat's memory, not out of memory.
            error += _expat->Refusal();
         } else if (const XML_LChar* text = XML_ErrorString(XML_GetErrorCode(expat))) {
            error += Fundix::Format1("\nError returned by expat parser: %1", text);
         } else {
            error += "\nUnknown error result from expat parser";
         }
         Stop();
      }
   }
   _buffer = nullptr;
   _error = nullptr;
   if (_stopped) {
      Reset();
      return false;
   }
   return true;
}

std::string SAXLiteParser::RefusalText(Fundix::Xml::ExpatFeed::Refusal refusal) const {
   using Refusal = Fundix::Xml::ExpatFeed::Refusal;
   const Fundix::Xml::ExpatFeed::Bounds& bounds = _feed.GetBounds();
   switch (refusal) {
      case Refusal::kToken:
         return Fundix::Format1("XML markup token exceeds configured maximum %1 bytes",
                                bounds.maxToken);
      case Refusal::kAttributes:
         return Fundix::Format1("XML start tag attribute count exceeds maximum %1",
                                bounds.maxAttributes);
      case Refusal::kDoctype:
         return Fundix::Format1("XML document type declaration exceeds maximum %1 bytes",
                                bounds.maxDoctype);
      case Refusal::kNone:
         break;
   }
   FUNDIX_NOT_REACHED();
}

void SAXLiteParser::AbortParse(std::string& error) {
   FUNDIX_ASSERT(_error == nullptr);
   _error = &error;
   AbortContexts();
   ReleaseDocument();
   _error = nullptr;
   _buffer = nullptr;
   Reset();
}

void SAXLiteParser::Stop() {
   XML_StopParser(_expat->Get(), XML_FALSE);
   _stopped = true;
   _gaveUp = true;
   AbortContexts();
   ReleaseDocument();
}

void SAXLiteParser::ReleaseDocument() {
   PopBindings(_bindings.size());
}

void SAXLiteParser::AbortContexts() {
   std::string& error = *_error;
   while (!_contexts.empty()) {
      const ContextEntry& entry = _contexts.back();
      error += "\n";
      try {
         entry.handler->AbortContext(error);
      } catch (const Fundix::Exception& e) {
         error += Fundix::Format1("Unexpected exception from AbortContext: %1", e);
      } catch (...) {
         error += "Unknown exception from AbortContext()";
      }
      if (entry.line >= 0 && entry.column >= 0) {
         error += Fundix::Format2("\nat line %1, column %2", entry.line, entry.column);
      }
      _contexts.pop_back();
   }
}

void SAXLiteParser::PopEntry() {
   const uint32_t declared = _contexts.back().declared;
   _contexts.pop_back();
   PopBindings(declared);
}

bool SAXLiteParser::RefuseBudget(size_t bytes) {
   *_error += _budget.Refusal(bytes);
   Stop();
   return false;
}

bool SAXLiteParser::Declare(std::string_view prefix, const char* uri, size_t depth,
                            uint32_t& declared) {
   using Fundix::HeapBytes::StringHeap;
   const size_t uriLength = std::strlen(uri);
   InForce::iterator found = _inForce.lower_bound(prefix);
   const bool inForce = found != _inForce.end() && !_inForce.key_comp()(prefix, found->first);
   if (inForce && found->second->depth == depth) {
      // Declared again in the same start tag: the later declaration holds.
      Binding& binding = *found->second;
      const size_t bytes = binding.bytes - StringHeap(binding.uri.size()) + StringHeap(uriLength);
      if (bytes > binding.bytes && !Afford(bytes - binding.bytes)) {
         return false;
      }
      _budget.Credit(bytes < binding.bytes ? binding.bytes - bytes : 0);
      binding.uri.assign(uri, uriLength);
      binding.bytes = bytes;
      return true;
   }
   // A declaration costs its own bytes once, however deep it is used; a
   // prefix not in force yet takes an entry of the map of those in force.
   const size_t bytes = sizeof(Binding) + StringHeap(prefix.size()) + StringHeap(uriLength) +
                        (inForce ? 0 : Fundix::HeapBytes::MapEntry<InForce>());
   if (!Afford(bytes)) {
      return false;
   }
   Binding& binding = _bindings.emplace_back(
      Binding{std::string(prefix), std::string(uri, uriLength),
              inForce ? found->second : nullptr, _inForce.end(), depth, bytes});
   if (inForce) {
      found->second = &binding;
      binding.entry = found;
   } else {
      binding.entry = _inForce.emplace_hint(found, binding.prefix, &binding);
   }
   if (binding.prefix.empty()) {
      _default = &binding;
   }
   _mostBindings = std::max(_mostBindings, _bindings.size());
   ++declared;
   return true;
}

void SAXLiteParser::PopBindings(size_t count) {
   for (; count > 0; --count) {
      Binding& binding = _bindings.back();
      if (binding.hidden != nullptr) {
         binding.entry->second = binding.hidden;
      } else {
         _inForce.erase(binding.entry);
      }
      if (binding.prefix.empty()) {
         _default = binding.hidden;
      }
      _budget.Credit(binding.bytes);
      _bindings.pop_back();
   }
}

const std::string* SAXLiteParser::FindPrefix(const char* prefix, size_t length) const {
   if (length == 0) {
      return _default != nullptr ? &_default->uri : nullptr;
   }
   auto found = _inForce.find(std::string_view(prefix, length));
   return found != _inForce.end() ? &found->second->uri : nullptr;
}

bool SAXLiteParser::Resolve(const char* rawName, const char* undefinedText, ResolvedName& out) {
   const char* colon = std::strrchr(rawName, ':');
   if (colon == nullptr) {
      out.uri = _default != nullptr ? &_default->uri : &kNoNamespace;
      out.localName = rawName;
      return true;
   }
   size_t length = static_cast<size_t>(colon - rawName);
   const std::string* uri = FindPrefix(rawName, length);
   if (uri == nullptr || uri->empty()) {
      *_error += Fundix::Format2(undefinedText, Fundix::QuotePeerText(rawName),
                                 Fundix::QuotePeerText(std::string_view(rawName, length)));
      return false;
   }
   out.uri = uri;
   out.localName = colon + 1;
   return true;
}

uint64_t SAXLiteParserTestSeam_PrefixComparisons(const SAXLiteParser& parser) {
   return parser._prefixComparisons;
}

int64_t SAXLiteParserTestSeam_Elements(const SAXLiteParser& parser) { return parser._elementCount; }

template <class Deliver>
bool SAXLiteParser::DeliverAttributes(const char** attributes, bool skipXsiType,
                                      Deliver deliver) {
   for (const char** attribute = attributes; *attribute != nullptr; attribute += 2) {
      const char* prefix;
      if (IsDeclaration(attribute[0], &prefix)) {
         continue;
      }
      ResolvedName name;
      if (!Resolve(attribute[0], "Attribute name %1 uses an undefined namespace prefix %2", name)) {
         return false;
      }
      bool isXsiType = std::strcmp(name.localName, "type") == 0 && *name.uri == kXsiNamespace;
      if (skipXsiType && isXsiType) {
         continue;
      }
      if (!deliver(attribute[0], *name.uri, name.localName, attribute[1], isXsiType)) {
         return false;
      }
   }
   return true;
}

void SAXLiteParser::StartElement(const char* rawTag, const char** attributes) {
   std::string& error = *_error;
   const int32_t line = ToInt32(XML_GetCurrentLineNumber(_expat->Get()));
   const int32_t column = ToInt32(XML_GetCurrentColumnNumber(_expat->Get()));
   _textLength = 0;

   if (++_elementCount > _maxElementCount && _maxElementCount > 0) {
      error += Fundix::Format1("XML document element count exceeds configured maximum %1",
                               _maxElementCount);
      Stop();
      return;
   }
   if (!Afford(kElementWorkBytes)) {
      return;
   }
   // The root entry counts, so elements nested up to the maximum below the
   // root handler pass.
   if (_maxDepth > 0 && _contexts.size() > static_cast<size_t>(_maxDepth)) {
      error += Fundix::Format1("XML element depth exceeds configured maximum %1", _maxDepth);
      Stop();
      return;
   }

   // Namespace declarations: what the element adds to its parent's scope.
   const size_t depth = _contexts.size();
   uint32_t declared = 0;
   for (const char** attribute = attributes; *attribute != nullptr; attribute += 2) {
      const char* prefix;
      if (!IsDeclaration(attribute[0], &prefix)) {
         continue;
      }
      const char* value = attribute[1];
      if (attribute[0][5] == ':' && *value == '\0') {
         error += Fundix::Format1("Definition for namespace prefix \"%1\" has empty value",
                                  Fundix::QuotePeerText(prefix));
         Stop();
         return;
      }
      if (!Declare(prefix, value, depth, declared)) {
         return;
      }
   }

   // No element is nillable: xsi:nil is refused whatever its value.
   if (!_bindings.empty()) {
      for (const char** attribute = attributes; *attribute != nullptr; attribute += 2) {
         const char* name = attribute[0];
         const char* colon = std::strrchr(name, ':');
         const char* localName = colon != nullptr ? colon + 1 : name;
         if (std::strcmp(localName, "nil") != 0) {
            continue;
         }
         const std::string* uri =
            FindPrefix(name, colon != nullptr ? static_cast<size_t>(colon - name) : 0);
         if (uri != nullptr && *uri == kXsiNamespace) {
            error += Fundix::Format2(
               "\nAttribute %1 not allowed on element %2, which is not nillable.",
               Fundix::QuotePeerText(name), Fundix::QuotePeerText(rawTag));
            Stop();
            return;
         }
      }
   }

   ResolvedName tag;
   if (!Resolve(rawTag, "Element tag %1 uses an undefined namespace prefix %2", tag)) {
      Stop();
      return;
   }

   SoapParse::ContextHandler* parent = _contexts.back().handler;
   const char* const selectFailed = "Unexpected exception from SelectContextHandler: %1";
   const char* const selectUnknown = "Unknown exception from SelectContextHandler()";
   bool wantsChildAttributes = false;
   if (!Guard(error, selectFailed, selectUnknown, [&] {
          wantsChildAttributes = parent->WantsChildAttributes();
          return true;
       })) {
      Stop();
      return;
   }
   if (wantsChildAttributes &&
       !DeliverAttributes(attributes, true,
                          [&](const char* rawName, const std::string& uri, const char* localName,
                              const char* value, bool) {
                             return GuardAttribute(error, rawName, [&] {
                                return parent->SetChildAttribute(rawName, uri, localName, value,
                                                                 error);
                             });
                          })) {
      Stop();
      return;
   }
   SoapParse::ContextHandler* child = nullptr;
   if (!Guard(error, selectFailed, selectUnknown, [&] {
          child = parent->SelectContextHandler(rawTag, *tag.uri, tag.localName, error);
          return child != nullptr;
       })) {
      Stop();
      return;
   }
   if (_contexts.size() == _contexts.capacity() &&
       !Afford(_contexts.capacity() * sizeof(ContextEntry))) {
      return;
   }
   _contexts.push_back({line, column, child, declared});

   if (child->WantsXsiType() &&
       !DeliverAttributes(attributes, false,
                          [&](const char*, const std::string&, const char*, const char* value,
                              bool isXsiType) {
                             if (!isXsiType) {
                                return true;
                             }
                             return Guard(error, "Unexpected exception setting XSI type: %1",
                                          "Unknown exception setting XSI type",
                                          [&] { return child->SetXsiType(value, error); });
                          })) {
      Stop();
      return;
   }
   if (child->WantsAttributes() &&
       !DeliverAttributes(attributes, true,
                          [&](const char* rawName, const std::string& uri, const char* localName,
                              const char* value, bool) {
                             return GuardAttribute(error, rawName, [&] {
                                return child->SetAttribute(rawName, uri, localName, value, error);
                             });
                          })) {
      Stop();
      return;
   }
   if (!Guard(error, "Unexpected exception from StartContext: %1",
              "Unknown exception from StartContext()",
              [&] { return child->StartContext(error); })) {
      Stop();
   }
}

void SAXLiteParser::EndElement() {
   FUNDIX_ASSERT(_contexts.size() > 1);
   std::string& error = *_error;
   _textLength = 0;
   SoapParse::ContextHandler* handler = _contexts.back().handler;
   if (!Guard(error, "Unexpected exception from EndContext(): %1",
              "Unknown exception from EndContext()", [&] { return handler->EndContext(error); })) {
      Stop();
      return;
   }
   PopEntry();
}

void SAXLiteParser::Characters(const char* data, int length) {
   std::string& error = *_error;
   // Handlers keep what they are given; a text of any size would cost its
   // size several times over.
   if (_maxTextLength > 0) {
      _textLength += length;
      if (_textLength > _maxTextLength) {
         error += Fundix::Format1("XML element text exceeds configured maximum %1 bytes",
                                  _maxTextLength);
         Stop();
         return;
      }
   }
   SoapParse::ContextHandler* handler = _contexts.back().handler;
   if (!Guard(error, "Unexpected exception from OnCharacters(): %1",
              "Unknown exception from OnCharacters()",
              [&] { return handler->OnCharacters(data, length, error); })) {
      Stop();
   }
}

void SAXLiteParser::EntityDeclaration(const char* name) {
   *_error += Fundix::Format1(
      "entity definition rejected for %1 - no entity definitions are allowed",
      Fundix::QuotePeerText(name));
   Stop();
}

}  // namespace Morvik
