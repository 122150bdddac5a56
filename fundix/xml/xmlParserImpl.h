#pragma once

#include <memory>
#include <string>

#include "fundix/main/object.h"
#include "fundix/xml/expatFeed.h"
#include "fundix/xml/expatParser.h"
#include "fundix/xml/xmlParser.h"

namespace Fundix::Xml {

class XMLDocHandlerImpl;

// A thin layer over one expat parser, without namespace processing
// (qualified names reach the handler as written), reset at the start of
// every parse. What an untrusted document made expat hold is not kept: after
// such a document is refused, or when it left expat holding more than a
// small document does, the expat parser goes and the next parse makes a
// new one.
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

   // Parses length bytes of expat's buffer at data; the parse exception on
   // failure, or when the document passed a bound of the feed or of expat's
   // memory.
   void Feed(const char* data, int length, bool isFinal);
   // Ends the parse in progress; expat's current feed then fails with its
   // text for an aborted parse. Later events are ignored.
   void Stop();
   // A bound of an untrusted document passed: the refusal is logged (and
   // kept by the tree builder), and the parse stops (from a callback) or
   // fails (RefuseFeed, between feeds).
   void NoteRefusal(const std::string& text);
   void StopWithRefusal(const std::string& text);
   [[noreturn]] void RefuseFeed(ExpatFeed::Refusal refusal);
   std::string RefusalText(ExpatFeed::Refusal refusal) const;
   [[noreturn]] void ThrowAborted();
   // After a document: drops expat's parser when what the document made it
   // hold should not stay, and gives the heap back after a large one.
   void Settle(bool failed);

   Ref<XMLHandler> _handler;
   // The handler when it is the standard tree builder, which is told of
   // elements without copies of their names; null for any other handler.
   XMLDocHandlerImpl* _treeBuilder = nullptr;
   // Made for the first parse and again after one that dropped it.
   std::unique_ptr<ExpatParser> _expat;
   bool _untrusted = false;
   bool _stopped = false;
   ExpatFeed _feed;
   std::string _name;  // the element name of the current event
};

}  // namespace Fundix::Xml
