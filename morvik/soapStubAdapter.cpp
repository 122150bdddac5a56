/*
 * Turns each stub call into an HTTP POST of a SOAP envelope, and its answer into a result or an
 * exception. A synchronous call builds its request without the lock, sends and registers it under
 * the lock, then waits and reads without it, while the agent's callback takes it out of the table.
 * The calls in flight and the ping's request, answer and timers sit in one ProtectedState. A close
 * exchanges that state for an empty one under the lock and ends the old contents after releasing
 * it, so cancelling never happens with the lock held.
 */
#include "morvik/soapStubAdapterImpl.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>

#include "fundix/http/responseCode.h"
#include "fundix/main/app.h"
#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/main/narrow.h"
#include "fundix/main/peerText.h"
#include "fundix/main/printFormatter.h"
#include "fundix/main/writeReadBuffer.h"
#include "fundix/system/clock.h"
#include "fundix/system/systemFactory.h"
#include "fundix/xml/xmlDocHandlerImpl.h"
#include "fundix/xml/xmlParser.h"
#include "fundix/xml/xmlParserPool.h"
#include "idlex/core/types.h"
#include "morvik/ResponseDeserializer.h"
#include "morvik/requestContext.h"
#include "morvik/soapDeserializeVisitor.h"
#include "morvik/soapUtil.h"

namespace Morvik {

using Fundix::Ref;
using Fundix::Http::ClientRequest;
using Fundix::Http::ClientResponse;
using Fundix::Http::PendingRequestItem;
using Fundix::Http::UserAgent;
namespace Level = Fundix::Service::Level;

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kDefaultBlockingTimeout = 1800 * kMicrosPerSecond;
constexpr int64_t kDefaultPingInterval = 30 * kMicrosPerSecond;
constexpr int64_t kDefaultPingTimeout = 120 * kMicrosPerSecond;

// The envelope's opening text: the XML declaration and the Envelope start
// tag with its four namespace declarations, one a line.
constexpr char kEnvelopeStart[] =
   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
   "<soapenv:Envelope xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\"\n"
   " xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"\n"
   " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"\n"
   " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
// Pins the length without the terminating null, so an accidental change of the text's size fails
// the build.
static_assert(sizeof kEnvelopeStart - 1 == 276);

constexpr char kBodyStart[] = "<soapenv:Body>\n";
constexpr char kBodyEnd[] = "\n</soapenv:Body>\n</soapenv:Envelope>";

// Only ever incremented, and atomically, so adapters made on several threads at once still get
// different logger names.
std::atomic<int32_t> gAdapterCount{0};

void WriteAll(Fundix::Writer* writer, const char* text, size_t length) {
   // The writer takes a 32-bit length. Only the short literals of WriteLiteral come through here,
   // so the cast loses nothing.
   writer->Write(text, static_cast<int32_t>(length));
}

// N includes the terminating null, which must not reach the envelope: "ab" has N = 3 and writes 2
// bytes.
template <size_t N>
void WriteLiteral(Fundix::Writer* writer, const char (&text)[N]) {
   WriteAll(writer, text, N - 1);
}

}  // namespace

// A given argument wins and is taken as microseconds, while a setting is scaled by settingUnits. A
// bad argument throws, but a bad setting is only logged and replaced by the default, so a
// configuration mistake does not stop the adapter from being made.
int64_t ResolveTimeout(const char* name, std::optional<int64_t> argument, int64_t defaultMicros,
                       const char* key, int64_t settingUnits) {
   FUNDIX_ASSERT(0 != settingUnits);
   if (argument.has_value()) {
      if (*argument < -1) {
         throw Fundix::InvalidArgumentException(std::string("negative SoapStubAdapter ") + name);
      }
      return *argument;
   }
   int64_t configured = 0;
   if (!ReadSetting(key, configured)) {
      return defaultMicros;
   }
   int64_t result = configured;
   // Only positive values are scaled. Scaling the marker -1 by 1,000,000 would turn it into
   // -1,000,000, which the range check below rejects.
   if (configured > 0) {
      // Seconds so large that their microseconds overflow are as much out of
      // range as a negative value.
      if (configured > std::numeric_limits<int64_t>::max() / settingUnits) {
         // A marker that is sure to fail the range check below. With units of 1,000,000 the
         // largest setting that still fits is 9,223,372,036,854.
         result = std::numeric_limits<int64_t>::min();
      } else {
         result = configured * settingUnits;
      }
   }
   if (result < -1) {
      // Both numbers are logged in the setting's own units: a default of 1,800,000,000
      // microseconds appears as 1800.
      Fundix::Service::Log3(Fundix::Service::GetDefaultLogger(), Level::Error,
                            "%1 out of range: %2, ignoring and using default:%3", key,
                            static_cast<long long>(configured),
                            static_cast<long long>(defaultMicros / settingUnits));
      return defaultMicros;
   }
   return result;
}

