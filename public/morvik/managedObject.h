// A managed object as a client sees it: an object on a server, reached by
// reference. Generated interfaces of the managed types derive from it; their
// client stubs derive from Stub as well.
#pragma once

#include <cstdint>
#include <string>

#include "fundix/main/object.h"

namespace Morvik {

class ManagedObjectType;
class MoRef;
class RequestContext;
class StubAdapter;

class ManagedObject : public virtual Fundix::Object {
public:
   // The object's managed type.
   virtual ManagedObjectType* GetType() const = 0;
   // The object's reference; the object keeps it alive.
   virtual MoRef* GetMoRef() const = 0;
   // Records a change of the property at path for the property collector;
   // changeOp is 0 add, 1 remove, 2 assign. An object that does not know the
   // path throws Morvik::Core::InvalidProperty::Exception. A client stub
   // records nothing, which is what this default does.
   virtual void RecordPropertyChange(int32_t changeOp, const std::string& path);
};

inline void ManagedObject::RecordPropertyChange(int32_t, const std::string&) {}

// PLACEHOLDER(SOAP client: the operations of the client stub interface) The
// stub interface through which a managed type's methods are invoked
// remotely; its invoke, adapter and request-context operations come with
// the SOAP client. The managed types create stubs through it.
class Stub : public virtual ManagedObject {};

}  // namespace Morvik
