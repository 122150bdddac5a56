// The transport of stub calls: a stub hands every call, with the target's
// reference and the call's request context, to its adapter, which carries it
// to the server and back. The SOAP adapter (morvik/soapStubAdapter.h) is the
// one this system has.
#pragma once

#include <typeinfo>

#include "fundix/http/userAgent.h"
#include "fundix/main/object.h"
#include "fundix/system/stream.h"
#include "public/morvik/managedObject.h"

namespace Morvik {

class StubAdapter : public virtual Fundix::Object {
public:
   using Arguments = Stub::Arguments;

   // Synchronous calls (see Stub): context may be null; result receives the
   // returned value. asTask is false for the NoTask form.
   virtual void InvokeMethodNoTask(MoRef* moRef, ManagedMethod* method, const Arguments& arguments,
                                   RequestContext* context, Fundix::Ref<Any>& result) = 0;
   virtual void InvokeMethod(MoRef* moRef, ManagedMethod* method, const Arguments& arguments,
                             RequestContext* context, Fundix::Ref<Any>& result) = 0;
   // Scheduled calls (see Stub): item receives the call's handle.
   virtual void InvokeMethodScheduledNoTask(MoRef* moRef, ManagedMethod* method,
                                            const Arguments& arguments, RequestContext* context,
                                            const ScheduledCallCompletion& completion,
                                            Fundix::Ref<Fundix::System::ScheduledItem>& item) = 0;
   virtual void InvokeMethodScheduled(MoRef* moRef, ManagedMethod* method,
                                      const Arguments& arguments, RequestContext* context,
                                      const ScheduledCallCompletion& completion,
                                      Fundix::Ref<Fundix::System::ScheduledItem>& item) = 0;
   // Closes the adapter: calls in flight end with a clone of reason (null:
   // "Operation was canceled"), later calls fail with "Invalid state", a
   // second close does nothing. An adapter that cannot close throws
   // NotSupportedException "Not Supported" (this default).
   virtual void Close(Fundix::Exception* reason);
   // Close(null).
   virtual void CloseNow() = 0;
   // The binding information of the connections to the server; local and
   // peer stay untouched once the adapter is closed.
   virtual void GetBindingInfo(const std::type_info& type,
                               Fundix::Ref<Fundix::System::BindingInfo>& local,
                               Fundix::Ref<Fundix::System::BindingInfo>& peer) = 0;
   // The adapter's user agent; null once closed.
   virtual void GetUserAgent(Fundix::Ref<Fundix::Http::UserAgent>& out) = 0;
};

}  // namespace Morvik
