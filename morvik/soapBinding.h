// The method level of the SOAP encoding. On the client it writes the method
// element of a call (method, managed-object reference, arguments) that
// stands inside the SOAP Body, and reads a method's response element from a
// parsed document back into the return value. It also carries the two
// server-side halves: reading a request element into method, reference and
// arguments, and writing the response element around a return value.
//
// The binding writes and checks only the element frame (names, namespace,
// the reference, the order of the parameters); the values inside go through
// the SOAP serialization visitor and the SOAP deserialization reader.
#pragma once

#include <string>
#include <vector>

#include "fundix/main/logger.h"
#include "fundix/main/writer.h"
#include "fundix/xml/node.h"
#include "morvik/dataType.h"
#include "morvik/deserializeVisitor.h"
#include "morvik/managedMethod.h"

namespace Morvik {

class MoRef;
class ManagedObjectType;

class SoapBinding : public Fundix::ObjectImpl {
public:
   // peer names the other end in log lines; serverGuid is the default
   // server identity of references written (the client passes "").
   SoapBinding(Version* version, Fundix::Service::Logger* logger, const std::string& peer,
               const std::string& serverGuid);

   // Server side: reads request element into method, reference and
   // arguments (appended); syncForm tells whether a task method was called
   // in its task-less form.
   virtual void DeserializeRequest(Fundix::Xml::ElementNode* request,
                                   Fundix::Ref<ManagedMethod>& method,
                                   Fundix::Ref<MoRef>& reference, ArgumentList& arguments,
                                   bool& syncForm);
   // Reads the response element of method (may be null) into result, which
   // stays unchanged for a method without result. Failures are the
   // SystemError fault.
   virtual void DeserializeResponse(ManagedMethod* method, Fundix::Xml::ElementNode* response,
                                    Fundix::Ref<Any>& result);
   // Does nothing.
   virtual void Idle() {}
   // Writes the method element of a call; asTask false sends a task method
   // under its task-less name.
   virtual void SerializeRequest(ManagedMethod* method, MoRef* reference,
                                 const ArgumentList& arguments, bool asTask,
                                 Fundix::Writer* writer);
   // Server side: writes the response element around result.
   virtual void SerializeResponse(Fundix::Writer* writer, ManagedMethod* method, Any* result,
                                  bool syncForm);
   // The required properties that DeserializeResponse found absent because
   // they are newer than the response's version.
   virtual AbsentPropertyList& GetAbsentPropertyList() { return _absentProperties; }

private:
   void DeserializeParameters(ManagedMethod* method, Fundix::Xml::ElementNode* first,
                              class SoapDeserializationVistor* reader, ArgumentList& arguments);

   Fundix::Ref<Version> _version;
   AbsentPropertyList _absentProperties;
   Fundix::Ref<Fundix::Service::Logger> _logger;
   std::string _peer;
   std::string _serverGuid;
};

// The field under which a return value travels: named "returnval", of the
// method's result type (the task type for a task method in its task form,
// any for a property fetch), answering everything else as the method's
// result field does.
class SoapReturnField : public virtual DataField, public Fundix::ObjectImpl {
public:
   SoapReturnField(ManagedMethod* method, bool syncForm);

   Type* GetType() const override { return _returnType; }
   const std::string& GetName() const override;
   const std::string& GetWsdlName() const override;
   const std::string& GetPrivId() const override;
   bool IsOptional() const override;
   const std::string& GetMsgIdFormat() const override;
   bool IsPrimitive() const override;
   bool IsReadOnly() const override;
   bool HasFlag3() const override;
   bool IsLink() const override;
   Type* GetLinkType() const override;
   bool IsLinkable() const override;
   bool IsArray() const override;
   bool HasFlag6() const override;
   bool HasFlag7() const override;
   bool HasFlag8() const override;
   Version* GetVersion() const override;
   bool IsInVersion(const Version* version) const override;
   bool IsSecret() const override;

private:
   DataField* _resultField;  // borrowed; null for a method without result
   Type* _returnType;        // borrowed; may be null
};

// The name of method's response element: "FetchResponse" for a property
// fetch, otherwise the wire name (less "_Task" for a task method when
// syncForm) followed by "Response".
std::string ResponseElementName(ManagedMethod* method, bool syncForm);

}  // namespace Morvik