void BuildHttpRequest(const std::string& path, Ref<ClientRequest>& out) {
   Fundix::Http::CreateClientRequest(Fundix::Http::HTTP_POST, path, out);
   out->SetHeader("Content-Type", "text/xml; charset=utf-8");
}

void BuildSoapRequest(SoapBinding* binding, MoRef* moRef, ManagedMethod* method, Version* version,
                      const StubAdapter::Arguments& arguments, RequestContext* context,
                      bool asTask, RequestSigner* signer, ClientRequest* request) {
   const std::string& wsdlVersion = version->GetWsdlVersion();
   // The action's value includes its quotes. A namespace "a" with version "1.0" gives "urn:a/1.0"
   // in quotes, and an empty WSDL version gives just the two quotes.
   std::string action("\"");
   if (!wsdlVersion.empty()) {
      const std::string ns = GetVersionNamespace(version);
      // The fixed part takes 7 characters (two quotes, "urn:" and the slash), so 8 is enough to
      // avoid a second allocation.
      action.reserve(ns.size() + wsdlVersion.size() + 8);
      action.append("urn:").append(ns).append(1, '/').append(wsdlVersion);
   }
   action.append(1, '"');
   request->SetHeader("SOAPAction", action);
   Ref<Fundix::Crypto::PrivateKey> signingKey;
   if (context != nullptr) {
      signingKey = context->GetAuthnInfo().signingKey;
   }
   Ref<Fundix::WriteReadBuffer> buffer;
   Fundix::Writer* sink = request;
   // A signed envelope is collected in a buffer first, because the signer is handed the whole
   // text. An unsigned one is written straight into the request.
   if (signingKey) {
      Fundix::CreateWriteReadBuffer(buffer);
      sink = buffer.Get();
   }
   WriteLiteral(sink, kEnvelopeStart);
   if (context != nullptr) {
      // Written between the Envelope's start tag and the Body, since SOAP 1.1 wants the Header
      // before the Body.
      WriteSecurityHeader(context, version, sink);
   }
   WriteLiteral(sink, kBodyStart);
   // The sink already holds the envelope's start when this fails, so the request cannot be used
   // again. InvokeSync gets here before sending or registering the call and has nothing to undo.
   try {
      binding->SerializeRequest(method, moRef, arguments, asTask, sink);
   } catch (const Fundix::Exception&) {
      // What could not be encoded stays out of the log: it may be a secret.
      throw Fault::InvalidRequest::Exception();
   }
   WriteLiteral(sink, kBodyEnd);
   // Signing has to follow the closing tags. Until now the request has its headers but none of the
   // envelope's text.
   if (signingKey) {
      signer->Sign(buffer.Get(), signingKey.Get(), request);
   }
}

