#include "morvik/soapVisitor.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/main/hexBase64.h"
#include "fundix/main/narrow.h"
#include "idlex/core/types.h"
#include "lib/misc/wipe.h"
#include "lib/string/hexDigits.h"
#include "morvik/dataType.h"
#include "morvik/enumType.h"
#include "morvik/managedType.h"
#include "morvik/type.h"
#include "morvik/typeMap.h"
#include "morvik/version.h"
#include "public/morvik/Primitive.h"

namespace Morvik {

namespace {

using Field = SerializationVisitor::Field;

const char kSchemaDeclarations[] =
   " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
   " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
const char kXsdPrefix[] = "xsd:";
const char kInternal[] = "internal";
const char kMoRefWsdlName[] = "ManagedObjectReference";
const char kLocalizedMethodFault[] = "LocalizedMethodFault";

// The internal twin of "idlex.version.version1": a message version that
// includes it sends server identities with references. Looked up on first
// need and kept for the life of the process (versions are never freed).
std::atomic<Version*> gServerGuidVersion{nullptr};

Version* ServerGuidVersion() {
   Version* version = gServerGuidVersion.load(std::memory_order_acquire);
   if (version == nullptr) {
      version = GetInternalVersion("idlex.version.version1");
      gServerGuidVersion.store(version, std::memory_order_release);
   }
   return version;
}

// The longest number text the wire form allows: what the formatter's buffer
// of the fixed-point form holds.
constexpr size_t kFixedTextLimit = 49;

// A float or double as text, independent of the C locale. The fixed form with
// six decimals ("1.500000") is kept whenever it reads back to the same value
// and fits; a value it would change (1e-7 would become 0) or that needs a
// longer text is written in the shortest text that reads back exactly
// ("1e-07", "0.3333333333333333", "-1e+42"). NaN and infinities keep the
// C library's texts.
template <class F>
std::string_view RealText(F value, char* buffer, size_t size) {
   FUNDIX_ASSERT(size > kFixedTextLimit);
   char* end = buffer + size;
   auto fixed = std::to_chars(buffer, buffer + kFixedTextLimit, static_cast<double>(value),
                              std::chars_format::fixed, 6);
   if (fixed.ec == std::errc()) {
      if (!std::isfinite(value)) {
         return std::string_view(buffer, fixed.ptr - buffer);
      }
      F readBack{};
      auto parsed = std::from_chars(buffer, fixed.ptr, readBack);
      if (parsed.ec == std::errc() && parsed.ptr == fixed.ptr && readBack == value) {
         return std::string_view(buffer, fixed.ptr - buffer);
      }
   }
   auto shortest = std::to_chars(buffer, end, value);
   FUNDIX_ASSERT(shortest.ec == std::errc());
   return std::string_view(buffer, shortest.ptr - buffer);
}

template <class I>
std::string_view IntegerText(I value, char* buffer, size_t size) {
   auto result = std::to_chars(buffer, buffer + size, value);
   FUNDIX_ASSERT(result.ec == std::errc());
   return std::string_view(buffer, result.ptr - buffer);
}

// Whether a byte is written as something else than itself.
bool NeedsEscape(unsigned char c) {
   switch (c) {
      case '<':
      case '>':
      case '&':
      case '\'':
      case '"':
         return true;
      case '\t':
      case '\n':
      case '\r':
         return false;
      default:
         return c < 32;
   }
}

}  // namespace

void EscapeXmlText(Fundix::Writer* writer, const std::string& text, std::string& scratch) {
   size_t first = 0;
   while (first < text.size() && !NeedsEscape(static_cast<unsigned char>(text[first]))) {
      first++;
   }
   if (first == text.size()) {
      // Nothing to change: the text goes out as it is.
      if (!text.empty()) {
         writer->Write(text.data(), static_cast<int32_t>(text.size()));
      }
      return;
   }
   // Room for the longest form of every byte, so the text never moves while
   // it grows: what the scratch held before (a password, say) is wiped
   // before its memory is given up, never left behind by a reallocation.
   const size_t most = text.size() * 6;
   if (scratch.capacity() < most) {
      Wipe_String(&scratch);
      scratch.reserve(most);
   }
   scratch.clear();
   scratch.append(text, 0, first);
   for (size_t i = first; i < text.size(); i++) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      switch (c) {
         case '<': scratch += "&lt;"; break;
         case '>': scratch += "&gt;"; break;
         case '&': scratch += "&amp;"; break;
         case '\'': scratch += "&apos;"; break;
         case '"': scratch += "&quot;"; break;
         default:
            if (NeedsEscape(c)) {
               scratch += '%';
               scratch += kHexDigitsLower[c >> 4];
               scratch += kHexDigitsLower[c & 15];
            } else {
               scratch += static_cast<char>(c);
            }
      }
   }
   writer->Write(scratch.data(), static_cast<int32_t>(scratch.size()));
}

