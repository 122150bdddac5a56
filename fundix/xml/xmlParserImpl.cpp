#include "fundix/xml/xmlParserImpl.h"

#include <expat.h>

#include <climits>
#include <cstring>
#include <limits>
#include <new>
#include <typeinfo>

#include "fundix/system/heapRelease.h"
#include "fundix/xml/xmlDocHandlerImpl.h"
#include "fundix/xml/xmlLog.h"

namespace Fundix::Xml {

namespace {

constexpr int kFeedSize = 10240;

// What expat may keep after a document for the next one: its first buffer
// and the tables of a small document.
constexpr int64_t kKeptExpatBytes = 256 * 1024;
// A refused document whose tree took this much at some point gives its
// memory back to the system.
constexpr uint64_t kReleaseBytes = 1024 * 1024;

std::string Text(const XML_Char* text) {
   return text != nullptr ? std::string(text) : std::string();
}

int32_t ToInt32(XML_Size value) {
   return value > static_cast<XML_Size>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(value);
}

// Reads a string without copying it; Parse from a string needs nothing more.
class ViewReader : public Reader, public ObjectImpl {
public:
   explicit ViewReader(const std::string& text) : _text(text) {}
   int32_t Read(void* buffer, int32_t length) override {
      FUNDIX_ASSERT(length >= 0);
      size_t remaining = _text.size() - _position;
      if (remaining == 0) {
         return -1;
      }
      size_t count =
          remaining < static_cast<size_t>(length) ? remaining : static_cast<size_t>(length);
      std::memcpy(buffer, _text.data() + _position, count);
      _position += count;
      return static_cast<int32_t>(count);
   }
   void Close() override {}

private:
   const std::string& _text;
   size_t _position = 0;
};

}  // namespace

XMLParseException::XMLParseException(const std::string& message, int32_t lineNumber,
                                     int32_t columnNumber)
    : Exception(message), _lineNumber(lineNumber), _columnNumber(columnNumber) {}

// expat's callbacks. None lets an exception cross expat: a handler's
// exception stops the parse instead.
struct XMLParserImpl::Callbacks {
   template <class Event>
   static void Deliver(void* userData, Event&& event) {
      XMLParserImpl* self = static_cast<XMLParserImpl*>(userData);
      if (self->_stopped) {
         return;
      }
      try {
         event(self->_handler.Get());
      } catch (const ParsingAbortedException&) {
         self->Stop();
      } catch (const Exception& e) {
         Detail::LogError(std::string("Unexpected exception parsing XML document: ") + e.what());
         self->Stop();
      } catch (...) {
         Detail::LogError("Unknown exception parsing XML document");
         self->Stop();
      }
   }

