// The XML parser: expat tokenizes and checks well-formedness, a handler turns
// its events into a node tree. Input that is not trusted (anything a remote
// peer sent) is parsed with size limits and without entity declarations.
#pragma once

#include <cstdint>
#include <string>

#include "fundix/main/exception.h"
#include "fundix/main/reader.h"
#include "fundix/xml/node.h"
#include "public/fundix/common.h"

namespace Fundix::Xml {

// Malformed input, a refused entity declaration or an exceeded limit. The
// message is expat's text for the error ("mismatched tag", "parsing aborted"
// ...); the position is where expat stood when the parse failed.
class XMLParseException : public Exception {
public:
   XMLParseException(const std::string& message, int32_t lineNumber, int32_t columnNumber = -1);

   // From 1.
   int32_t GetLineNumber() const { return _lineNumber; }
   // From 0; -1 when unknown.
   int32_t GetColumnNumber() const { return _columnNumber; }

   FUNDIX_EXCEPTION_COPY_OPERATIONS(XMLParseException)

private:
   int32_t _lineNumber;
   int32_t _columnNumber;
};

// Thrown by a handler to stop the parse; carries no message.
class ParsingAbortedException : public Exception {
public:
   ParsingAbortedException() : Exception("") {}
   FUNDIX_EXCEPTION_COPY_OPERATIONS(ParsingAbortedException)
};

// Receives the parser's events. Names are qualified names as written.
class XMLHandler : public virtual Object {
public:
   virtual void ProcessingInstruction(const std::string& target, const std::string& data) = 0;
   // attributes: expat's null-terminated array of name, value, name, value...
   // (values normalized, references replaced). line from 1, column from 0.
   virtual void StartElement(const std::string& name, int32_t line, int32_t column,
                             const char** attributes) = 0;
   virtual void EndElement(const std::string& name) = 0;
   virtual void StartCData() = 0;
   virtual void EndCData() = 0;
   virtual void Comment(const std::string& text) = 0;
   // One piece of text; a run of text may come in several pieces.
   virtual void CharacterData(const char* data, int32_t length) = 0;
   // Absent values are empty.
   virtual void XmlDeclaration(const std::string& version, const std::string& encoding) = 0;
   virtual void StartDocument(Ref<Document>& out) = 0;
   virtual void StartDocument(bool untrusted, Ref<Document>& out) = 0;
   virtual void EndDocument() = 0;
};

// One parse at a time; a parser is reused for any number of documents.
class XMLParser : public virtual Object {
public:
   // Trusted input.
   virtual void Parse(Reader* in, Ref<Document>& out) = 0;
   virtual void Parse(const std::string& text, Ref<Document>& out) = 0;
   // On failure out is left as it was.
   virtual void Parse(Reader* in, bool untrusted, Ref<Document>& out) = 0;
   virtual void Parse(const std::string& text, bool untrusted, Ref<Document>& out) = 0;
   virtual void SetHandler(XMLHandler* handler) = 0;
   // No reference is added.
   virtual XMLHandler* GetHandler() const = 0;
};

// The tree-building handler, with the limits for untrusted input read from
// the application's configuration ("fundix/xml/doc/maxChars",
// "fundix/xml/doc/maxNodes", "fundix/xml/doc/maxDepth").
void CreateXMLDocHandler(Ref<XMLHandler>& out);
void CreateXMLParser(XMLHandler* handler, Ref<XMLParser>& out);

}  // namespace Fundix::Xml