Fundix::Xml::ElementNode* GetFaultElement(Fundix::Reader* body,
                                          Ref<Fundix::Xml::Document>& document) {
   // The lease is kept until the function returns, because the error path still asks the leased
   // parser's handler for its refusal.
   Ref<Fundix::Xml::XMLParserPool::ParserLease> lease;
   GetSoapParserPool()->GetParser(lease);
   try {
      lease->parser->Parse(body, true, document);
   } catch (const Fundix::Xml::XMLParseException& e) {
      std::string text = "at line number " + std::to_string(e.GetLineNumber()) + ", " + e.what();
      // expat only says "parsing aborted" when a limit ended the parse.
      auto* builder = dynamic_cast<Fundix::Xml::XMLDocHandlerImpl*>(lease->parser->GetHandler());
      if (builder != nullptr && !builder->GetRefusal().empty()) {
         text += " (" + builder->GetRefusal() + ")";
      }
      throw Fundix::Soap::InvalidResponseException(text);
   }
   // A missing document or root is carried on as null and ends as "Missing Body".
   Fundix::Xml::ElementNode* root = document ? document->GetRoot() : nullptr;
   Fundix::Xml::ElementNode* bodyElement =
      root != nullptr ? root->FindChildElement("Body") : nullptr;
   if (bodyElement == nullptr) {
      throw Fundix::Soap::InvalidResponseException("Missing Body");
   }
   Fundix::Xml::ElementNode* fault = bodyElement->FindChildElement("Fault");
   if (fault == nullptr) {
      throw Fundix::Soap::InvalidResponseException("Missing Fault");
   }
   return fault;
}

void ThrowForStatus(ClientResponse* response, Fundix::Reader* body, Version* version,
                    const std::string& server, ManagedMethod* method) {
   const Fundix::Http::ResponseCode& status = response->GetStatus();
   // Only a 500 has its body parsed. A 503 with the reason "Service Unavailable" becomes "Invalid
   // response code: 503 Service Unavailable" with its body left unread.
   if (status.code != Fundix::Http::ResponseCode::InternalServerError.code) {
      throw Fundix::Soap::InvalidResponseException(
         "Invalid response code: " + std::to_string(status.code) + " " + status.reason);
   }
   // Must stay in scope until ParseSoapFault is done, since faultElement points into this
   // document.
   Ref<Fundix::Xml::Document> document;
   Fundix::Xml::ElementNode* faultElement = GetFaultElement(body, document);
   Ref<MethodFault> fault;
   ParseSoapFault(faultElement, version, fault, server, method->GetName());
   fault->Throw();
   FUNDIX_NOT_REACHED();
}

void CloseResponse(ClientResponse* response) {
   if (response == nullptr) {
      return;
   }
   // InvokeSync calls this from a destructor, possibly while another exception is unwinding; one
   // escaping from there would end the process.
   try {
      response->Close();
   } catch (const Fundix::Exception&) {
      // The connection is not reused; nothing else depends on it.
   }
}

Ref<Fundix::System::ThreadPool> CompletionPool() {
   if (Fundix::System::IsThreadPoolThread()) {
      return Fundix::System::GetThreadPool();
   }
   return Fundix::Service::GetApp()->GetThreadPool();
}

ProtectedState::ProtectedState(Fundix::Service::Logger* logger, const std::string& server)
   : _logger(logger), _server(server) {}

ProtectedState::~ProtectedState() { TerminateAll(nullptr); }

// Only swaps, cancelling and logging nothing, which keeps it fit to run under the adapter's lock.
void ProtectedState::Exchange(ProtectedState& other) {
   _requests.swap(other._requests);
   _pingRequest.Swap(other._pingRequest);
   _pingResponse.Swap(other._pingResponse);
   _pingTimeoutTimer.Swap(other._pingTimeoutTimer);
   _pingIntervalTimer.Swap(other._pingIntervalTimer);
}

void ProtectedState::TerminateAll(Fundix::Exception* reason) {
   std::unordered_map<const PendingRequestItem*, PendingRequest> requests;
   // The table is emptied before anything is cancelled, so a later run, such as the destructor's
   // after an explicit call, finds no call to end twice. The ping's members below are moved into
   // locals for the same reason.
   requests.swap(_requests);
   for (auto& [key, request] : requests) {
      Fundix::Service::Log3(_logger.Get(), Level::Warning,
                            "Terminating invocation: server=%1, moref=%2, method=%3", _server,
                            Fundix::QuotePeerText(request.moRef->ToString()),
                            request.method->GetName());
      request.item->CancelWithError(reason);
   }
   if (_pingRequest) {
      Ref<PendingRequestItem> ping = std::move(_pingRequest);
      ping->CancelWithError(reason);
   }
   if (_pingResponse) {
      // Its request has ended already; its body is read on a completion
      // thread, which the cancel frees.
      Ref<ClientResponse> answer = std::move(_pingResponse);
      answer->Cancel();
   }
   if (_pingTimeoutTimer) {
      Ref<Fundix::System::ScheduledItem> timer = std::move(_pingTimeoutTimer);
      timer->Cancel();
   }
   if (_pingIntervalTimer) {
      Ref<Fundix::System::ScheduledItem> timer = std::move(_pingIntervalTimer);
      timer->Cancel();
   }
}

