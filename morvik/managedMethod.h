// A method of a managed-object type: its names, privilege, parameters,
// result and faults, and the way to invoke it. The version map indexes
// method objects by their wire names; generated stubs take them by number
// from their type's method-object array.
#pragma once

#include <string>
#include <vector>

#include "fundix/main/object.h"

namespace Morvik {

class Any;
class DataField;
class DataObjectType;
class ManagedObject;
class ManagedObjectType;
class ManagedProperty;
class Type;
class Version;

// The argument list of an invocation: one entry per parameter, null for an
// unset argument.
using ArgumentList = std::vector<Fundix::Ref<Any>>;

class ManagedMethod : public virtual Fundix::Object {
public:
   // The type that declares the method.
   virtual ManagedObjectType* GetOwnerType() const = 0;
   // "checkCompatibility"; a property's read method is "GetName" or "IsConnected".
   virtual const std::string& GetName() const = 0;
   // The owner type's name, "." and the method name.
   virtual const std::string& GetFullName() const = 0;
   // "CheckCompatibility_Task".
   virtual const std::string& GetWsdlName() const = 0;
   // The privilege the method requires on an object of type (the override
   // for that type when there is one).
   virtual const std::string& GetPrivId(const ManagedObjectType* type) const = 0;
   // For a property's read method, the property; null for other methods.
   virtual ManagedProperty* GetAccessorProperty() const = 0;
   // out becomes the parameters, in order.
   virtual void GetParameters(std::vector<Fundix::Ref<DataField>>& out) const = 0;
   // Null for a method without result.
   virtual DataField* GetResult() const = 0;
   // out becomes the declared faults, resolved by name on the first call. A
   // name the type map does not know, or that is not a data-object type,
   // throws TypeMismatchException; the faults then stay unresolved and a
   // later call tries again.
   virtual void GetFaults(std::vector<Fundix::Ref<DataObjectType>>& out) const = 0;
   // The method runs as a task (its wire name ends in "_Task").
   virtual bool IsTask() const = 0;
   virtual bool IsInternal() const = 0;
   // Calls the method on target: through the target's own invocation when it
   // handles invocations itself, otherwise through InvokeDirect.
   virtual void Invoke(ManagedObject* target, const ArgumentList& args,
                       Fundix::Ref<Any>& result) const = 0;
   virtual Version* GetVersion() const = 0;
   // Whether version (not null) includes the method's version.
   virtual bool IsInVersion(const Version* version) const = 0;
   // The task type of the method's version.
   virtual Type* GetTaskType() const = 0;
   // Calls the type's dispatcher with the method's number.
   virtual void InvokeDirect(ManagedObject* target, const ArgumentList& args,
                             Fundix::Ref<Any>& result) const = 0;
};

}  // namespace Morvik
