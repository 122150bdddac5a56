// The SOAP stub adapter's implementation: synchronous calls, scheduled calls
// (soapScheduledItem.cpp), the table of calls in flight, resets and closes,
// and the service-state pings (soapPing.cpp). One adapter serves any number
// of threads; its lock guards the user agent reference, the table, the
// ping state and the ping's request and timers. Envelopes are built, waited
// for and read without the lock, and everything a reset or a close ends is
// ended after the lock is released.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "fundix/http/clientRequest.h"
#include "fundix/http/clientResponse.h"
#include "fundix/http/pendingRequestItem.h"
#include "fundix/http/userAgent.h"
#include "fundix/main/lockableImpl.h"
#include "fundix/main/logger.h"
#include "fundix/system/threadPool.h"
#include "fundix/xml/node.h"
#include "morvik/requestSigner.h"
#include "morvik/responseBounds.h"
#include "morvik/soapBinding.h"
#include "morvik/soapStubAdapter.h"
#include "public/fundix/weak.h"

namespace Morvik {

// One call in flight.
struct PendingRequest {
   Fundix::Ref<Fundix::Http::PendingRequestItem> item;
   Fundix::Ref<ManagedMethod> method;
   Fundix::Ref<MoRef> moRef;
};

// What a reset takes away from the adapter: the calls in flight, the ping's
// request, the answer of it being read and the ping's two timers. A reset
// exchanges the adapter's state with an empty one made by the caller before
// it took the lock; the caller's object ends everything it received when it
// goes, outside the lock.
class ProtectedState {
public:
   ProtectedState(Fundix::Service::Logger* logger, const std::string& server);
   // TerminateAll(null).
   ~ProtectedState();
   ProtectedState(const ProtectedState&) = delete;
   ProtectedState& operator=(const ProtectedState&) = delete;

   // Ends every call (a warning each) and the ping request with a clone of
   // reason, or CanceledException for null, cancels the reading of the
   // ping's answer (its connection is closed) and the timers.
   void TerminateAll(Fundix::Exception* reason);
   // Exchanges everything but the logger and the server text.
   void Exchange(ProtectedState& other);

