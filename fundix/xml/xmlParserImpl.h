#pragma once

#include <string>

#include "fundix/main/object.h"
#include "fundix/xml/expatFeed.h"
#include "fundix/xml/xmlParser.h"

struct XML_ParserStruct;

namespace Fundix::Xml {

class XMLDocHandlerImpl;

// A thin layer over one expat parser, created once without namespace
// processing (qualified names reach the handler as written) and reset at
// the start of every parse.
class XMLParserImpl : public XMLParser, public ObjectImpl {
public:
   explicit XMLParserImpl(XMLHandler* handler);
   ~XMLParserImpl() override;

   void Parse(Reader* in, Ref<Document>& out) override { Parse(in, false, out); }
   void Parse(const std::string& text, Ref<Document>& out) override { Parse(text, false, out); }
   void Parse(Reader* in, bool untrusted, Ref<Document>& out) override;
   void Parse(const std::string& text, bool untrusted, Ref<Document>& out) override;
   void SetHandler(XMLHandler* handler) override;
   XMLHandler* GetHandler() const override { return _handler.Get(); }

private:
   struct Callbacks;

   // Parses length bytes of expat's buffer; the parse exception on failure,
   // or when one markup token grew past the bound of the feed.
   void Feed(int length, bool isFinal);
   // Ends the parse in progress; expat's current feed then fails with its
   // text for an aborted parse. Later events are ignored.
   void Stop();

   Ref<XMLHandler> _handler;
   // The handler when it is the standard tree builder, which is told of
   // elements without copies of their names; null for any other handler.
   XMLDocHandlerImpl* _treeBuilder = nullptr;
   XML_ParserStruct* _expat;
   bool _untrusted = false;
   bool _stopped = false;
   ExpatFeed _feed;
   std::string _name;  // the element name of the current event
};

}  // namespace Fundix::Xml
