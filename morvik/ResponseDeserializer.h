// The reader of successful SOAP method responses (HTTP status 200). The body
// is streamed from the HTTP reader in chunks straight into expat's buffer
// and parsed by the SAX-lite parser under a fixed chain of handlers: the
// document must be a SOAP 1.1 Envelope whose Body holds the method's
// response element, whose "returnval" children (none for a void method, one
// per item for an array) hold the result. The result is built directly as
// object-model values; no copy of the body and no document tree is made.
#pragma once

#include <cstdint>
#include <string>

#include "fundix/main/object.h"
#include "morvik/soapParse/SAXLiteParser.h"
#include "morvik/soapParse/typedHandlers.h"

namespace Fundix {
class Reader;
}

namespace Morvik {

class Any;
class ManagedMethod;
class Version;

// A host's answer is outside input: API answers nest far less than this and
// hold far fewer elements, while a deeper or larger document would exhaust
// the handler stacks or memory (pool threads have small stacks, and
// releasing a deeply nested value recurses).
constexpr int32_t kResponseMaxDepth = 128;
constexpr int32_t kResponseMaxElementCount = 10'000'000;

// The bytes read from the body at a time.
constexpr int32_t kResponseChunkSize = 8172;

// One text value (the character data of one element) and one markup token
// at most: a value of any size would be kept several times over while it is
// read and built. A host's texts are a few hundred bytes.
constexpr int64_t kResponseMaxTextLength = 4 * 1024 * 1024;

// The memory one answer may make its reader take beyond its largest text.
// The answers of a check hold a few KiB, while a body of empty items within
// the body's bound would build thirty times its size, once for each host
// checked at once: bytes and elements read bound no memory.
constexpr int64_t kResponseMaxStructureBytes = 8 * 1024 * 1024;

// What one text costs at most while it is read and kept, in times its
// length: its buffer, grown by doubling as it arrives (up to twice the
// text), and the copy its holder takes.
constexpr int64_t kResponseTextCost = 3;

// The memory budget of one answer under a text bound of maxTextLength (0 or
// less: none): kResponseMaxStructureBytes beyond what one text of that
// length costs, so that the largest text the bound admits still passes; no
// budget without a text bound.
int64_t ResponseMaxBytes(int64_t maxTextLength);


// One per response, made on the caller's stack: the parser of the body and
// the list of required properties the response left out because they are
// newer than its version (read it after a successful call).
class ResponseDeserializer : public SAXLiteParser {
public:
   explicit ResponseDeserializer(int32_t maxDepth = kResponseMaxDepth,
                                 int32_t maxElementCount = kResponseMaxElementCount,
                                 int64_t maxTextLength = kResponseMaxTextLength)
      : ResponseDeserializer(maxDepth, maxElementCount, maxTextLength,
                             ResponseMaxBytes(maxTextLength)) {}
   // maxBytes (0 or less: none): the memory budget of the answer.
   ResponseDeserializer(int32_t maxDepth, int32_t maxElementCount, int64_t maxTextLength,
                        int64_t maxBytes)
      : SAXLiteParser(kResponseChunkSize, maxDepth, maxElementCount, maxTextLength, maxBytes) {}

   SoapParse::AbsentPropertyList& GetAbsentProperties() { return _absentProperties; }

private:
   SoapParse::AbsentPropertyList _absentProperties;
};

// Reads the response of method, called in version, from body into result
// (released first; null for a void method or an absent optional result).
// The body is parsed in blocks of kResponseChunkSize bytes, each filled
// from as many reads as it takes (the last one ends with the body); while a
// long markup token is unfinished, the blocks grow.
// False when the response cannot be used: error then holds the reasons and,
// innermost first, each open element's context with the line and column
// where it started, the document's own ("while parsing HTTP response for
// method ...", line 1, column 0) last. What was built of a refused answer
// is released then (result and the absent-property list emptied), and
// the memory given back to the system with the deserializer when it was
// much.
bool DeserializeResponseBody(ResponseDeserializer& deserializer, Fundix::Reader* body,
                             ManagedMethod* method, Version* version, Fundix::Ref<Any>& result,
                             std::string& error);

}  // namespace Morvik