// userAgent must not be null, because _server is read from its connection. Members are initialised
// in the order the class declares them, so _server is ready when _state copies it; moving either
// declaration could break that.
SoapStubAdapterImpl::SoapStubAdapterImpl(UserAgent* userAgent, const std::string& path,
                                         Version* version, Fundix::Service::Logger* parentLogger,
                                         AbsentPropertyHandler* handler, int64_t blockingTimeout,
                                         int64_t pingInterval, int64_t pingTimeout,
                                         const ResponseLimits& limits)
   : _pingInterval(pingInterval),
     _pingTimeout(pingTimeout),
     _path(path),
     _version(version),
     _handler(handler),
     _blockingTimeout(blockingTimeout),
     _limits(limits),
     _server(userAgent->GetConnectionSpec()->ToString()),
     _signer(new RequestSigner()),
     _userAgent(userAgent),
     _state(nullptr, _server),
     _ping(pingInterval == -1 ? Ping::disabled : Ping::initial) {
   // -1 is the lowest value allowed. For the ping interval it starts the adapter in
   // Ping::disabled, while 0 does not.
   FUNDIX_ASSERT(_pingInterval >= -1);
   FUNDIX_ASSERT(_pingTimeout >= -1);
   FUNDIX_ASSERT(_blockingTimeout >= -1);
   Fundix::Service::Logger* parent =
      parentLogger != nullptr ? parentLogger : Fundix::Service::GetDefaultLogger();
   parent->GetLogger(Fundix::Format1("morvik.soapStub[%1]", gAdapterCount.fetch_add(1)),
                     _logger);
   // _state was built with a null logger because this one did not exist yet. It has to be set
   // before any call can be in the table, since TerminateAll logs through it.
   _state._logger = _logger;
   _binding = new SoapBinding(_version.Get(), _logger.Get(), _server, "");
}

SoapStubAdapterImpl::~SoapStubAdapterImpl() {
   _pingAgent = nullptr;
   // _state's destructor ends the calls still in the table (scheduled calls
   // hold the adapter only weakly).
}

// The entry points differ in asTask and in whether the caller waits. On the synchronous path
// asTask only reaches the binding's SerializeRequest; sending, waiting and reading are the same.
void SoapStubAdapterImpl::InvokeMethodNoTask(MoRef* moRef, ManagedMethod* method,
                                             const Arguments& arguments, RequestContext* context,
                                             Ref<Any>& result) {
   InvokeSync(moRef, method, arguments, context, false, result);
}

void SoapStubAdapterImpl::InvokeMethod(MoRef* moRef, ManagedMethod* method,
                                       const Arguments& arguments, RequestContext* context,
                                       Ref<Any>& result) {
   InvokeSync(moRef, method, arguments, context, true, result);
}

void SoapStubAdapterImpl::InvokeMethodScheduledNoTask(
   MoRef* moRef, ManagedMethod* method, const Arguments& arguments, RequestContext* context,
   const ScheduledCallCompletion& completion, Ref<Fundix::System::ScheduledItem>& item) {
   InvokeScheduled(moRef, method, arguments, context, completion, false, item);
}

void SoapStubAdapterImpl::InvokeMethodScheduled(MoRef* moRef, ManagedMethod* method,
                                                const Arguments& arguments,
                                                RequestContext* context,
                                                const ScheduledCallCompletion& completion,
                                                Ref<Fundix::System::ScheduledItem>& item) {
   InvokeScheduled(moRef, method, arguments, context, completion, true, item);
}