// The visitor of one message, used by one walk after the other.
class SoapSerializationVisitor : public SerializationVisitor, public Fundix::ObjectImpl {
public:
   SoapSerializationVisitor(Fundix::Writer* writer, Version* version,
                            const char* defaultServerGuid, const char* rootElementName,
                            uint32_t flags);
   ~SoapSerializationVisitor() override { Wipe_String(&_escapeText); }

   Version* BeginSerialize(const Field* field, Any* value) override;
   void EndSerialize(const Field* field) override;
   void BeginDataObject(const Field* field, DataObject* object) override;
   void EndDataObject(const Field* field) override;
   void BeginArray(const Field* field, Any* array) override;
   void EndArray(const Field* field) override;
   void BeginFault(const Field* field, MethodFault* fault) override;
   void EndFault(const Field* field) override;
   void SerializeBool(const Field* field, bool value) override;
   void SerializeByte(const Field* field, signed char value) override;
   void SerializeShort(const Field* field, short value) override;
   void SerializeInt(const Field* field, int32_t value) override;
   void SerializeLong(const Field* field, int64_t value) override;
   void SerializeFloat(const Field* field, float value) override;
   void SerializeDouble(const Field* field, double value) override;
   void SerializeString(const Field* field, const std::string& value) override;
   void SerializeDateTime(const Field* field, const Fundix::System::DateTime& value) override;
   void SerializeUri(const Field* field, const std::string& value) override;
   void SerializeBinary(const Field* field, const std::vector<uint8_t>& value) override;
   void SerializeMoRef(const Field* field, MoRef* value) override;
   void SerializeLinkKey(const Field* field, const std::string& key) override;
   void SerializeEnum(const Field* field, EnumType* type, const std::string& name) override;
   void SerializePropertyPath(const Field* field, const std::string& value) override;
   void SerializeTypeName(const Field* field, const std::string& value) override;
   void SerializeMethodName(const Field* field, const std::string& value) override;
   void SerializeUnset(const Field* field) override;

private:
   void Write(std::string_view text) {
      if (!text.empty()) {
         _writer->Write(text.data(), static_cast<int32_t>(text.size()));
      }
   }
   void Escape(const std::string& text) { EscapeXmlText(_writer.Get(), text, _escapeText); }
   void Indent();
   static const std::string& Top(const std::vector<std::string>& stack) {
      FUNDIX_ASSERT(!stack.empty());
      return stack.back();
   }

   // The service namespace of the type of a wire name, seen from the
   // message's version; ns stays as it is for a name the version lacks.
   void NamespaceOfType(const std::string& wsdlName, std::string& ns) const;
   // Looks up the namespace of managed object references the first time a
   // reference is written (most requests write none through the visitor).
   void ResolveReferenceNamespace();
   // Pushes the namespace and prefix of a new element's children; prefix
   // gets that prefix, declaration the namespace declaration the element
   // needs (or nothing).
   void PushTypeNamespace(const std::string* typeName, std::string& prefix,
                          std::string& declaration);
   void WriteStartTag(const std::string& name, const std::string* typeName, bool typeIsDeclared,
                      bool isRoot, bool rootDeclarations);
   void WriteStartTagForType(const std::string& name, Type* type, bool isRoot,
                             bool rootDeclarations);
   void EndElement();
   // The start tag of a value: its name and whether it needs xsi:type follow
   // from where it stands.
   void BeginElement(const Field* field, Type* valueType, const char* fixedTypeName);
   // A whole element of a primitive value: comment, start tag, text, end tag.
   void WriteValue(const Field* field, Type* valueType, const char* schemaName,
                   std::string_view text, bool comment = true);
   void WriteEscapedValue(const Field* field, Type* valueType, const char* schemaName,
                          const std::string& text, bool comment = true);
   void WriteComment(const char* text);
   void WriteOptionalComment(const Field* field);

