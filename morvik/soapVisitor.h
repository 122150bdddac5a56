// The SOAP serialization visitor: writes values of the object model as
// SOAP-encoded XML into a Writer, driven by the serialization walk
// (morvik/serializeVisitor.h). It is the one place that fixes how a value
// looks on the wire: element names and prefixes, when xsi:type is written
// and with which namespace declaration, arrays with and without wrapper,
// text escaping, numbers, date-times, byte sequences, managed-object
// references, link keys, faults, and an optional pretty layout.
//
// It writes no XML declaration and no envelope: the method element around
// the values (xmlns="urn:" + the version's namespace) is the SOAP binding's,
// the envelope (which declares the xsd and xsi prefixes) the stub adapter's.
// A value written without a field (a root) carries those declarations
// itself.
#pragma once

#include <cstdint>
#include <string>

#include "fundix/main/writer.h"
#include "morvik/serializeVisitor.h"

namespace Morvik {

class Version;

// Visitor flags.
enum : uint32_t {
   // Every method fault in its wrapped form (a wrapper element holding
   // "fault" and "localizedMessage"), also at the top of the output.
   SOAP_WRAP_FAULTS = 1,
   // Line feeds and three spaces of indentation per level.
   SOAP_PRETTY = 2,
   // Comments ("optional", "array start", "array end"); with SOAP_PRETTY only.
   SOAP_COMMENTS = 4,
};

// Stores into out a new visitor that writes to writer for messages of
// version (not null), releasing what out held. defaultServerGuid (null:
// none) is the server identity written with references that carry none of
// their own, when the version is an internal one; rootElementName (null:
// "obj") names the element of a value walked without a field.
void CreateSoapSerializationVisitor(Fundix::Writer* writer, Version* version,
                                    const char* defaultServerGuid, const char* rootElementName,
                                    uint32_t flags, Fundix::Ref<SerializationVisitor>& out);

// Writes text escaped for XML content and attribute values: the five markup
// characters as entities, tab, line feed and carriage return as they are,
// every other byte below 32 as "%" and two lower-case hexadecimal digits
// (byte 1 gives "%01"), every other byte unchanged. "%" itself is not
// escaped: that is the form hosts read. scratch is the caller's reusable
// buffer.
void EscapeXmlText(Fundix::Writer* writer, const std::string& text, std::string& scratch);

}  // namespace Morvik