void SoapStubAdapterImpl::InvokeSync(MoRef* moRef, ManagedMethod* method,
                                     const Arguments& arguments, RequestContext* context,
                                     bool asTask, Ref<Any>& result) {
   Ref<ClientRequest> request;
   BuildHttpRequest(_path, request);
   BuildSoapRequest(_binding.Get(), moRef, method, _version.Get(), arguments, context, asTask,
                    _signer.Get(), request.Get());

   // The blocking time-out bounds the whole call: the wait for the header,
   // then the body's reading gets what is left of it.
   const int64_t started = Fundix::System::GetMonotonicTimeMicros();
   Ref<PendingRequestItem> pending;
   Ref<UserAgent> agent;
   {
      // The closed check, the send and the registration share one hold of the lock.
      // RequestCompleted takes the same lock, so a fast answer on another thread cannot remove the
      // call before it is entered, which would leave a finished call in the table.
      Fundix::System::Locker lock(this);
      if (IsClosed()) {
         throw Fundix::InvalidStateException();
      }
      // The callback's strong reference keeps the adapter alive until the HTTP request lets go of
      // the callback.
      Ref<SoapStubAdapterImpl> self(this);
      _userAgent->AsyncSendRequest(
         request.Get(),
         UserAgent::ResponseCallback(
            [self](Fundix::Exception* error, ClientResponse* response, PendingRequestItem* item) {
               self->RequestCompleted(error, response, item);
            }),
         pending);
      RequestStarted(pending.Get(), method, moRef);
      // Close sets _userAgent to null while this call waits without the lock, so the wait needs a
      // reference of its own.
      agent = _userAgent;
   }

   // Made while the request is on its way: the reader's set-up (the reset
   // of its expat parser) then costs the call no time.
   ResponseDeserializer deserializer(kResponseMaxDepth, kResponseMaxElementCount,
                                     _limits.maxTextBytes, _limits.MaxAnswerBytes());
   Ref<ClientResponse> response;
   // A reset or a close ends this wait early by cancelling the pending item through TerminateAll.
   agent->WaitForResponse(pending.Get(), _blockingTimeout, response);
   // The exchange may keep the response a moment longer; closing it here
   // gives the connection back to the pool as soon as the body is read.
   struct Closer {
      ClientResponse* response;
      ~Closer() { CloseResponse(response); }
   } closer{response.Get()};
   if (_blockingTimeout >= 0) {
      // With a time-out of 10,000,000 and a header after 7,000,000, the body gets 3,000,000. A
      // header that used up everything gives zero or less, and the deadline is then 0, never
      // negative.
      const int64_t left =
         started + _blockingTimeout - Fundix::System::GetMonotonicTimeMicros();
      response->SetBodyDeadline(std::max<int64_t>(left, 0),
                                BodyDeadlineText(_server, _blockingTimeout));
   }
   // Both the result and a fault are read through this wrapper, so the size limit holds for
   // either.
   Ref<BoundedBody> body = new BoundedBody(response.Get(), _limits.maxResponseBytes, _server);

   const Fundix::Http::ResponseCode& status = response->GetStatus();
   if (status.code == Fundix::Http::ResponseCode::Ok.code) {
      Fundix::Service::Log2(_logger.Get(), Level::Trivia, "Received SOAP response from [%1]: %2",
                            _server, method->GetName());
      std::string error;
      if (!DeserializeResponseBody(deserializer, body.Get(), method, _version.Get(), result,
                                   error)) {
         // Logged before either throw below, so the deserializer's own text is kept even when a
         // bound's failure is what the caller sees.
         Fundix::Service::Log1(_logger.Get(), Level::Error,
                               "Error deserializating SOAP response body: %1",
                               Fundix::QuotePeerText(error, Fundix::kQuotedPeerErrorBytes));
         // A bound that ended the reading is the failure to report.
         body->ThrowBoundFailure();
         // Reached only when no bound ended the reading, so the deserializer's text is the real
         // cause.
         throw Fundix::Soap::InvalidResponseException(error);
      }
      // Runs on the calling thread with the lock released and the result already set. An exception
      // from the handler reaches the caller although the server's answer was good.
      if (_handler) {
         _handler->HandleAbsentProperties(method, result.Get(), deserializer.GetAbsentProperties(),
                                          this);
      }
      return;
   }
   ThrowForStatus(response.Get(), body.Get(), _version.Get(), _server, method);
}

