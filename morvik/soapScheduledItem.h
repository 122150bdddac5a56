// Scheduled calls: the asynchronous form of a stub call. The caller gets a
// SoapScheduledItemImpl at once; the call travels like a synchronous one
// (same request, same table of calls in flight) and its completion runs
// once, on a pool thread, with the result or the failure. The item holds its
// adapter only weakly: a call outlives an adapter released meanwhile.
//
// TerminatableItem is the stand-in request of a ping that could not start.
#pragma once

#include <memory>

#include "fundix/http/pendingRequestItem.h"
#include "fundix/http/userAgent.h"
#include "fundix/main/lockableImpl.h"
#include "fundix/main/logger.h"
#include "morvik/responseBounds.h"
#include "morvik/soapStubAdapter.h"
#include "public/fundix/weak.h"

namespace Morvik {

class SoapStubAdapterImpl;

class SoapScheduledItemImpl : public Fundix::System::ScheduledItemMixin,
                              public Fundix::System::LockableObjectImpl {
public:
   // The values of one completion, queued from the HTTP client's completion
   // to a pool thread.
   class RequestCompleteParams : public Fundix::ObjectImpl {
   public:
      RequestCompleteParams(SoapScheduledItemImpl* item, Fundix::Exception* failure,
                            Fundix::Http::ClientResponse* response,
                            Fundix::Http::PendingRequestItem* pending);

      const Fundix::Ref<SoapScheduledItemImpl> item;
      const std::unique_ptr<Fundix::Exception> failure;  // a clone, or null
      const Fundix::Ref<Fundix::Http::ClientResponse> response;
      const Fundix::Ref<Fundix::Http::PendingRequestItem> pending;
   };

   SoapScheduledItemImpl(MoRef* moRef, ManagedMethod* method,
                         const ScheduledCallCompletion& completion,
                         Fundix::Http::UserAgent* userAgent, Version* version,
                         AbsentPropertyHandler* handler, Fundix::WeakLink* adapter,
                         Fundix::Service::Logger* logger, const ResponseLimits& limits);

   // True when a request was running and this ended it; the completion then
   // gets "Operation was canceled".
   bool Cancel() override;

   // Sends the call; run with the adapter's lock held. A failure reaches the
   // completion, never the caller.
   void StartScheduledRequest(const std::string& path, const StubAdapter::Arguments& arguments,
                              RequestContext* context, bool asTask);

private:
   void OnScheduledHttpComplete(Fundix::Exception* failure, Fundix::Http::ClientResponse* response,
                                Fundix::Http::PendingRequestItem* pending);
   void CompleteScheduledCall(RequestCompleteParams* params);
   void HandleSoapResponse(Fundix::Http::ClientResponse* response, SoapStubAdapterImpl* adapter,
                           Fundix::Ref<Any>& result);
   Fundix::Ref<SoapStubAdapterImpl> ResolveAdapter();

   const Fundix::Ref<MoRef> _moRef;
   const Fundix::Ref<ManagedMethod> _method;
   ScheduledCallCompletion _completion;
   const Fundix::Ref<Fundix::Http::UserAgent> _userAgent;
   const Fundix::Ref<Version> _version;
   Fundix::Ref<Fundix::Http::PendingRequestItem> _request;
   const Fundix::Ref<AbsentPropertyHandler> _handler;
   const Fundix::Ref<Fundix::WeakLink> _adapter;
   const Fundix::Ref<Fundix::Service::Logger> _logger;
   const ResponseLimits _limits;
};

// A pending-request item whose cancel and terminate run given functions.
class TerminatableItem : public Fundix::System::CancellableItem,
                         public virtual Fundix::Http::PendingRequestItem {
public:
   using TerminateFunctor = Fundix::Functor<bool, Fundix::Exception*>;

   TerminatableItem(const Fundix::Functor<bool>& cancel, const TerminateFunctor& terminate)
      : CancellableItem(cancel), _terminate(terminate) {}

   bool CancelWithError(Fundix::Exception* reason) override { return _terminate.Invoke(reason); }

private:
   TerminateFunctor _terminate;
};

}  // namespace Morvik
