/*
 * Turns parts of a parsed SOAP document into values: primitive values from element texts, internal
 * names from wire names, and a method fault from a fault element. The conversions all take their
 * text from one lookup of an element's first text node and differ only in the parser they hand it
 * to. The name lookups fall back to the wire name, whereas reading a fault lets an unknown type
 * name end in an exception. The functions keep no state between calls.
 */
#include "morvik/soapUtil.h"

#include "fundix/main/exception.h"
#include "fundix/main/hexBase64.h"
#include "fundix/main/narrow.h"
#include "fundix/main/numberParse.h"
#include "fundix/main/peerText.h"
#include "fundix/main/printFormatter.h"
#include "fundix/main/stringUtil.h"
#include "fundix/xml/elementHelpers.h"
#include "idlex/core/types.h"
#include "morvik/managedMethod.h"
#include "morvik/soapDeserializeVisitor.h"
#include "morvik/type.h"
#include "morvik/version.h"

namespace Morvik {

using Fundix::Ref;
using Fundix::Xml::ElementNode;
using Fundix::Xml::Node;

// Comments and elements ahead of the text are skipped: "<!-- c -->text<b/>more" gives "text". The
// element itself must not be null.
std::string GetElementText(ElementNode* element) {
   for (Node* child = element->GetFirstChild(); child != nullptr;
        child = child->GetNextSibling()) {
      if (child->GetNodeType() == Node::TEXT_NODE) {
         return Fundix::Narrow<Fundix::Xml::TextNode>(child)->GetText();
      }
   }
   return std::string();
}

bool ParseBoolText(const std::string& text) {
   std::string lower = Fundix::ToLower(text);
   if (lower == "true" || lower == "1") return true;
   if (lower == "false" || lower == "0") return false;
   throw Fundix::TypeMismatchException(Fundix::QuotePeerText(lower));
}

template <>
bool ParseElementText<bool>(ElementNode* e) { return ParseBoolText(GetElementText(e)); }
// The range is that of the target type: "-128" reads, while "128" throws here and needs the 16-bit
// form.
template <>
int8_t ParseElementText<int8_t>(ElementNode* e) { return Fundix::ParseInt8(GetElementText(e)); }
template <>
int16_t ParseElementText<int16_t>(ElementNode* e) {
   return Fundix::ParseInt16(GetElementText(e));
}
template <>
int32_t ParseElementText<int32_t>(ElementNode* e) {
   return Fundix::ParseInt32(GetElementText(e));
}
template <>
int64_t ParseElementText<int64_t>(ElementNode* e) {
   return Fundix::ParseInt64(GetElementText(e));
}
template <>
float ParseElementText<float>(ElementNode* e) { return Fundix::ParseFloat(GetElementText(e)); }
template <>
double ParseElementText<double>(ElementNode* e) { return Fundix::ParseDouble(GetElementText(e)); }
template <>
std::string ParseElementText<std::string>(ElementNode* e) { return GetElementText(e); }
template <>
Uri ParseElementText<Uri>(ElementNode* e) { return Uri(GetElementText(e)); }
template <>
Binary ParseElementText<Binary>(ElementNode* e) {
   Binary bytes;
   Fundix::Base64Decode(GetElementText(e), bytes);
   return bytes;
}
template <>
Fundix::System::DateTime ParseElementText<Fundix::System::DateTime>(ElementNode* e) {
   Fundix::System::DateTime value;
   value.Parse(GetElementText(e));
   return value;
}

std::string TypeNameFromWire(Version* version, const std::string& wsdlName) {
   // Only a failed lookup is answered with the wire name; other exceptions reach the caller.
   try {
      return version->GetWsdlType(wsdlName)->GetName();
   } catch (const Fundix::NotFoundException&) {
      return wsdlName;
   }
}

std::string MethodNameFromWire(Version* version, const std::string& wsdlName) {
   try {
      return version->GetWsdlMethod(wsdlName)->GetFullName();
   } catch (const Fundix::NotFoundException&) {
      return wsdlName;
   }
}

void ParseSoapFault(ElementNode* faultElement, Version* version, Ref<MethodFault>& fault,
                    const std::string& server, const std::string& method) {
   std::string faultString;
   ElementNode* stringElement = faultElement->FindChildElement("faultstring");
   if (stringElement != nullptr) {
      // Only the very first child counts here, unlike in GetElementText: "<b>x</b>text" leaves
      // faultString empty, and the message then ends with its line feed.
      Node* first = stringElement->GetFirstChild();
      if (first != nullptr && first->GetNodeType() == Node::TEXT_NODE) {
         faultString = Fundix::Narrow<Fundix::Xml::TextNode>(first)->GetText();
      }
   }
   const std::string message = Fundix::Format3("Received SOAP response fault from [%1]: %2\n%3",
                                               server, method,
                                               Fundix::QuotePeerText(faultString));

   ElementNode* detail = faultElement->FindChildElement("detail");
   // A missing "detail" also ends up as a null value, so the check below covers both cases.
   ElementNode* value = Fundix::Xml::GetFirstChildElement(detail);
   // sizeof counts the terminating NUL, hence the minus one: 6 - 1 = 5.
   const size_t suffix = sizeof("Fault") - 1;
   // At least one character must remain for the type name: "Fault" is refused, "XFault" gives "X",
   // and "FailureFault" gives 12 - 5 = 7 characters, "Failure".
   if (value == nullptr || value->GetName().size() <= suffix) {
      throw Fault::SystemError::Exception("invalid response");
   }
   const std::string& name = value->GetName();
   Type* type = version->GetWsdlType(name.substr(0, name.size() - suffix));

   Ref<SoapDeserializationVistor> reader;
   CreateSoapDeserializationVistor(version, value, reader, type, false);
   Ref<Any> read;
   DeserializeWithVisitor(reader.Get(), read, nullptr);
   if (read.IsNull()) {
      // A detail from which nothing could be read is no fault to report.
      throw Fault::SystemError::Exception("invalid response");
   }
   MethodFault* parsed = Fundix::Narrow<MethodFault>(read.Get());
   // Set after reading, so this text replaces any message the detail carried.
   parsed->message = message;
   fault = parsed;
}

}  // namespace Morvik
