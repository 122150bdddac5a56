/*
 * Frames a method call or its answer as one XML element and leaves the values inside to the
 * serialization and deserialization visitors. A request holds the _this reference followed by
 * either a property name or the arguments in declaration order, and the reading half walks the
 * same order with one sibling cursor. Both response directions take the element name from
 * ResponseElementName, so writer and reader follow one rule. Output goes straight to the writer,
 * so a fault thrown midway leaves a partial element there. Responses read through one binding
 * share its list of absent properties.
 */
#include "morvik/soapBinding.h"

#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/main/narrow.h"
#include "fundix/main/printFormatter.h"
#include "fundix/main/stringUtil.h"
#include "fundix/xml/elementHelpers.h"
#include "idlex/core/types.h"
#include "morvik/managedType.h"
#include "morvik/serializeVisitor.h"
#include "morvik/soapDeserializeVisitor.h"
#include "morvik/soapUtil.h"
#include "morvik/soapVisitor.h"
#include "morvik/type.h"
#include "morvik/version.h"
#include "public/morvik/Primitive.h"
#include "public/morvik/array.h"

namespace Morvik {

using Fundix::Ref;
using Fundix::Xml::ElementNode;
namespace Level = Fundix::Service::Level;

namespace {

// The reading half compares against this name, while SerializeRequest spells it inside its
// literals; the two have to change together.
const std::string kThis = "_this";
const std::string kResponse = "Response";
const std::string kFetch = "Fetch";
const std::string kProp = "prop";
const std::string kReturnVal = "returnval";
const std::string kTaskSuffix = "_Task";

[[noreturn]] void ThrowInvalidRequest() { throw Fault::InvalidRequest::Exception(); }

// The text is a field of the fault object, so the fault is created and filled before it is handed
// to the exception.
[[noreturn]] void ThrowInvalidRequest(const std::string& message) {
   Ref<Fault::InvalidRequest> fault = new Fault::InvalidRequest();
   fault->message = message;
   throw Fault::InvalidRequest::Exception(fault.Get());
}

[[noreturn]] void ThrowSystemError(const std::string& reason) {
   throw Fault::SystemError::Exception(reason);
}

// Writes the bytes as they are, without XML escaping. Text that may contain markup characters has
// to go through EscapeXmlText instead.
void WriteText(Fundix::Writer* writer, const std::string& text) {
   writer->Write(text.data(), static_cast<int32_t>(text.size()));
}

// N counts the terminating zero of the literal, hence N - 1: for "</" N is 3 and two bytes are
// written.
template <size_t N>
void WriteLiteral(Fundix::Writer* writer, const char (&text)[N]) {
   writer->Write(text, static_cast<int32_t>(N - 1));
}

bool IsFetch(ManagedMethod* method) { return method->GetAccessorProperty() != nullptr; }

// A new empty array of an array type, null for any other type.
Ref<Any> EmptyArrayOrNull(Type* type) {
   Ref<Any> array;
   // A null type is accepted and yields null too, so callers can pass a field's type unchecked.
   if (type != nullptr && type->GetKind() == KIND_ARRAY) {
      Fundix::Narrow<ArrayType>(type)->CreateArray(array);
   }
   return array;
}

// A fetched value read as text (or texts) rebuilt as the declared kind.
Ref<Any> ConvertFetched(Any* value, Type* declared, Version* version) {
   if (value == nullptr || declared == nullptr) {
      return value;
   }
   // For an array the element type decides, so an array of type names is converted text by text,
   // just as a single one is.
   Type* kindType = declared;
   if (declared->GetKind() == KIND_ARRAY) {
      kindType = Fundix::Narrow<ArrayType>(declared)->GetElementType();
   }
   const int32_t kind = kindType->GetKind();
   // Values of other kinds are already in their final form after reading and pass through
   // untouched.
   if (kind != KIND_TYPENAME && kind != KIND_METHODNAME && kind != KIND_PROPERTYPATH) {
      return value;
   }
   // Type and method names are translated from their wire spelling under the given version; a
   // property path keeps its text.
   auto convert = [&](const std::string& text) -> std::string {
      if (kind == KIND_TYPENAME) return TypeNameFromWire(version, text);
      if (kind == KIND_METHODNAME) return MethodNameFromWire(version, text);
      return text;
   };
   // The value of tag is unused; its type selects T. The single form takes texts.front(), so texts
   // must hold one entry, which the Primitive branch below provides. An empty list gives an empty
   // typed array.
   auto build = [&](auto tag, const std::vector<std::string>& texts, bool array) -> Ref<Any> {
      using T = decltype(tag);
      if (!array) return new Primitive<T>(T(convert(texts.front())));
      Ref<Array<T>> out = new Array<T>();
      for (const std::string& text : texts) out->GetVector().push_back(T(convert(text)));
      return out.Get();
   };
   std::vector<std::string> texts;
   bool array = false;
   // The shape of the result follows the value that arrived, not the declared type: one string
   // becomes one value, a string array becomes an array.
   if (auto* text = dynamic_cast<Primitive<std::string>*>(value)) {
      texts.push_back(text->GetValue());
   } else if (auto* list = dynamic_cast<Array<std::string>*>(value)) {
      texts = list->GetVector();
      array = true;
   } else {
      return value;
   }
   switch (kind) {
   case KIND_TYPENAME: return build(TypeName(), texts, array);
   case KIND_METHODNAME: return build(MethodName(), texts, array);
   // The kind check above leaves the property path as the one kind that can reach this branch.
   default: return build(PropertyPath(), texts, array);
   }
}

// The accessor of the property named by element P of a "Fetch" request.
ManagedMethod* GetFetchMethod(ManagedObjectType* type, ElementNode* property) {
   if (property == nullptr) {
      ThrowInvalidRequest();
   }
   const std::string name = GetElementText(property);
   // The property name must be the last element of the request, so <prop>label</prop><x/> is
   // refused.
   if (Fundix::Xml::GetNextSiblingElement(property) != nullptr) {
      ThrowInvalidRequest();
   }
   ManagedProperty* managed = type->GetProperty(name);
   if (managed == nullptr) {
      ThrowInvalidRequest();
   }
   // The caller tests this for null and reports MethodNotFound, whereas an unknown property name
   // has already ended as InvalidRequest above.
   return managed->GetReadMethod();
}

// Has three outcomes: true when the element carries this field, false when an optional field is
// absent, and a fault naming the field when a required one is. A null or nil element does not
// match. False leaves the caller's cursor in place, so the same element is tried against the next
// parameter.
bool MatchParameterElement(DataField* field, ElementNode* element) {
   if (element != nullptr && !Fundix::Xml::IsNilElement(element) &&
       element->GetName() == field->GetWsdlName()) {
      return true;
   }
   if (field->IsOptional()) {
      return false;
   }
   ThrowInvalidRequest(field->GetWsdlName());
}

// A value may span a run of adjacent elements with one name, so the cursor has to pass the whole
// run: from the first of a, a, b it moves to b. At the end of the siblings it becomes null.
ElementNode* SkipSameNamedSiblings(ElementNode* element) {
   ElementNode* next = Fundix::Xml::GetNextSiblingElement(element);
   while (next != nullptr && next->GetName() == element->GetName()) {
      next = Fundix::Xml::GetNextSiblingElement(next);
   }
   return next;
}

}  // namespace

std::string ResponseElementName(ManagedMethod* method, bool syncForm) {
   if (IsFetch(method)) {
      return kFetch + kResponse;
   }
   const std::string& wsdlName = method->GetWsdlName();
   // The size test keeps the unsigned subtraction from wrapping on a short name. RunCheck_Task has
   // 13 characters and the suffix 5, so the first 8 remain and give RunCheckResponse.
   if (method->IsTask() && syncForm && wsdlName.size() >= kTaskSuffix.size()) {
      return wsdlName.substr(0, wsdlName.size() - kTaskSuffix.size()) + kResponse;
   }
   return wsdlName + kResponse;
}

SoapBinding::SoapBinding(Version* version, Fundix::Service::Logger* logger,
                         const std::string& peer, const std::string& serverGuid)
   : _version(version), _logger(logger), _peer(peer), _serverGuid(serverGuid) {}

void SoapBinding::SerializeRequest(ManagedMethod* method, MoRef* reference,
                                   const ArgumentList& arguments, bool asTask,
                                   Fundix::Writer* writer) {
   // Tested before the first write, so this fault leaves the writer untouched; the argument checks
   // further down fault after the opening tag and the reference are out.
   if (!method->IsInVersion(_version.Get())) {
      ThrowInvalidRequest(method->GetName());
   }
   Ref<SerializationVisitor> visitor;
   // The visitor shares the writer with the literals below, so the order of the calls is the order
   // of the text.
   CreateSoapSerializationVisitor(writer, _version.Get(), _serverGuid.c_str(), nullptr,
                                  SOAP_WRAP_FAULTS, visitor);

   // Settled once, because the opening and closing tags must carry the same name.
   std::string name;
   if (IsFetch(method)) {
      name = kFetch;
   } else {
      name = method->GetWsdlName();
      // RunCheck_Task sent without a task goes out as RunCheck; DeserializeRequest recognizes the
      // form by the missing suffix.
      if (method->IsTask() && !asTask && Fundix::EndsWith(name, kTaskSuffix)) {
         name.resize(name.size() - kTaskSuffix.size());
      }
   }
   WriteLiteral(writer, "<");
   WriteText(writer, name);
   WriteLiteral(writer, " xmlns=\"urn:");
   WriteText(writer, GetVersionNamespace(_version.Get()));
   WriteLiteral(writer, "\">");
   // The reference comes from an earlier host answer: type and identifier
   // are escaped so that no host can put markup into a later request.
   std::string scratch;
   WriteLiteral(writer, "<_this type=\"");
   EscapeXmlText(writer, reference->GetMoType()->GetWsdlName(), scratch);
   WriteLiteral(writer, "\">");
   EscapeXmlText(writer, reference->GetMoId(), scratch);
   WriteLiteral(writer, "</_this>");

   if (IsFetch(method)) {
      // A fetch sends the property's name in place of parameters; the argument list is not
      // consulted here.
      Fundix::Print2(writer, "<%1>%2</%1>", kProp, method->GetAccessorProperty()->GetName());
   } else {
      std::vector<Ref<DataField>> parameters;
      method->GetParameters(parameters);
      // The caller supplies one entry for each declared parameter, with null for an unset optional
      // one, and also counts parameters newer than the version.
      if (parameters.size() != arguments.size()) {
         ThrowInvalidRequest();
      }
      for (size_t i = 0; i < parameters.size(); i++) {
         DataField* parameter = parameters[i].Get();
         // This test precedes the version test, so a null for a required parameter faults even
         // when the version does not have that parameter.
         if (arguments[i].IsNull()) {
            if (!parameter->IsOptional()) {
               ThrowInvalidRequest();
            }
            continue;
         }
         // An argument the version does not know is dropped without a fault: Tag with label and
         // since writes label alone under the older version.
         if (!parameter->IsInVersion(_version.Get())) {
            continue;
         }
         SerializeWithVisitor(parameter, arguments[i].Get(), visitor.Get(), 0);
      }
   }
   WriteLiteral(writer, "</");
   WriteText(writer, name);
   WriteLiteral(writer, ">");
   Fundix::Service::Log3(_logger.Get(), Level::Trivia, "Sending soap request to [%1]: %2 {%3}",
                         _peer, method->GetName(), "");
}

void SoapBinding::DeserializeResponse(ManagedMethod* method, ElementNode* response,
                                      Ref<Any>& result) {
   // Passing false asks for the unshortened name, so a task method's answer must be called
   // RunCheck_TaskResponse here, not RunCheckResponse.
   if (response == nullptr || response->GetName() != ResponseElementName(method, false)) {
      Fundix::Service::LogText(_logger.Get(), Level::Error,
                               "SoapBinding::DeserializeResponse - invalid response");
      ThrowSystemError("Invalid response");
   }
   DataField* resultField = method->GetResult();
   const bool task = method->IsTask();
   Type* type = nullptr;
   if (resultField == nullptr || resultField->GetType() == nullptr) {
      if (!task) {
         return;
      }
      type = method->GetTaskType();
   } else {
      // A task method answers with a reference to its task, whatever result type it declares.
      type = task ? method->GetTaskType() : resultField->GetType();
   }
   const bool fetch = IsFetch(method);
   ElementNode* value = Fundix::Xml::GetFirstChildElement(response);
   std::string xsiType;
   // A fetched value that names its own type is read as any, letting the document decide; without
   // the attribute the declared type is used.
   if (fetch && value != nullptr && value->GetAttribute("xsi:type", xsiType)) {
      type = GetType<Any>();
   }
   if (value == nullptr) {
      // An absent value is accepted just for an optional result of a method that is not a task. An
      // array result then becomes an empty array; for other types result keeps what the caller
      // passed in.
      if (resultField != nullptr && resultField->IsOptional() && !task) {
         Ref<Any> empty = EmptyArrayOrNull(resultField->GetType());
         if (!empty.IsNull()) {
            result = empty;
         }
         return;
      }
      ThrowSystemError("Invalid response");
   }
   Ref<SoapDeserializationVistor> reader;
   CreateSoapDeserializationVistor(_version.Get(), value, reader, type, true);
   Fundix::Service::Log2(_logger.Get(), Level::Trivia, "Received soap response from [%1]: %2",
                         _peer, method->GetName());
   try {
      DeserializeWithVisitor(reader.Get(), result, &_absentProperties);
   } catch (const Fault::SystemError::Exception&) {
      throw;
   } catch (const Fundix::Exception& e) {
      Fundix::Service::Log1(_logger.Get(), Level::Error, "Exception in DeserializeObj: %1", e);
      ThrowSystemError(e.what());
   }
   // Read as any, a type name, method name or property path arrives as plain text, so it is
   // rebuilt here from the declared type.
   if (fetch && type == GetType<Any>() && resultField != nullptr) {
      result = ConvertFetched(result.Get(), resultField->GetType(), _version.Get());
   }
}

void SoapBinding::SerializeResponse(Fundix::Writer* writer, ManagedMethod* method, Any* result,
                                    bool syncForm) {
   DataField* resultField = method->GetResult();
   // Null passes when the result is undeclared or optional and no task is owed. A task method in
   // its task form must supply its task even if its result is optional. Nothing has been written
   // yet when this throws.
   if (result == nullptr &&
       !((resultField == nullptr || resultField->IsOptional()) && (!method->IsTask() || syncForm))) {
      ThrowSystemError("Missing non-optional field");
   }
   const std::string name = ResponseElementName(method, syncForm);
   Ref<SerializationVisitor> visitor;
   CreateSoapSerializationVisitor(writer, _version.Get(), _serverGuid.c_str(), nullptr,
                                  SOAP_WRAP_FAULTS, visitor);
   Fundix::Print2(writer, "<%1 xmlns=\"urn:%2\">", name, _version->GetNamespace());
   Ref<SoapReturnField> field = new SoapReturnField(method, syncForm);
   // A null result comes through here as well and leaves the response element empty.
   SerializeWithVisitor(field.Get(), result, visitor.Get(), 0);
   Fundix::Print1(writer, "</%1>", name);
   Fundix::Service::Log2(_logger.Get(), Level::Trivia, "Sending response to [%1]: %2", _peer,
                         method->GetName());
}

// The reference is read first because its managed type is where the method or property name is
// looked up. A fetch leaves arguments and syncForm as the caller set them.
void SoapBinding::DeserializeRequest(ElementNode* request, Ref<ManagedMethod>& method,
                                     Ref<MoRef>& reference, ArgumentList& arguments,
                                     bool& syncForm) {
   ElementNode* thisElement = Fundix::Xml::GetFirstChildElement(request);
   if (thisElement == nullptr || thisElement->GetName() != kThis) {
      ThrowInvalidRequest();
   }
   // The same reader is later reset onto each parameter element by DeserializeParameters.
   Ref<SoapDeserializationVistor> reader;
   CreateSoapDeserializationVistor(_version.Get(), thisElement, reader, GetType<MoRef>(), true);
   Ref<Any> read;
   DeserializeWithVisitor(reader.Get(), read, nullptr);
   reference = Fundix::Narrow<MoRef>(read.Get());
   if (reference.IsNull()) {
      ThrowInvalidRequest();
   }
   ElementNode* first = Fundix::Xml::GetNextSiblingElement(thisElement);
   const std::string& name = request->GetName();
   ManagedObjectType* type = reference->GetMoType();
   if (name == kFetch) {
      ManagedMethod* fetch = GetFetchMethod(type, first);
      if (fetch == nullptr || !fetch->IsInVersion(_version.Get())) {
         throw Fault::MethodNotFound::Exception(reference.Get(), name);
      }
      method = fetch;
   } else {
      // The element is named by the method's wire name (a task method's may
      // lack its "_Task").
      ManagedMethod* found = type->GetMethodByWsdlName(name);
      if (found == nullptr || !found->IsInVersion(_version.Get())) {
         throw Fault::MethodNotFound::Exception(reference.Get(), name);
      }
      method = found;
      DeserializeParameters(found, first, reader.Get(), arguments);
      // Derived from the name alone, so a method that is not a task, such as Rename, also gives
      // true. It is set after the parameters are read, so a fault in them leaves it unchanged.
      syncForm = !Fundix::EndsWith(name, kTaskSuffix);
   }
   Fundix::Service::Log2(_logger.Get(), Level::Trivia, "Received soap request from [%1]: %2",
                         _peer, method->GetName());
}

// Walks the declared parameters with one cursor over the sibling elements, so elements must come
// in declaration order. Each parameter appends one argument whether or not it was sent, which
// keeps argument positions equal to parameter positions.
void SoapBinding::DeserializeParameters(ManagedMethod* method, ElementNode* element,
                                        SoapDeserializationVistor* reader,
                                        ArgumentList& arguments) {
   std::vector<Ref<DataField>> parameters;
   method->GetParameters(parameters);
   for (const Ref<DataField>& parameter : parameters) {
      if (parameter->IsInVersion(_version.Get()) &&
          MatchParameterElement(parameter.Get(), element)) {
         reader->Reset(element, parameter->GetType());
         Ref<Any> value;
         try {
            DeserializeWithVisitor(reader, value, nullptr);
         } catch (const Fundix::Exception& e) {
            // An unreadable value is the sender's error, so it becomes InvalidRequest with the
            // reader's text as its message.
            ThrowInvalidRequest(e.what());
         }
         arguments.push_back(value);
         element = SkipSameNamedSiblings(element);
      } else {
         // Reached for absent optional parameters and for those newer than the version. The cursor
         // stays put, so an element sent for a newer parameter is not consumed here.
         arguments.push_back(EmptyArrayOrNull(parameter->GetType()));
      }
   }
   // Whatever no parameter claimed, be it unknown, repeated out of place or out of order, is
   // refused.
   if (element != nullptr) {
      ThrowInvalidRequest();
   }
}

SoapReturnField::SoapReturnField(ManagedMethod* method, bool syncForm)
   : _resultField(method->GetResult()), _returnType(nullptr) {
   // When neither part holds there is nothing to return, and the type stays null.
   if (_resultField != nullptr || (method->IsTask() && !syncForm)) {
      if (IsFetch(method)) {
         // With any as the declared type, the written value names its own type in xsi:type, which
         // DeserializeResponse looks for.
         _returnType = Morvik::GetType<Any>();
      } else if (!method->IsTask() || syncForm) {
         // The result field cannot be null here: without one, the outer condition admits just the
         // task form, which goes to the last branch.
         _returnType = _resultField->GetType();
      } else {
         _returnType = method->GetTaskType();
      }
   }
}

const std::string& SoapReturnField::GetName() const { return kReturnVal; }
const std::string& SoapReturnField::GetWsdlName() const { return kReturnVal; }

// Without a result field (a task method in its task form that declares no
// result) the field answers as a required field that is not an array.
const std::string& SoapReturnField::GetPrivId() const {
   // Static, because the method returns a reference that must outlive the call.
   static const std::string empty;
   return _resultField != nullptr ? _resultField->GetPrivId() : empty;
}
bool SoapReturnField::IsOptional() const {
   return _resultField != nullptr && _resultField->IsOptional();
}
const std::string& SoapReturnField::GetMsgIdFormat() const {
   static const std::string empty;
   return _resultField != nullptr ? _resultField->GetMsgIdFormat() : empty;
}
bool SoapReturnField::IsPrimitive() const {
   return _resultField != nullptr && _resultField->IsPrimitive();
}
bool SoapReturnField::IsReadOnly() const {
   return _resultField != nullptr && _resultField->IsReadOnly();
}
bool SoapReturnField::HasFlag3() const { return _resultField != nullptr && _resultField->HasFlag3(); }
bool SoapReturnField::IsLink() const { return _resultField != nullptr && _resultField->IsLink(); }
// These two do not forward to the result field; code handling a return value must not ask for
// them.
Type* SoapReturnField::GetLinkType() const { FUNDIX_NOT_REACHED(); }
bool SoapReturnField::IsLinkable() const { FUNDIX_NOT_REACHED(); }
bool SoapReturnField::IsArray() const { return _resultField != nullptr && _resultField->IsArray(); }
bool SoapReturnField::HasFlag6() const { return _resultField != nullptr && _resultField->HasFlag6(); }
bool SoapReturnField::HasFlag7() const { return _resultField != nullptr && _resultField->HasFlag7(); }
bool SoapReturnField::HasFlag8() const { return _resultField != nullptr && _resultField->HasFlag8(); }
Version* SoapReturnField::GetVersion() const {
   return _resultField != nullptr ? _resultField->GetVersion() : nullptr;
}
// Without a result field the answer is true, so a version test does not exclude the task being
// returned.
bool SoapReturnField::IsInVersion(const Version* version) const {
   return _resultField == nullptr || _resultField->IsInVersion(version);
}
bool SoapReturnField::IsSecret() const { return _resultField != nullptr && _resultField->IsSecret(); }

}  // namespace Morvik