   Fundix::Ref<Fundix::Writer> _writer;
   Fundix::Ref<Version> _version;
   // What GetVersionNamespace answers for the version, kept: every start tag
   // compares with it.
   std::string _versionNamespace;
   std::vector<std::string> _elementNames;
   std::vector<std::string> _namespaces;
   std::vector<std::string> _prefixes;
   std::string _escapeText;
   std::string _rootElementName;
   std::string _refNamespace;
   std::string _refPrefix;
   std::string _refDeclaration;
   bool _refResolved = false;
   std::string _defaultServerGuid;
   bool _wrapFaults;
   bool _versionNamespaceOnly;
   bool _internalVersion;
   std::string _declaration;
   std::string _prefix;
   bool _pretty;
   bool _comments;
   int32_t _level = 0;
};

SoapSerializationVisitor::SoapSerializationVisitor(Fundix::Writer* writer, Version* version,
                                                   const char* defaultServerGuid,
                                                   const char* rootElementName, uint32_t flags)
   : _writer(writer),
     _version(version),
     _versionNamespace(GetVersionNamespace(version)),
     _rootElementName(rootElementName != nullptr ? rootElementName : "obj"),
     _defaultServerGuid(defaultServerGuid != nullptr ? defaultServerGuid : ""),
     _wrapFaults((flags & SOAP_WRAP_FAULTS) != 0),
     _versionNamespaceOnly(!version->GetNamespace().empty() &&
                           version->GetNamespace() != version->GetServiceNamespace()),
     _internalVersion(version->IsInternal()),
     _pretty((flags & SOAP_PRETTY) != 0),
     _comments((flags & SOAP_COMMENTS) != 0) {}

void SoapSerializationVisitor::ResolveReferenceNamespace() {
   if (_refResolved) {
      return;
   }
   _refResolved = true;
   NamespaceOfType(kMoRefWsdlName, _refNamespace);
   if (_refNamespace != _version->GetNamespace()) {
      _refPrefix = _refNamespace + ":";
      _refDeclaration = " xmlns:" + _refNamespace + "=\"urn:" + _refNamespace + "\"";
   }
}

void SoapSerializationVisitor::Indent() {
   static const char kSpaces[] = "                                                            ";
   // The level of a well-formed walk is never negative; clamp regardless.
   size_t count = _level > 0 ? static_cast<size_t>(_level) * 3 : 0;
   while (count > 0) {
      size_t n = std::min(count, sizeof kSpaces - 1);
      Write(std::string_view(kSpaces, n));
      count -= n;
   }
}

void SoapSerializationVisitor::NamespaceOfType(const std::string& wsdlName,
                                               std::string& ns) const {
   if (_versionNamespaceOnly) {
      ns = _version->GetNamespace();
      return;
   }
   try {
      Type* type = _version->GetWsdlType(wsdlName);
      const std::string& service = type->GetVersion()->GetServiceNamespace();
      ns = _internalVersion ? kInternal + service : service;
   } catch (const Fundix::NotFoundException&) {
      // A name the version does not know keeps the namespace it came with.
   }
}

void SoapSerializationVisitor::PushTypeNamespace(const std::string* typeName,
                                                 std::string& prefix,
                                                 std::string& declaration) {
   prefix = Top(_prefixes);
   std::string ns = Top(_namespaces);
   declaration.clear();
   if (!_versionNamespaceOnly && typeName != nullptr && !typeName->starts_with(kXsdPrefix)) {
      NamespaceOfType(*typeName, ns);
      if (ns == _versionNamespace) {
         // The default namespace, declared at the root or by the method
         // element.
         prefix.clear();
      } else if (ns != Top(_namespaces)) {
         prefix = ns + ":";
         declaration = " xmlns:" + ns + "=\"urn:" + ns + "\"";
      }
   }
   _prefixes.push_back(prefix);
   _namespaces.push_back(std::move(ns));
}