// The caller must keep holding the lock from the send up to here. The checks before and after the
// change show whether a broken state came from outside or from this registration.
void SoapStubAdapterImpl::RequestStarted(PendingRequestItem* item, ManagedMethod* method,
                                         MoRef* moRef) {
   FUNDIX_ASSERT(IsLocked());
   FUNDIX_ASSERT(!IsClosed());
   CheckInvariants();
   // The key is the item's address. The entry's own reference keeps the item alive, so the address
   // cannot be reused while it is in the table.
   bool inserted = _state._requests.emplace(item, PendingRequest{item, method, moRef}).second;
   FUNDIX_ASSERT(inserted);
   Fundix::Service::Log1(_logger.Get(), Level::Trivia, "Request started %1", item);
   // Comes after the insertion because the pings react to the new table. Unless pings are
   // disabled, a table with calls needs a running interval timer or a ping in flight, which the
   // next check enforces.
   PingOnRequestStarted();
   CheckInvariants();
}

void SoapStubAdapterImpl::RequestCompleted(Fundix::Exception*, ClientResponse*,
                                           PendingRequestItem* item) {
   Fundix::System::Locker lock(this);
   CheckInvariants();
   if (!IsClosed() && !_state._requests.empty()) {
      // Finding nothing is normal: a reset may have taken the table away while the answer was on
      // its way. The error and the response are ignored here because the waiting caller gets the
      // outcome from the agent.
      if (_state._requests.erase(item) > 0) {
         Fundix::Service::Log1(_logger.Get(), Level::Trivia, "Request completed %1", item);
      }
   }
   CheckInvariants();
}

// emptied must come in empty, because its contents become the adapter's new state, and the caller
// has to end what it receives after releasing the lock. _ping, _instanceId and the agents are left
// for the caller to change.
void SoapStubAdapterImpl::ResetStubAdapter(uint32_t level, const std::string& reason,
                                           ProtectedState& emptied) {
   FUNDIX_ASSERT(IsLocked());
   Fundix::Service::Log2(_logger.Get(), level, "Resetting stub adapter for server %1 : %2",
                         _server, reason);
   if (_userAgent) {
      _userAgent->CloseIdleConnections();
   }
   if (_pingAgent) {
      _pingAgent->CloseIdleConnections();
   }
   _state.Exchange(emptied);
   // The timer and the ping are gone with the old state, so the next call starts again with a
   // first interval.
   _pingFirstInterval = true;
}

void SoapStubAdapterImpl::Close(Fundix::Exception* reason) {
   // Declared outside the locked block so that it outlives the lock. Cancelling can lead to
   // callbacks such as RequestCompleted, which take that lock.
   ProtectedState ended(_logger.Get(), _server);
   {
      Fundix::System::Locker lock(this);
      CheckInvariants();
      // A second close does nothing, and its reason is dropped.
      if (IsClosed()) {
         return;
      }
      ResetStubAdapter(Level::Info, "Closed", ended);
      // This null is what IsClosed tests, so from here on new synchronous calls throw
      // InvalidStateException.
      _userAgent = nullptr;
      _pingAgent = nullptr;
      _ping = Ping::disabled;
      // The id must be cleared together with leaving Ping::active, as the two are checked as a
      // pair.
      _instanceId.clear();
      CheckInvariants();
   }
   // Passes the caller's reason on. The destructor's own TerminateAll would end the calls with a
   // null reason, but after this it finds nothing left.
   ended.TerminateAll(reason);
}

void SoapStubAdapterImpl::GetBindingInfo(const std::type_info& type,
                                         Ref<Fundix::System::BindingInfo>& local,
                                         Ref<Fundix::System::BindingInfo>& peer) {
   Fundix::System::Locker lock(this);
   // After a close both outputs stay as the caller passed them.
   if (_userAgent) {
      _userAgent->GetBindingInfo(type, local, peer);
   }
}

void SoapStubAdapterImpl::GetUserAgent(Ref<UserAgent>& out) {
   Fundix::System::Locker lock(this);
   // Gives null once the adapter is closed.
   out = _userAgent;
}

