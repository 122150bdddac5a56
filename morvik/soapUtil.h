// Small routines of the SOAP layer over a parsed document: the method fault
// of a SOAP fault, and element texts converted into primitive values.
#pragma once

#include <cstdint>
#include <string>

#include "fundix/system/dateTime.h"
#include "fundix/xml/node.h"
#include "public/morvik/textKinds.h"

namespace Morvik {

class MethodFault;
class Version;

// Reads the SOAP 1.1 Fault element F of a response into the method fault
// the server reported: the fault value is the first non-nil child element of
// F's "detail" child, named after the fault's wire type name and "Fault".
// The fault's message becomes "Received SOAP response fault from
// [<server>]: <method>\n<faultstring>". fault changes only on success.
// No usable detail throws the SystemError fault "invalid response"; a name
// the version does not know its NotFoundException; a value that is not a
// fault TypeMismatchException.
void ParseSoapFault(Fundix::Xml::ElementNode* faultElement, Version* version,
                    Fundix::Ref<MethodFault>& fault, const std::string& server,
                    const std::string& method);

// The value of the element's first child node that is a text node ("" when
// there is none); later text nodes are not joined to it.
std::string GetElementText(Fundix::Xml::ElementNode* element);

// The element's text converted, without trimming: "true"/"1" and
// "false"/"0" in any case for bool (anything else TypeMismatchException with
// the lower-cased text), the runtime's number parsers, base64 for bytes and
// the date-time parser, each with its own exception.
template <class T>
T ParseElementText(Fundix::Xml::ElementNode* element);

// The conversions of ParseElementText over a text.
bool ParseBoolText(const std::string& text);

// The internal name of the type, or the full name of the method, that
// version knows by a wire name; a name the version does not know is
// answered as it is.
std::string TypeNameFromWire(Version* version, const std::string& wsdlName);
std::string MethodNameFromWire(Version* version, const std::string& wsdlName);

}  // namespace Morvik
