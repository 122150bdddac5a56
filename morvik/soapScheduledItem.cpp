#include "morvik/soapScheduledItem.h"

#include <atomic>

#include "fundix/http/responseCode.h"
#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/main/peerText.h"
#include "idlex/core/types.h"
#include "morvik/ResponseDeserializer.h"
#include "morvik/soapScheduledItemTesting.h"
#include "morvik/soapStubAdapterImpl.h"

namespace Morvik {

using Fundix::Ref;
using Fundix::Http::ClientResponse;
using Fundix::Http::PendingRequestItem;
namespace Level = Fundix::Service::Level;

namespace {

std::atomic<void (*)()> gAfterSendHook{nullptr};

}  // namespace

void SoapScheduledItemTestSeam_SetAfterSend(void (*hook)()) { gAfterSendHook.store(hook); }

SoapScheduledItemImpl::RequestCompleteParams::RequestCompleteParams(
   SoapScheduledItemImpl* item, Fundix::Exception* failure, ClientResponse* response,
   PendingRequestItem* pending)
   : item(item),
     failure(failure != nullptr ? failure->Clone() : nullptr),
     response(response),
     pending(pending) {}

SoapScheduledItemImpl::SoapScheduledItemImpl(MoRef* moRef, ManagedMethod* method,
                                             const ScheduledCallCompletion& completion,
                                             Fundix::Http::UserAgent* userAgent,
                                             Version* version, AbsentPropertyHandler* handler,
                                             Fundix::WeakLink* adapter,
                                             Fundix::Service::Logger* logger,
                                             const ResponseLimits& limits)
   : _moRef(moRef),
     _method(method),
     _completion(completion),
     _userAgent(userAgent),
     _version(version),
     _handler(handler),
     _adapter(adapter),
     _logger(logger),
     _limits(limits) {}

Ref<SoapStubAdapterImpl> SoapScheduledItemImpl::ResolveAdapter() {
   Ref<Fundix::Object> object;
   if (!_adapter->Get(object)) {
      return nullptr;
   }
   auto* out = dynamic_cast<SoapStubAdapterImpl*>(object.Get());
   FUNDIX_ASSERT(out != __null);
   return out;
}

void SoapScheduledItemImpl::StartScheduledRequest(const std::string& path,
                                                  const StubAdapter::Arguments& arguments,
                                                  RequestContext* context, bool asTask) {
   Ref<SoapScheduledItemImpl> self(this);
   bool sent = false;
   try {
      Ref<Fundix::Http::ClientRequest> request;
      BuildHttpRequest(path, request);
      std::string server = _userAgent->GetConnectionSpec()->ToString();
      Ref<SoapBinding> binding = new SoapBinding(_version.Get(), _logger.Get(), server, "");
      // Scheduled calls sign with a signer of their own.
      Ref<RequestSigner> signer = new RequestSigner();
      BuildSoapRequest(binding.Get(), _moRef.Get(), _method.Get(), _version.Get(), arguments,
                       context, asTask, signer.Get(), request.Get());
      Fundix::System::Locker lock(this);
      _userAgent->AsyncSendRequest(
         request.Get(),
         Fundix::Http::UserAgent::ResponseCallback(
            [self](Fundix::Exception* failure, ClientResponse* response,
                   PendingRequestItem* pending) {
               self->OnScheduledHttpComplete(failure, response, pending);
            }),
         _request);
      sent = true;
      if (void (*hook)() = gAfterSendHook.load()) {
         hook();
      }
      Ref<SoapStubAdapterImpl> adapter = ResolveAdapter();
      FUNDIX_ASSERT(adapter != __null);
      adapter->RequestStarted(_request.Get(), _method.Get(), _moRef.Get());
   } catch (const Fundix::Exception& e) {
      if (sent) {
         // The request's own completion ends the call.
         return;
      }
      CompletionPool()->QueueIoCompletion(
         e.Clone(), 0,
         Fundix::System::ThreadPool::IoCompletionFunctor([self](Fundix::Exception* failure, int) {
            self->OnScheduledHttpComplete(failure, nullptr, nullptr);
         }));
   }
}

void SoapScheduledItemImpl::OnScheduledHttpComplete(Fundix::Exception* failure,
                                                    ClientResponse* response,
                                                    PendingRequestItem* pending) {
   // Decoding and the caller's completion never run on the HTTP client's
   // completion path.
   Ref<RequestCompleteParams> params = new RequestCompleteParams(this, failure, response, pending);
   CompletionPool()->QueueWork(
      Fundix::System::ThreadPool::WorkFunctor([params] {
         params->item->CompleteScheduledCall(params.Get());
      }));
}

void SoapScheduledItemImpl::CompleteScheduledCall(RequestCompleteParams* params) {
   Ref<PendingRequestItem> pending;
   ScheduledCallCompletion completion;
   Ref<SoapStubAdapterImpl> adapter;
   std::unique_ptr<Fundix::Exception> failure;
   Ref<Any> result;
   {
      Fundix::System::Locker lock(this);
      PendingRequestItem* pri = params->pending.Get();
      FUNDIX_ASSERT(_request == pri);
      pending = std::move(_request);
      completion = std::move(_completion);
      _completion = ScheduledCallCompletion();
      adapter = ResolveAdapter();
      if (params->failure == nullptr) {
         try {
            HandleSoapResponse(params->response.Get(), adapter.Get(), result);
         } catch (const Fundix::Exception& e) {
            failure.reset(e.Clone());
         }
      }
   }
   if (adapter) {
      adapter->RequestCompleted(params->failure.get(), params->response.Get(), pending.Get());
      adapter = nullptr;
   }
   CloseResponse(params->response.Get());
   pending = nullptr;
   if (!completion.IsNull()) {
      Fundix::Exception* reported = failure ? failure.get() : params->failure.get();
      completion.Invoke(this, reported, reported != nullptr ? nullptr : result.Get());
   }
}

void SoapScheduledItemImpl::HandleSoapResponse(ClientResponse* response,
                                               SoapStubAdapterImpl* adapter, Ref<Any>& result) {
   FUNDIX_ASSERT(IsLocked());
   std::string server = _userAgent->GetConnectionSpec()->ToString();
   // A scheduled call has no blocking time-out; its answer is bounded in
   // size only.
   Ref<BoundedBody> body = new BoundedBody(response, _limits.maxResponseBytes, server);
   const Fundix::Http::ResponseCode& status = response->GetStatus();
   if (status.code == Fundix::Http::ResponseCode::Ok.code) {
      Fundix::Service::Log2(_logger.Get(), Level::Trivia, "Received soap response from [%1]: %2",
                            server, _method->GetName());
      ResponseDeserializer deserializer(kResponseMaxDepth, kResponseMaxElementCount,
                                        _limits.maxTextBytes, _limits.MaxAnswerBytes());
      std::string error;
      if (!DeserializeResponseBody(deserializer, body.Get(), _method.Get(), _version.Get(), result,
                                   error)) {
         Fundix::Service::LogText(
            _logger.Get(), Level::Error,
            Fundix::QuotePeerText(error, Fundix::kQuotedPeerErrorBytes).c_str());
         body->ThrowBoundFailure();
         throw Fault::SystemError::Exception("Invalid response");
      }
      if (_handler) {
         if (adapter == nullptr) {
            throw Fundix::CanceledException();
         }
         _handler->HandleAbsentProperties(_method.Get(), result.Get(),
                                          deserializer.GetAbsentProperties(), adapter);
      }
      return;
   }
   ThrowForStatus(response, body.Get(), _version.Get(), server, _method.Get());
}

bool SoapScheduledItemImpl::Cancel() {
   Ref<PendingRequestItem> request;
   {
      Fundix::System::Locker lock(this);
      request = _request;
   }
   if (!request) {
      return false;
   }
   return request->CancelWithError(nullptr);
}

void SoapStubAdapterImpl::InvokeScheduled(MoRef* moRef, ManagedMethod* method,
                                          const Arguments& arguments, RequestContext* context,
                                          const ScheduledCallCompletion& completion, bool asTask,
                                          Ref<Fundix::System::ScheduledItem>& item) {
   Fundix::System::Locker lock(this);
   if (IsClosed()) {
      throw Fundix::InvalidStateException();
   }
   Ref<Fundix::WeakLink> link;
   GetWeakLink(link);
   Ref<SoapScheduledItemImpl> made =
      new SoapScheduledItemImpl(moRef, method, completion, _userAgent.Get(), _version.Get(),
                                _handler.Get(), link.Get(), _logger.Get(), _limits);
   made->StartScheduledRequest(_path, arguments, context, asTask);
   item = made;
}

}  // namespace Morvik