// Needs the lock, and holds only between complete changes: halfway through one, such as a call
// entered but its ping not yet arranged, it would fail.
void SoapStubAdapterImpl::CheckInvariants() {
   // The answer being read belongs to the ping in flight.
   if (_state._pingResponse != __null) {
      FUNDIX_ASSERT(_state._pingRequest != __null);
   }
   if (-1 == _pingTimeout) {
      FUNDIX_ASSERT(_state._pingTimeoutTimer == __null);
   } else {
      // With a ping time-out set, the timer and the request exist together or not at all, so both
      // have to be set and dropped in one hold of the lock.
      FUNDIX_ASSERT((_state._pingTimeoutTimer == __null) == (_state._pingRequest == __null));
   }
   FUNDIX_ASSERT((Ping::active == _ping) == !_instanceId.empty());
   if (IsClosed()) {
      FUNDIX_ASSERT(_state._pingIntervalTimer == __null);
      FUNDIX_ASSERT(_state._pingRequest == __null);
      FUNDIX_ASSERT(_state._requests.empty());
      FUNDIX_ASSERT(_pingAgent == __null);
      return;
   }
   if (Ping::disabled == _ping) {
      FUNDIX_ASSERT(_state._pingIntervalTimer == __null);
      FUNDIX_ASSERT(_state._pingRequest == __null);
      FUNDIX_ASSERT(_pingAgent == __null);
      return;
   }
   // An idle adapter may still have a timer or a ping left from earlier calls, or neither, but not
   // both.
   if (_state._requests.empty()) {
      if (_pingFirstInterval) {
         FUNDIX_ASSERT(_state._pingRequest == __null);
      }
      FUNDIX_ASSERT((_state._pingIntervalTimer == __null) || (_state._pingRequest == __null));
      return;
   }
   if (_state._pingIntervalTimer != __null) {
      if (_pingFirstInterval) {
         // A second concurrent call must therefore end the first interval, by clearing the flag or
         // by replacing the timer with a ping.
         FUNDIX_ASSERT(_state._requests.size() <= 1);
      }
      FUNDIX_ASSERT(_state._pingRequest == __null);
      return;
   }
   // Calls are in flight and no interval timer runs, so a ping must be under way; otherwise
   // nothing would watch the server.
   if (_state._pingRequest == __null) {
      FUNDIX_NOT_REACHED();
   }
   FUNDIX_ASSERT(_pingAgent != __null);
   FUNDIX_ASSERT(!_pingFirstInterval);
}

SoapStubAdapterImpl::Snapshot SoapStubAdapterImpl::GetSnapshot() {
   Fundix::System::Locker lock(this);
   // Filled by position, so the order must follow Snapshot's fields. Reading them all under one
   // lock gives a state that really existed.
   return {_ping,
           _instanceId,
           _pingFirstInterval,
           _state._requests.size(),
           _state._pingRequest != nullptr,
           _state._pingResponse != nullptr,
           _state._pingTimeoutTimer != nullptr,
           _state._pingIntervalTimer != nullptr,
           _pingAgent != nullptr,
           _blockingTimeout,
           _pingInterval,
           _pingTimeout};
}

void CreateSoapStubAdapter(UserAgent* userAgent, const std::string& path, Version* version,
                           Fundix::Service::Logger* parentLogger, AbsentPropertyHandler* handler,
                           std::optional<int64_t> blockingTimeout,
                           std::optional<int64_t> pingInterval,
                           std::optional<int64_t> pingTimeout, Ref<SoapStubAdapter>& out) {
   // All three time-outs are resolved before the adapter is made, so an argument of -2 throws and
   // leaves out untouched.
   int64_t blocking = ResolveTimeout("blockingTimeout", blockingTimeout, kDefaultBlockingTimeout,
                                     kBlockingTimeoutKey, kMicrosPerSecond);
   int64_t interval = ResolveTimeout("pingInterval", pingInterval, kDefaultPingInterval,
                                     kPingIntervalKey, kMicrosPerSecond);
   int64_t timeout = ResolveTimeout("pingTimeout", pingTimeout, kDefaultPingTimeout,
                                    kPingTimeoutKey, kMicrosPerSecond);
   const ResponseLimits limits = ReadResponseLimits();
   out = new SoapStubAdapterImpl(userAgent, path, version, parentLogger, handler, blocking,
                                 interval, timeout, limits);
}

}  // namespace Morvik