void SoapSerializationVisitor::WriteStartTag(const std::string& name,
                                             const std::string* typeName, bool typeIsDeclared,
                                             bool isRoot, bool rootDeclarations) {
   _declaration.clear();
   _prefix.clear();
   std::string ownPrefix = Top(_prefixes);
   PushTypeNamespace(typeName, _prefix, _declaration);
   if (_pretty) {
      Indent();
   }
   Write("<");
   Write(ownPrefix);
   Write(name);
   if (rootDeclarations) {
      Write(kSchemaDeclarations);
   }
   if (isRoot) {
      Write(" xmlns=\"urn:");
      Write(_versionNamespace);
      Write("\"");
      if (rootDeclarations && !_version->GetWsdlVersion().empty()) {
         Write(" versionId=\"");
         Write(_version->GetWsdlVersion());
         Write("\"");
      }
   }
   if (typeName != nullptr && !typeIsDeclared) {
      Write(" xsi:type=\"");
      if (!typeName->starts_with(kXsdPrefix)) {
         Write(_prefix);
      }
      Write(*typeName);
      Write("\"");
   }
   Write(_declaration);
   Write(">");
   _elementNames.push_back(name);
}

void SoapSerializationVisitor::WriteStartTagForType(const std::string& name, Type* type,
                                                    bool isRoot, bool rootDeclarations) {
   Type* known = GetTypeForVersion(type, _version.Get());
   if (known == nullptr) {
      // No ancestor the version knows: the type's own name.
      known = type;
   }
   WriteStartTag(name, known != nullptr ? &known->GetWsdlName() : nullptr, false, isRoot,
                 rootDeclarations);
}

void SoapSerializationVisitor::EndElement() {
   _prefixes.pop_back();
   _namespaces.pop_back();
   Write("</");
   Write(Top(_prefixes));
   Write(Top(_elementNames));
   Write(">");
   if (_pretty) {
      Write("\n");
   }
   _elementNames.pop_back();
}

void SoapSerializationVisitor::BeginElement(const Field* field, Type* valueType,
                                            const char* fixedTypeName) {
   if (field == nullptr) {
      if (fixedTypeName != nullptr) {
         std::string typeName(fixedTypeName);
         WriteStartTag(_rootElementName, &typeName, false, true, true);
      } else {
         WriteStartTagForType(_rootElementName, valueType, true, true);
      }
      return;
   }
   Type* known = GetTypeForVersion(valueType, _version.Get());
   if (known == nullptr) {
      known = valueType;
   }
   std::string typeName = fixedTypeName != nullptr ? std::string(fixedTypeName)
                                                   : known->GetWsdlName();
   if (field->_field == nullptr ||
       (field->_arrayIndex >= 0 && field->_field->GetType()->GetKind() == KIND_ANY)) {
      // An item of an array written with a wrapper: named as BeginArray said.
      std::string itemName = Top(_elementNames);
      WriteStartTag(itemName, &typeName, false, false, false);
      return;
   }
   Type* declared = field->_field->GetType();
   if (declared->GetKind() == KIND_ARRAY && field->_arrayIndex >= 0) {
      declared = Narrow<ArrayType>(declared)->GetElementType();
   }
   WriteStartTag(field->_field->GetName(), &typeName, known == declared, false, false);
}

void SoapSerializationVisitor::WriteValue(const Field* field, Type* valueType,
                                          const char* schemaName, std::string_view text,
                                          bool comment) {
   if (comment) {
      WriteOptionalComment(field);
   }
   BeginElement(field, valueType, schemaName);
   Write(text);
   EndElement();
}

void SoapSerializationVisitor::WriteEscapedValue(const Field* field, Type* valueType,
                                                 const char* schemaName, const std::string& text,
                                                 bool comment) {
   if (comment) {
      WriteOptionalComment(field);
   }
   BeginElement(field, valueType, schemaName);
   Escape(text);
   EndElement();
}

