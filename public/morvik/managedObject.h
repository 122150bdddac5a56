// A managed object as a client sees it: an object on a server, reached by
// reference. Generated interfaces of the managed types derive from it; their
// client stubs derive from Stub as well.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fundix/main/object.h"
#include "public/fundix/functor.h"

namespace Fundix {
class Exception;
}

namespace Fundix::System {
class ScheduledItem;
}

namespace Morvik {

class Any;
class ManagedMethod;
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

// What a scheduled call hands its caller when it ends, on a pool thread:
// the call's handle, the failure or null (valid only during the call; clone
// it to keep it), and the result or null (borrowed).
using ScheduledCallCompletion =
   Fundix::Functor<void, Fundix::System::ScheduledItem*, Fundix::Exception*, Any*>;

// The client side of a managed object: its methods travel through a stub
// adapter to the server. Generated stubs derive from StubImpl
// (morvik/client.h), which implements everything here but GetType.
class Stub : public virtual ManagedObject {
public:
   using Arguments = std::vector<Fundix::Ref<Any>>;

   // Synchronous calls: return once the call is done, result holding the
   // returned value (null for a method without result); the server's fault
   // comes back as its exception class, transport failures as the runtime's
   // exceptions. The NoTask form sends a task method ("X_Task") under its
   // name without the suffix; generated methods use the task form.
   virtual void InvokeMethodNoTask(ManagedMethod* method, const Arguments& arguments,
                                   Fundix::Ref<Any>& result) = 0;
   virtual void InvokeMethod(ManagedMethod* method, const Arguments& arguments,
                             Fundix::Ref<Any>& result) = 0;
   // Scheduled calls: return at once with the call's handle in item (whose
   // Cancel ends a running call); completion runs once, on a pool thread.
   virtual void InvokeMethodScheduledNoTask(ManagedMethod* method, const Arguments& arguments,
                                            const ScheduledCallCompletion& completion,
                                            Fundix::Ref<Fundix::System::ScheduledItem>& item) = 0;
   virtual void InvokeMethodScheduled(ManagedMethod* method, const Arguments& arguments,
                                      const ScheduledCallCompletion& completion,
                                      Fundix::Ref<Fundix::System::ScheduledItem>& item) = 0;
   // Borrowed: the stub keeps its adapter alive.
   virtual StubAdapter* GetAdapter() const = 0;
   // The stub's own request context (borrowed, may be null); every call of
   // the stub carries it, merged under the calling thread's context.
   virtual RequestContext* GetRequestContext() const = 0;
   // Replaces the stub's own context (null removes it). Not synchronised
   // with calls in progress on other threads.
   virtual void SetRequestContext(RequestContext* context) = 0;
};

}  // namespace Morvik
