#include "fundix/xml/xmlParserImpl.h"

#include <expat.h>

#include <climits>
#include <cstring>
#include <limits>
#include <new>
#include <typeinfo>

#include "fundix/xml/xmlDocHandlerImpl.h"
#include "fundix/xml/xmlLog.h"

namespace Fundix::Xml {

namespace {

constexpr int kFeedSize = 10240;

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
      self->_feed.OnEvent();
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
      int32_t line = ToInt32(XML_GetCurrentLineNumber(self->_expat));
      int32_t column = ToInt32(XML_GetCurrentColumnNumber(self->_expat));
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
   static void StartCData(void* userData) {
      Deliver(userData, [](XMLHandler* h) { h->StartCData(); });
   }
   static void EndCData(void* userData) {
      Deliver(userData, [](XMLHandler* h) { h->EndCData(); });
   }
   static void XmlDeclaration(void* userData, const XML_Char* version, const XML_Char* encoding,
                              int) {
      Deliver(userData, [&](XMLHandler* h) { h->XmlDeclaration(Text(version), Text(encoding)); });
   }
   // What no handler takes (the document type declaration, white space
   // outside the root): left out of the tree, but a token ended.
   static void Passed(void* userData, const XML_Char*, int) {
      static_cast<XMLParserImpl*>(userData)->_feed.OnEvent();
   }
   // Untrusted input may not declare entities: that is how entity expansion
   // attacks begin.
   static void EntityDeclaration(void* userData, const XML_Char* name, int, const XML_Char*, int,
                                 const XML_Char*, const XML_Char*, const XML_Char*,
                                 const XML_Char*) {
      XMLParserImpl* self = static_cast<XMLParserImpl*>(userData);
      self->_feed.OnEvent();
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
    : _handler(handler), _treeBuilder(TreeBuilderOf(handler)), _feed(kFeedSize, 0) {
   FUNDIX_ASSERT(handler != __null);
   _expat = XML_ParserCreate(nullptr);
   if (_expat == nullptr) {
      throw std::bad_alloc();
   }
}

XMLParserImpl::~XMLParserImpl() { XML_ParserFree(_expat); }

void XMLParserImpl::SetHandler(XMLHandler* handler) {
   FUNDIX_ASSERT(handler != __null);
   _handler = handler;
   _treeBuilder = TreeBuilderOf(handler);
}

void XMLParserImpl::Stop() {
   _stopped = true;
   XML_StopParser(_expat, XML_FALSE);
}

void XMLParserImpl::Feed(int length, bool isFinal) {
   if (XML_ParseBuffer(_expat, length, isFinal ? XML_TRUE : XML_FALSE) == XML_STATUS_ERROR) {
      const XML_LChar* text = XML_ErrorString(XML_GetErrorCode(_expat));
      throw XMLParseException(text != nullptr ? text : "Unknown XML_Parse failure",
                              ToInt32(XML_GetCurrentLineNumber(_expat)),
                              ToInt32(XML_GetCurrentColumnNumber(_expat)));
   }
   if (isFinal || length == 0 || _feed.Fed(length)) {
      return;
   }
   // A markup token longer than one text may be: refused as a limit is.
   if (_treeBuilder != nullptr) {
      _treeBuilder->NoteRefusal(
         "XML markup too long: " + std::to_string(_feed.Pending()) +
         " (max: " + std::to_string(_treeBuilder->GetLimits().maxTextChars) + ")");
   }
   throw XMLParseException(XML_ErrorString(XML_ERROR_ABORTED),
                           ToInt32(XML_GetCurrentLineNumber(_expat)),
                           ToInt32(XML_GetCurrentColumnNumber(_expat)));
}

void XMLParserImpl::Parse(Reader* in, bool untrusted, Ref<Document>& out) {
   if (XML_ParserReset(_expat, nullptr) != XML_TRUE) {
      throw std::bad_alloc();
   }
   XML_SetUserData(_expat, this);
   XML_SetElementHandler(_expat, Callbacks::StartElement, Callbacks::EndElement);
   XML_SetCharacterDataHandler(_expat, Callbacks::CharacterData);
   XML_SetProcessingInstructionHandler(_expat, Callbacks::ProcessingInstruction);
   XML_SetCommentHandler(_expat, Callbacks::Comment);
   XML_SetCdataSectionHandler(_expat, Callbacks::StartCData, Callbacks::EndCData);
   XML_SetXmlDeclHandler(_expat, Callbacks::XmlDeclaration);
   XML_SetEntityDeclHandler(_expat, Callbacks::EntityDeclaration);
   // Keeps entity expansion as it is; only tells the feed of tokens that
   // ended without an event of their own.
   XML_SetDefaultHandlerExpand(_expat, Callbacks::Passed);
   _untrusted = untrusted;
   _stopped = false;
   // One markup token of an untrusted document is bounded as one text is.
   _feed = ExpatFeed(kFeedSize, untrusted && _treeBuilder != nullptr
                                   ? _treeBuilder->GetLimits().maxTextChars
                                   : std::numeric_limits<int64_t>::max());

   Ref<Document> doc;
   _handler->StartDocument(untrusted, doc);
   try {
      for (;;) {
         // Straight into expat's buffer. One read is fed as it comes; a
         // grown feed is filled first.
         const int32_t want = _feed.NextSize();
         char* buffer = static_cast<char*>(XML_GetBuffer(_expat, want));
         if (buffer == nullptr) {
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
         } while (filled < want && _feed.Grown());
         Feed(filled, false);
         if (ended) {
            Feed(0, true);
            break;
         }
      }
   } catch (...) {
      try {
         _handler->EndDocument();
      } catch (...) {
         // The parse's own failure is the one reported.
      }
      throw;
   }
   _handler->EndDocument();
   out = doc;
}

void XMLParserImpl::Parse(const std::string& text, bool untrusted, Ref<Document>& out) {
   Ref<Reader> reader = new ViewReader(text);
   Parse(reader.Get(), untrusted, out);
}

void CreateXMLParser(XMLHandler* handler, Ref<XMLParser>& out) { out = new XMLParserImpl(handler); }

}  // namespace Fundix::Xml