void SoapSerializationVisitor::WriteComment(const char* text) {
   if (_pretty && _comments) {
      Indent();
      Write("<!-- ");
      Write(text);
      Write(" -->\n");
   }
}

void SoapSerializationVisitor::WriteOptionalComment(const Field* field) {
   if (_pretty && field != nullptr && field->_field != nullptr && field->_field->IsOptional()) {
      WriteComment("optional");
   }
}

Version* SoapSerializationVisitor::BeginSerialize(const Field*, Any*) {
   _namespaces.push_back(_versionNamespace);
   _prefixes.emplace_back();
   return _version.Get();
}

void SoapSerializationVisitor::EndSerialize(const Field*) {
   _prefixes.pop_back();
   _namespaces.pop_back();
}

void SoapSerializationVisitor::BeginDataObject(const Field* field, DataObject* object) {
   WriteOptionalComment(field);
   BeginElement(field, object->GetType(), nullptr);
   if (_pretty) {
      Write("\n");
   }
   _level++;
}

void SoapSerializationVisitor::EndDataObject(const Field*) {
   _level--;
   if (_pretty) {
      Indent();
   }
   EndElement();
}

// An array in a field declared with an array type has no element of its
// own: its items are elements named after the field. An array held by a
// field declared any, or at the root, is written inside a wrapper whose
// items are named after the element type.
void SoapSerializationVisitor::BeginArray(const Field* field, Any* array) {
   WriteOptionalComment(field);
   WriteComment("array start");
   if (field != nullptr && field->_field != nullptr &&
       field->_field->GetType()->GetKind() != KIND_ANY) {
      return;
   }
   Type* arrayType = array->GetType();
   std::string itemName = Narrow<ArrayType>(arrayType)->GetElementType()->GetWsdlName();
   if (field != nullptr && field->_field != nullptr) {
      WriteStartTagForType(field->_field->GetName(), arrayType, false, false);
   } else {
      BeginElement(nullptr, arrayType, nullptr);
   }
   _elementNames.push_back(std::move(itemName));
}

void SoapSerializationVisitor::EndArray(const Field* field) {
   if (field == nullptr || field->_field == nullptr ||
       field->_field->GetType()->GetKind() == KIND_ANY) {
      _elementNames.pop_back();
      EndElement();
   }
   WriteComment("array end");
}

// A fault is written wrapped: a wrapper element (named after its field)
// holding "fault", the fault as a data object with its concrete type, and
// "localizedMessage", its message. Without SOAP_WRAP_FAULTS a fault at the
// top of the output is written bare, as a plain data object.
void SoapSerializationVisitor::BeginFault(const Field* field, MethodFault* fault) {
   if (!_wrapFaults && _elementNames.empty()) {
      FUNDIX_ASSERT(field == __null);
      WriteStartTagForType(_rootElementName, fault->GetType(), true, false);
      // Laid out like a data object, which is how it ends: the level never
      // drops below where it started.
      if (_pretty) {
         Write("\n");
      }
      _level++;
      return;
   }
   std::string wrapperName;
   Type* declared;
   if (field != nullptr && field->_field != nullptr) {
      wrapperName = field->_field->GetName();
      declared = field->_field->GetType();
   } else {
      wrapperName = field != nullptr ? Top(_elementNames) : _rootElementName;
      declared = GetType<Any>();
   }
   std::string typeName(kLocalizedMethodFault);
   WriteStartTag(wrapperName, declared->GetKind() == KIND_ANY ? &typeName : nullptr, false,
                 field == nullptr, field == nullptr);
   WriteStartTagForType("fault", fault->GetType(), false, false);
   // Kept on the name stack until EndFault writes it.
   _elementNames.push_back(fault->message);
}

void SoapSerializationVisitor::EndFault(const Field* field) {
   if (!_wrapFaults && _elementNames.size() == 1) {
      EndDataObject(field);
      return;
   }
   std::string message = Top(_elementNames);
   _elementNames.pop_back();
   EndElement();  // "fault"
   const std::string prefix = Top(_prefixes);
   Write("<");
   Write(prefix);
   Write("localizedMessage>");
   Escape(message);
   Write("</");
   Write(prefix);
   Write("localizedMessage>");
   EndElement();  // the wrapper
}