   // Element names go through one string of the parser, which keeps its
   // storage from element to element.
   static void StartElement(void* userData, const XML_Char* name, const XML_Char** attributes) {
      XMLParserImpl* self = static_cast<XMLParserImpl*>(userData);
      int32_t line = ToInt32(XML_GetCurrentLineNumber(self->_expat->Get()));
      int32_t column = ToInt32(XML_GetCurrentColumnNumber(self->_expat->Get()));
      if (XMLDocHandlerImpl* builder = self->_treeBuilder) {
         Deliver(userData, [&](XMLHandler*) {
            builder->StartElement(std::string_view(name), line, column, attributes);
         });
         return;
      }
      self->_name.assign(name);
      Deliver(userData,
              [&](XMLHandler* h) { h->StartElement(self->_name, line, column, attributes); });
   }
   static void EndElement(void* userData, const XML_Char* name) {
      XMLParserImpl* self = static_cast<XMLParserImpl*>(userData);
      if (XMLDocHandlerImpl* builder = self->_treeBuilder) {
         Deliver(userData, [&](XMLHandler*) { builder->EndElement(); });
         return;
      }
      self->_name.assign(name);
      Deliver(userData, [&](XMLHandler* h) { h->EndElement(self->_name); });
   }
   static void CharacterData(void* userData, const XML_Char* data, int length) {
      Deliver(userData, [&](XMLHandler* h) { h->CharacterData(data, length); });
   }
   static void ProcessingInstruction(void* userData, const XML_Char* target, const XML_Char* data) {
      Deliver(userData, [&](XMLHandler* h) { h->ProcessingInstruction(Text(target), Text(data)); });
   }
   static void Comment(void* userData, const XML_Char* text) {
      Deliver(userData, [&](XMLHandler* h) { h->Comment(Text(text)); });
   }
   // The feed reads a CDATA section's bytes as its text, not as markup.
   static void StartCData(void* userData) {
      static_cast<XMLParserImpl*>(userData)->_feed.CDataStarted();
      Deliver(userData, [](XMLHandler* h) { h->StartCData(); });
   }
   static void EndCData(void* userData) {
      static_cast<XMLParserImpl*>(userData)->_feed.CDataEnded();
      Deliver(userData, [](XMLHandler* h) { h->EndCData(); });
   }
   static void XmlDeclaration(void* userData, const XML_Char* version, const XML_Char* encoding,
                              int) {
      Deliver(userData, [&](XMLHandler* h) { h->XmlDeclaration(Text(version), Text(encoding)); });
   }
   // What no handler takes (the document type declaration, white space
   // outside the root) is left out of the tree; the declaration's bytes are
   // counted as it goes.
   static void Passed(void* userData, const XML_Char* data, int length) {
      XMLParserImpl* self = static_cast<XMLParserImpl*>(userData);
      if (self->_stopped) {
         return;
      }
      XML_Parser expat = self->_expat->Get();
      const ExpatFeed::Refusal refusal = self->_feed.Passed(
          data, length, XML_GetCurrentByteIndex(expat), XML_GetCurrentByteCount(expat));
      if (refusal != ExpatFeed::Refusal::kNone) {
         self->StopWithRefusal(self->RefusalText(refusal));
      }
   }
   static void EndDoctype(void* userData) {
      static_cast<XMLParserImpl*>(userData)->_feed.DoctypeEnded();
   }
   // Untrusted input may not declare entities: that is how entity expansion
   // attacks begin.
   static void EntityDeclaration(void* userData, const XML_Char* name, int, const XML_Char*, int,
                                 const XML_Char*, const XML_Char*, const XML_Char*,
                                 const XML_Char*) {
      XMLParserImpl* self = static_cast<XMLParserImpl*>(userData);
      if (!self->_untrusted || self->_stopped) {
         return;
      }
      try {
         Detail::LogError("XML entity \"" + Text(name) +
                          "\" was defined in the input.\nThe parser is configured to reject XML "
                          "entity definitions.");
      } catch (...) {
      }
      self->Stop();
   }
};

namespace {

// The handler, when it is the standard tree builder itself (a class derived
// from it may change what its operations do, and is called through them).
XMLDocHandlerImpl* TreeBuilderOf(XMLHandler* handler) {
   return handler != nullptr && typeid(*handler) == typeid(XMLDocHandlerImpl)
             ? static_cast<XMLDocHandlerImpl*>(handler)
             : nullptr;
}

}  // namespace

XMLParserImpl::XMLParserImpl(XMLHandler* handler)
    : _handler(handler), _treeBuilder(TreeBuilderOf(handler)), _feed(kFeedSize, {}) {
   FUNDIX_ASSERT(handler != __null);
   _expat = std::make_unique<ExpatParser>();
}

XMLParserImpl::~XMLParserImpl() = default;

void XMLParserImpl::SetHandler(XMLHandler* handler) {
   FUNDIX_ASSERT(handler != __null);
   _handler = handler;
   _treeBuilder = TreeBuilderOf(handler);
}

void XMLParserImpl::Stop() {
   _stopped = true;
   XML_StopParser(_expat->Get(), XML_FALSE);
}

void XMLParserImpl::NoteRefusal(const std::string& text) {
   try {
      if (_treeBuilder != nullptr) {
         _treeBuilder->NoteRefusal(text);
      } else {
         Detail::LogWarning(text);
      }
   } catch (...) {
      // Out of memory: the parse still ends as refused.
   }
}

void XMLParserImpl::StopWithRefusal(const std::string& text) {
   NoteRefusal(text);
   Stop();
}

std::string XMLParserImpl::RefusalText(ExpatFeed::Refusal refusal) const {
   const ExpatFeed::Bounds& bounds = _feed.GetBounds();
   const std::string figure = std::to_string(_feed.RefusedFigure());
   switch (refusal) {
      case ExpatFeed::Refusal::kToken:
         return "XML markup too long: " + figure + " (max: " + std::to_string(bounds.maxToken) +
                ")";
      case ExpatFeed::Refusal::kAttributes:
         return "XML start tag has too many attributes: " + figure +
                " (max: " + std::to_string(bounds.maxAttributes) + ")";
      case ExpatFeed::Refusal::kDoctype:
         return "XML document type declaration too long: " + figure +
                " bytes (max: " + std::to_string(bounds.maxDoctype) + ")";
      case ExpatFeed::Refusal::kNone:
         break;
   }
   FUNDIX_NOT_REACHED();
}

void XMLParserImpl::ThrowAborted() {
   XML_Parser expat = _expat->Get();
   throw XMLParseException(XML_ErrorString(XML_ERROR_ABORTED),
                           ToInt32(XML_GetCurrentLineNumber(expat)),
                           ToInt32(XML_GetCurrentColumnNumber(expat)));
}

void XMLParserImpl::RefuseFeed(ExpatFeed::Refusal refusal) {
   NoteRefusal(RefusalText(refusal));
   ThrowAborted();
}

void XMLParserImpl::Feed(const char* data, int length, bool isFinal) {
   const bool counted = !isFinal && length > 0;
   if (counted) {
      const ExpatFeed::Refusal refusal = _feed.Before(data, length);
      if (refusal != ExpatFeed::Refusal::kNone) {
         RefuseFeed(refusal);
      }
   }
   XML_Parser expat = _expat->Get();
   XML_Status status;
   {
      ExpatParser::Tables counting(*_expat);
      status = XML_ParseBuffer(expat, length, isFinal ? XML_TRUE : XML_FALSE);
   }
   if (status == XML_STATUS_ERROR) {
      if (_expat->Refused()) {
         // Refused by the bound of expat's memory, not out of memory.
         NoteRefusal(_expat->Refusal());
         ThrowAborted();
      }
      const XML_LChar* text = XML_ErrorString(XML_GetErrorCode(expat));
      throw XMLParseException(text != nullptr ? text : "Unknown XML_Parse failure",
                              ToInt32(XML_GetCurrentLineNumber(expat)),
                              ToInt32(XML_GetCurrentColumnNumber(expat)));
   }
   if (counted) {
      const ExpatFeed::Refusal refusal = _feed.After(data, length, XML_GetCurrentByteIndex(expat));
      if (refusal != ExpatFeed::Refusal::kNone) {
         RefuseFeed(refusal);
      }
   }
}

void XMLParserImpl::Settle(bool failed) {
   if (_expat == nullptr) {
      return;
   }
   // The account belongs to the handler, which may change before the next
   // document.
   _expat->ChargeTo(nullptr);
   if (!_untrusted) {
      return;
   }
   const bool large =
       _expat->TableBytes() + _expat->BufferBytes() > kKeptExpatBytes || _feed.EverGrown();
   if (!failed && !large) {
      return;
   }
   _expat.reset();
   // What a large document made us take goes back to the system, not only to
   // this thread's arena; a small one's is not worth a walk over every arena
   // (a ping's document is read on the completion thread).
   if (large || (_treeBuilder != nullptr && _treeBuilder->PeakBytes() >= kReleaseBytes)) {
      System::ReleaseFreeHeap();
   }
}

void XMLParserImpl::Parse(Reader* in, bool untrusted, Ref<Document>& out) {
   if (_expat == nullptr) {
      _expat = std::make_unique<ExpatParser>();
   }
   XML_Parser expat = _expat->Get();
   {
      ExpatParser::Tables counting(*_expat);
      if (XML_ParserReset(expat, nullptr) != XML_TRUE) {
      throw std::bad_alloc();
   }
      XML_SetUserData(expat, this);
      XML_SetElementHandler(expat, Callbacks::StartElement, Callbacks::EndElement);
      XML_SetCharacterDataHandler(expat, Callbacks::CharacterData);
      XML_SetProcessingInstructionHandler(expat, Callbacks::ProcessingInstruction);
      XML_SetCommentHandler(expat, Callbacks::Comment);
      XML_SetCdataSectionHandler(expat, Callbacks::StartCData, Callbacks::EndCData);
      XML_SetXmlDeclHandler(expat, Callbacks::XmlDeclaration);
      XML_SetEntityDeclHandler(expat, Callbacks::EntityDeclaration);
      XML_SetEndDoctypeDeclHandler(expat, Callbacks::EndDoctype);
      // Keeps entity expansion as it is; takes what no other handler does.
      XML_SetDefaultHandlerExpand(expat, Callbacks::Passed);
   }
   _untrusted = untrusted;
   _stopped = false;
   // An untrusted document's tokens and declaration are bounded; a tree
   // builder's limits bound one token as one text, and expat's own memory
   // with the tree's.
   ExpatFeed::Bounds bounds;
   MemoryBudget* budget = nullptr;
   if (untrusted) {
      bounds.maxAttributes = kUntrustedMaxAttributes;
      bounds.maxDoctype = kUntrustedMaxDoctypeBytes;
      if (_treeBuilder != nullptr) {
         bounds.maxToken = _treeBuilder->GetLimits().maxTextChars;
         budget = &_treeBuilder->GetBudget();
      }
   }
   _feed.Restart(bounds);
   _expat->Forget();

   Ref<Document> doc;
   _handler->StartDocument(untrusted, doc);
   // After the start, which begins the tree's account afresh.
   _expat->ChargeTo(budget);
   try {
      for (;;) {
         // Straight into expat's buffer, filled before it is fed: a reader
         // that hands out a few bytes at a time (a body of tiny chunks)
         // would otherwise cost a parse for each.
         const int32_t want = _feed.NextSize();
         char* buffer;
         {
            ExpatParser::Buffer counting(*_expat);
            buffer = static_cast<char*>(XML_GetBuffer(expat, want));
         }
         if (buffer == nullptr) {
            if (_expat->Refused()) {
               NoteRefusal(_expat->Refusal());
               ThrowAborted();
            }
            throw std::bad_alloc();
         }
         int32_t filled = 0;
         bool ended = false;
         do {
            int32_t got = in->Read(buffer + filled, want - filled);
            if (got < 0) {
               ended = true;
               break;
            }
            filled += got;
         } while (filled < want);
         Feed(buffer, filled, false);
         if (ended) {
            Feed(nullptr, 0, true);
            break;
         }
      }
   } catch (...) {
      try {
         _handler->EndDocument();
      } catch (...) {
         // The parse's own failure is the one reported.
      }
      Settle(true);
      throw;
   }
   _handler->EndDocument();
   Settle(false);
   out = doc;
}

void XMLParserImpl::Parse(const std::string& text, bool untrusted, Ref<Document>& out) {
   Ref<Reader> reader = new ViewReader(text);
   Parse(reader.Get(), untrusted, out);
}

void CreateXMLParser(XMLHandler* handler, Ref<XMLParser>& out) { out = new XMLParserImpl(handler); }

}  // namespace Fundix::Xml