   std::unordered_map<const Fundix::Http::PendingRequestItem*, PendingRequest> _requests;
   Fundix::Ref<Fundix::Http::PendingRequestItem> _pingRequest;
   // The answer of _pingRequest while a completion thread reads its body.
   Fundix::Ref<Fundix::Http::ClientResponse> _pingResponse;
   Fundix::Ref<Fundix::System::ScheduledItem> _pingTimeoutTimer;
   Fundix::Ref<Fundix::System::ScheduledItem> _pingIntervalTimer;
   Fundix::Ref<Fundix::Service::Logger> _logger;
   std::string _server;
};

class SoapStubAdapterImpl : public SoapStubAdapter,
                            public Fundix::WeakLinkableImpl<Fundix::System::LockableObjectImpl> {
public:
   enum class Ping : int32_t { initial = 0, active = 1, disabled = 2 };

   // The time-outs are resolved already (microseconds, -1 or more), the
   // answers' limits read.
   SoapStubAdapterImpl(Fundix::Http::UserAgent* userAgent, const std::string& path,
                       Version* version, Fundix::Service::Logger* parentLogger,
                       AbsentPropertyHandler* handler, int64_t blockingTimeout,
                       int64_t pingInterval, int64_t pingTimeout, const ResponseLimits& limits);
   ~SoapStubAdapterImpl() override;

   void InvokeMethodNoTask(MoRef* moRef, ManagedMethod* method, const Arguments& arguments,
                           RequestContext* context, Fundix::Ref<Any>& result) override;
   void InvokeMethod(MoRef* moRef, ManagedMethod* method, const Arguments& arguments,
                     RequestContext* context, Fundix::Ref<Any>& result) override;
   void InvokeMethodScheduledNoTask(MoRef* moRef, ManagedMethod* method,
                                    const Arguments& arguments, RequestContext* context,
                                    const ScheduledCallCompletion& completion,
                                    Fundix::Ref<Fundix::System::ScheduledItem>& item) override;
   void InvokeMethodScheduled(MoRef* moRef, ManagedMethod* method, const Arguments& arguments,
                              RequestContext* context, const ScheduledCallCompletion& completion,
                              Fundix::Ref<Fundix::System::ScheduledItem>& item) override;
   void Close(Fundix::Exception* reason) override;
   void CloseNow() override { Close(nullptr); }
   void GetBindingInfo(const std::type_info& type, Fundix::Ref<Fundix::System::BindingInfo>& local,
                       Fundix::Ref<Fundix::System::BindingInfo>& peer) override;
   void GetUserAgent(Fundix::Ref<Fundix::Http::UserAgent>& out) override;

   // Registers a call just sent (lock held, adapter open) and lets the
   // pings react to it.
   void RequestStarted(Fundix::Http::PendingRequestItem* item, ManagedMethod* method,
                       MoRef* moRef);
   // The completion of every call's HTTP request: drops the call from the
   // table. Takes the lock.
   void RequestCompleted(Fundix::Exception* error, Fundix::Http::ClientResponse* response,
                         Fundix::Http::PendingRequestItem* item);

   bool IsClosed() const { return _userAgent == nullptr; }
   Fundix::Service::Logger* GetLogger() const { return _logger.Get(); }
   const std::string& GetServer() const { return _server; }

   // The state as it is now, for tests (takes the lock).
   struct Snapshot {
      Ping ping;
      std::string instanceId;
      bool firstInterval;
      size_t requests;
      bool pingRequest;
      bool pingAnswer;  // the ping's answer is being read
      bool pingTimeoutTimer;
      bool pingIntervalTimer;
      bool pingAgent;
      int64_t blockingTimeout;
      int64_t pingInterval;
      int64_t pingTimeout;
   };
   Snapshot GetSnapshot();

private:
   void InvokeSync(MoRef* moRef, ManagedMethod* method, const Arguments& arguments,
                   RequestContext* context, bool asTask, Fundix::Ref<Any>& result);
   void InvokeScheduled(MoRef* moRef, ManagedMethod* method, const Arguments& arguments,
                        RequestContext* context, const ScheduledCallCompletion& completion,
                        bool asTask, Fundix::Ref<Fundix::System::ScheduledItem>& item);
   // Logs "Resetting stub adapter for server <server> : <reason>" at level,
   // drops the pooled connections and moves the state into emptied.
   void ResetStubAdapter(uint32_t level, const std::string& reason, ProtectedState& emptied);
   void CheckInvariants();

   // The pings (soapPing.cpp).
   void PingOnRequestStarted();
   void SchedulePingInterval();
   void OnPingInterval(Fundix::System::ScheduledItem* fired);
   void OnPingTimeout(Fundix::System::ScheduledItem* fired);
   void PingServiceState();
   void OnPingCompleted(Fundix::Exception* error, Fundix::Http::ClientResponse* response,
                        Fundix::Http::PendingRequestItem* item);
   void OnPingRejected(const Fundix::Http::ResponseCode& status,
                       Fundix::Http::PendingRequestItem* item);
   void OnPingFailed(const Fundix::Exception& error, Fundix::Http::PendingRequestItem* item);
   void OnPingUnusable(const Fundix::Exception& error, Fundix::Http::PendingRequestItem* item);
   // The answer of item did not end within the ping time-out.
   void OnPingAnswerTimedOut(Fundix::Http::PendingRequestItem* item);
   // Keeps the answer of item for a reset or a close to cancel; false (and
   // the answer cancelled) when item is no longer the ping in flight. The
   // body's deadline, from the ping's start, goes into deadline (-1: none).
   bool TakePingAnswer(Fundix::Http::PendingRequestItem* item,
                       Fundix::Http::ClientResponse* response, int64_t& deadline);
   // When item is the ping in flight: drops it, its answer and its time-out
   // timer.
   bool TakePingRequest(Fundix::Http::PendingRequestItem* item);
   std::string PingTimeoutText() const;
   void DisablePings();
   std::string ServicePath() const;

   const int64_t _pingInterval;
   const int64_t _pingTimeout;
   const std::string _path;
   const Fundix::Ref<Version> _version;
   Fundix::Ref<Fundix::Service::Logger> _logger;
   const Fundix::Ref<AbsentPropertyHandler> _handler;
   const int64_t _blockingTimeout;
   const ResponseLimits _limits;
   std::string _server;
   const Fundix::Ref<RequestSigner> _signer;
   // Writes the envelopes of the synchronous calls (made with the logger,
   // then never replaced); writing keeps no state in it, so the threads
   // share it.
   Fundix::Ref<SoapBinding> _binding;
   Fundix::Ref<Fundix::Http::UserAgent> _userAgent;
   ProtectedState _state;
   Ping _ping;
   std::string _instanceId;
   Fundix::Ref<Fundix::Http::UserAgent> _pingAgent;
   bool _pingFirstInterval = true;
   // When the ping in flight was sent (monotonic microseconds): its whole
   // answer has the ping time-out from then.
   int64_t _pingStartedAt = 0;
};

// The parts every call shares, for the synchronous and the scheduled path.

// Resolves one time-out of CreateSoapStubAdapter (see there); name is the
// argument's name in the refusal.
int64_t ResolveTimeout(const char* name, std::optional<int64_t> argument, int64_t defaultMicros,
                       const char* key, int64_t settingUnits);

// A POST for path with "Content-Type: text/xml; charset=utf-8".
void BuildHttpRequest(const std::string& path, Fundix::Ref<Fundix::Http::ClientRequest>& out);

// Sets SOAPAction and writes the envelope of the call into request (signed
// when context carries a signing key). Arguments the binding cannot encode
// throw the InvalidRequest fault's exception.
void BuildSoapRequest(SoapBinding* binding, MoRef* moRef, ManagedMethod* method, Version* version,
                      const StubAdapter::Arguments& arguments, RequestContext* context,
                      bool asTask, RequestSigner* signer, Fundix::Http::ClientRequest* request);

// The Fault element of a status-500 answer read from body; document keeps
// it alive. A limit of the parser that ended the parse is named after
// expat's text.
Fundix::Xml::ElementNode* GetFaultElement(Fundix::Reader* body,
                                          Fundix::Ref<Fundix::Xml::Document>& document);

// The failure of an answer whose status is not 200: for 500 the server's
// fault (read from body) thrown as its exception class, for any other
// status InvalidResponseException "Invalid response code: <code> <reason>".
[[noreturn]] void ThrowForStatus(Fundix::Http::ClientResponse* response, Fundix::Reader* body,
                                 Version* version, const std::string& server,
                                 ManagedMethod* method);

// Reads a service-state document from body (untrusted, with the SOAP parser
// pool, one text bounded as in a call's answer) and its instance id: the
// first text of the "instanceId" child of a "service" document element. A
// body that is no XML throws the parser's exception, with the limit that
// ended the parse named after expat's text; a failure of the body's reader
// passes unchanged; a document without an id throws Fundix::Exception
// "empty instanceId in service state document". The document is for the
// log.
Fundix::Ref<Fundix::Xml::Document> ReadServiceState(Fundix::Reader* body,
                                                    std::string& instanceId);

// Closes a response whose body is no longer needed; never throws.
void CloseResponse(Fundix::Http::ClientResponse* response);

// The thread pool that runs completions: the calling pool thread's own, or
// the application's.
Fundix::Ref<Fundix::System::ThreadPool> CompletionPool();

}  // namespace Morvik