void SoapSerializationVisitor::SerializeBool(const Field* field, bool value) {
   WriteValue(field, GetType<bool>(), "xsd:boolean", value ? "true" : "false");
}

void SoapSerializationVisitor::SerializeByte(const Field* field, signed char value) {
   char buffer[8];
   WriteValue(field, GetType<signed char>(), "xsd:byte",
              IntegerText(static_cast<int>(value), buffer, sizeof buffer));
}

void SoapSerializationVisitor::SerializeShort(const Field* field, short value) {
   char buffer[8];
   WriteValue(field, GetType<short>(), "xsd:short", IntegerText(value, buffer, sizeof buffer));
}

void SoapSerializationVisitor::SerializeInt(const Field* field, int32_t value) {
   char buffer[16];
   WriteValue(field, GetType<int>(), "xsd:int", IntegerText(value, buffer, sizeof buffer));
}

void SoapSerializationVisitor::SerializeLong(const Field* field, int64_t value) {
   char buffer[24];
   WriteValue(field, GetType<long>(), "xsd:long", IntegerText(value, buffer, sizeof buffer));
}

void SoapSerializationVisitor::SerializeFloat(const Field* field, float value) {
   char buffer[64];
   WriteValue(field, GetType<float>(), "xsd:float", RealText(value, buffer, sizeof buffer));
}

void SoapSerializationVisitor::SerializeDouble(const Field* field, double value) {
   char buffer[64];
   WriteValue(field, GetType<double>(), "xsd:double", RealText(value, buffer, sizeof buffer));
}

void SoapSerializationVisitor::SerializeString(const Field* field, const std::string& value) {
   WriteEscapedValue(field, GetType<std::string>(), "xsd:string", value);
}

void SoapSerializationVisitor::SerializeDateTime(const Field* field,
                                                 const Fundix::System::DateTime& value) {
   WriteValue(field, GetType<Fundix::System::DateTime>(), "xsd:dateTime",
              value.ToIso8601String());
}

void SoapSerializationVisitor::SerializeUri(const Field* field, const std::string& value) {
   WriteEscapedValue(field, GetType<Uri>(), "xsd:anyURI", value);
}

void SoapSerializationVisitor::SerializeBinary(const Field* field,
                                               const std::vector<uint8_t>& value) {
   WriteValue(field, GetType<Binary>(), "xsd:base64Binary", Fundix::Base64Encode(value));
}

void SoapSerializationVisitor::SerializePropertyPath(const Field* field,
                                                     const std::string& value) {
   // The one value written without the optional comment.
   WriteEscapedValue(field, GetType<PropertyPath>(), "xsd:string", value, false);
}

void SoapSerializationVisitor::SerializeTypeName(const Field* field, const std::string& value) {
   // The wire name of the named type; a name the type map lacks as it is.
   const std::string* text = &value;
   try {
      text = &GetTypeMap()->GetType(value)->GetWsdlName();
   } catch (const Fundix::Exception&) {
   }
   WriteEscapedValue(field, GetType<TypeName>(), "xsd:string", *text);
}

void SoapSerializationVisitor::SerializeMethodName(const Field* field, const std::string& value) {
   // "<managed type>.<method>" becomes the method's wire name; any other
   // text, or one whose type or method is unknown, stays as it is.
   const std::string* text = &value;
   size_t point = value.rfind('.');
   if (point != std::string::npos) {
      try {
         ManagedObjectType* type =
            Narrow<ManagedObjectType>(GetTypeMap()->GetType(value.substr(0, point)));
         ManagedMethod* method = type->GetMethod(value.substr(point + 1));
         if (method != nullptr) {
            text = &method->GetWsdlName();
         }
      } catch (const Fundix::Exception&) {
      }
   }
   WriteEscapedValue(field, GetType<MethodName>(), "xsd:string", *text);
}

void SoapSerializationVisitor::SerializeEnum(const Field* field, EnumType* type,
                                             const std::string& name) {
   WriteOptionalComment(field);
   BeginElement(field, type, nullptr);
   Write(name);
   EndElement();
}

void SoapSerializationVisitor::SerializeUnset(const Field*) {}

// A reference is one element of its own: the managed type in the attribute
// "type", the server identity in "serverGuid" for internal versions, the
// identifier as text.
void SoapSerializationVisitor::SerializeMoRef(const Field* field, MoRef* value) {
   ResolveReferenceNamespace();
   const std::string* name;
   bool needsType = true;
   if (field == nullptr) {
      name = &_rootElementName;
   } else if (field->_field == nullptr ||
              (field->_field->GetType()->GetKind() == KIND_ANY && field->_arrayIndex >= 0)) {
      name = &Top(_elementNames);
   } else {
      name = &field->_field->GetName();
      needsType = field->_field->GetType()->GetKind() != KIND_MANAGEDOBJECT;
   }
   Type* type = GetTypeForVersion(value->GetMoType(), _version.Get());
   if (type == nullptr) {
      throw Fundix::InvalidArgumentException("no type of the reference " + value->ToString() +
                                             " exists in " + _version->GetName());
   }
   std::string typeAttribute = "type=\"" + type->GetWsdlName() + "\"";
   if (_version->IsCompatible(ServerGuidVersion())) {
      const std::string* guid = nullptr;
      if (value->HasServerGuid()) {
         guid = &value->GetServerGuid();
      } else if (!_defaultServerGuid.empty()) {
         guid = &_defaultServerGuid;
      }
      if (guid != nullptr) {
         Fundix::Ref<Fundix::StringWriter> escaped;
         Fundix::CreateStringWriter(escaped);
         EscapeXmlText(escaped.Get(), *guid, _escapeText);
         typeAttribute += " serverGuid=\"" + escaped->GetString() + "\"";
      }
   }
   const std::string ownPrefix = Top(_prefixes);
   WriteOptionalComment(field);
   if (_pretty) {
      Indent();
   }
   Write("<");
   if (field != nullptr) {
      Write(ownPrefix);
      Write(*name);
      Write(" ");
      Write(typeAttribute);
      if (needsType) {
         Write(_refDeclaration);
         Write(" xsi:type=\"");
         Write(_refPrefix);
         Write(kMoRefWsdlName);
         Write("\"");
      }
   } else {
      // A root reference declares the default namespace but neither xsd nor
      // xsi.
      const std::string& current = Top(_namespaces);
      Write(*name);
      if (!_version->GetWsdlVersion().empty()) {
         Write(" versionId=\"");
         Write(_version->GetWsdlVersion());
         Write("\"");
      }
      Write(" ");
      Write(typeAttribute);
      Write(" xmlns=\"urn:");
      Write(current);
      Write("\"");
      if (current == _refNamespace) {
         Write(" xsi:type=\"");
      } else {
         Write(_refDeclaration);
         Write(" xsi:type=\"");
         Write(_refPrefix);
      }
      Write(kMoRefWsdlName);
      Write("\"");
   }
   Write(">");
   Escape(value->GetMoId());
   Write("</");
   Write(field != nullptr ? ownPrefix : std::string());
   Write(*name);
   Write(">");
   if (_pretty) {
      Write("\n");
   }
}

// The key of a data object held by an object-link field.
void SoapSerializationVisitor::SerializeLinkKey(const Field* field, const std::string& key) {
   WriteOptionalComment(field);
   std::string schemaString("xsd:string");
   if (field != nullptr && field->_field != nullptr) {
      bool declaredAny = field->_field->GetType()->GetKind() == KIND_ANY;
      WriteStartTag(field->_field->GetName(), declaredAny ? &schemaString : nullptr, false, false,
                    false);
   } else {
      WriteStartTag(_rootElementName, &schemaString, false, false, false);
   }
   Escape(key);
   EndElement();
}

void CreateSoapSerializationVisitor(Fundix::Writer* writer, Version* version,
                                    const char* defaultServerGuid, const char* rootElementName,
                                    uint32_t flags, Fundix::Ref<SerializationVisitor>& out) {
   FUNDIX_ASSERT(writer != __null);
   FUNDIX_ASSERT(version != __null);
   out = new SoapSerializationVisitor(writer, version, defaultServerGuid, rootElementName, flags);
}

}  // namespace Morvik
