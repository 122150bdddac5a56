// The service-state pings of the SOAP stub adapter. While calls are in
// flight the adapter fetches the server's service-state document (its path
// plus "/service") over a user agent of its own and reads the server's
// instance id from it. A run of calls goes: first interval (timer armed)
// -> ping -> interval -> ping ... -> idle; a second call within the first
// interval pings at once. A ping that fails, is refused after pings worked
// or gets no answer in time resets the adapter, ending every call in
// flight. A server without the document has pings switched off for good,
// and so has an adapter whose ping agent cannot be made. The answer is
// outside input read on a completion thread: it has the bounds of a call's
// answer, the ping time-out for the whole of it, and a reset or a close
// ends its reading. The interval and the time-out are timers of the timer
// thread, not of the pool, whose timers run as task work: they fire while
// every task thread is checking a host. A time-out resets the adapter on
// the timer thread; the end of an interval starts its ping as an I/O
// completion of the pool.
#include <algorithm>
#include <string>

#include "fundix/http/cookieStoreReadOnlyProxy.h"
#include "fundix/http/httpClientPool.h"
#include "fundix/http/responseCode.h"
#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/main/writer.h"
#include "fundix/system/clock.h"
#include "fundix/system/timerThread.h"
#include "fundix/xml/xmlDocHandlerImpl.h"
#include "fundix/xml/xmlParser.h"
#include "fundix/xml/xmlParserPool.h"
#include "morvik/soapDeserializeVisitor.h"
#include "morvik/soapScheduledItem.h"
#include "morvik/soapStubAdapterImpl.h"

namespace Morvik {

using Fundix::Ref;
using Fundix::Http::ClientResponse;
using Fundix::Http::PendingRequestItem;
using Fundix::System::ScheduledItem;
namespace Level = Fundix::Service::Level;

namespace {

constexpr int64_t kPingIdleTimeout = 900000000;
// The most of a host's text (the document, an instance id) that one trivia
// line shows; a document may hold up to "maxResponseBytes".
constexpr size_t kTracedBytes = 4096;

// Keeps the first kTracedBytes written and counts the rest.
class TraceWriter : public virtual Fundix::Writer, public Fundix::ObjectImpl {
public:
   void Write(const char* data, int32_t length) override {
      const size_t n = static_cast<size_t>(length);
      if (_text.size() < kTracedBytes) {
         _text.append(data, std::min(n, kTracedBytes - _text.size()));
      }
      _total += n;
   }
   void Close() override {}
   std::string Text() const { return Cut(_text, _total); }

   // text, or its first kTracedBytes and the size of the whole.
   static std::string Cut(const std::string& text, uint64_t total) {
      if (total <= kTracedBytes) {
         return text;
      }
      return text.substr(0, kTracedBytes) + "... (" + std::to_string(total) + " bytes in all)";
   }

private:
   std::string _text;
   uint64_t _total = 0;
};

std::string Traced(const std::string& text) { return TraceWriter::Cut(text, text.size()); }

std::string StatusText(const Fundix::Http::ResponseCode& status) {
   return Fundix::Format1("%1", Fundix::Http::ResponseCode::Formatter(status));
}

// The instance id of a service-state document: the first text node of the
// "instanceId" child of a "service" document element; "" otherwise.
std::string InstanceIdOf(Fundix::Xml::Document* document) {
   Fundix::Xml::ElementNode* root = document != nullptr ? document->GetRoot() : nullptr;
   if (root == nullptr || root->GetName() != "service") {
      return std::string();
   }
   Fundix::Xml::ElementNode* id = root->FindChildElement("instanceId");
   if (id == nullptr) {
      return std::string();
   }
   for (Fundix::Xml::Node* child = id->GetFirstChild(); child != nullptr;
        child = child->GetNextSibling()) {
      if (auto* text = dynamic_cast<Fundix::Xml::TextNode*>(child)) {
         return text->GetText();
      }
   }
   return std::string();
}

}  // namespace

Ref<Fundix::Xml::Document> ReadServiceState(Fundix::Reader* body, std::string& instanceId) {
   Ref<Fundix::Xml::XMLParserPool::ParserLease> lease;
   GetSoapParserPool()->GetParser(lease);
   Ref<Fundix::Xml::Document> document;
   try {
      lease->parser->Parse(body, true, document);
   } catch (const Fundix::Xml::XMLParseException& e) {
      // expat only says "parsing aborted" when a limit ended the parse.
      auto* builder = dynamic_cast<Fundix::Xml::XMLDocHandlerImpl*>(lease->parser->GetHandler());
      if (builder == nullptr || builder->GetRefusal().empty()) {
         throw;
      }
      throw Fundix::Xml::XMLParseException(
          std::string(e.what()) + " (" + builder->GetRefusal() + ")", e.GetLineNumber(),
          e.GetColumnNumber());
   }
   instanceId = InstanceIdOf(document.Get());
   if (instanceId.empty()) {
      throw Fundix::Exception("empty instanceId in service state document");
   }
   return document;
}

std::string SoapStubAdapterImpl::ServicePath() const {
   return _path + (!_path.empty() && _path.back() == '/' ? "service" : "/service");
}

void SoapStubAdapterImpl::PingOnRequestStarted() {
   if (Ping::disabled == _ping || _state._pingRequest) {
      return;
   }
   if (_pingFirstInterval) {
      if (_state._pingIntervalTimer) {
         // A second call within the first interval: ping at once.
         Ref<ScheduledItem> timer = std::move(_state._pingIntervalTimer);
         timer->Cancel();
         _pingFirstInterval = false;
         PingServiceState();
      } else {
         SchedulePingInterval();
      }
   } else if (!_state._pingIntervalTimer) {
      SchedulePingInterval();
   }
}

void SoapStubAdapterImpl::SchedulePingInterval() {
   Ref<SoapStubAdapterImpl> self(this);
   Ref<Fundix::System::ThreadPool> pool = CompletionPool();
   Fundix::System::TimerThread::Get()->Schedule(
      Fundix::System::ThreadPool::ScheduledFunctor([self, pool](ScheduledItem* fired) {
         // A ping's connection is made on a thread of the pool: the end of the
         // interval goes on as an I/O completion, a kind of work that no host
         // check holds.
         Ref<ScheduledItem> item(fired);
         pool->QueueIoCompletion(
            nullptr, 0,
            Fundix::System::ThreadPool::IoCompletionFunctor(
               [self, item](Fundix::Exception*, int) { self->OnPingInterval(item.Get()); }));
      }),
      _pingInterval, _state._pingIntervalTimer);
}

void SoapStubAdapterImpl::OnPingInterval(ScheduledItem* fired) {
   Fundix::System::Locker lock(this);
   CheckInvariants();
   if (fired == _state._pingIntervalTimer.Get() && fired != nullptr) {
      _state._pingIntervalTimer = nullptr;
      _pingFirstInterval = false;
      if (_state._requests.empty()) {
         // The run is over.
         _pingFirstInterval = true;
      } else {
         PingServiceState();
      }
   }
   CheckInvariants();
}

void SoapStubAdapterImpl::PingServiceState() {
   FUNDIX_ASSERT(IsLocked());
   Ref<SoapStubAdapterImpl> self(this);
   if (!_pingAgent) {
      try {
         Ref<Fundix::Http::HttpConnectionPool> pool;
         Fundix::Http::CreateHttpConnectionPool(1, kPingIdleTimeout, 1, pool);
         Ref<Fundix::Http::CookieStore> cookies =
            new Fundix::Http::CookieStoreReadOnlyProxy(_userAgent->GetCookieStore());
         Fundix::Http::CreateUserAgent(_userAgent->GetConnectionSpec(), cookies.Get(), pool.Get(),
                                       _pingAgent);
      } catch (const Fundix::Exception& e) {
         // Without an agent no ping can ever go out: the calls go on
         // without pings rather than fail on a ping that cannot be sent.
         Fundix::Service::Log1(_logger.Get(), Level::Error,
                               "service state agent could not be made, disabling pings. error=%1",
                               &e);
         _pingAgent = nullptr;
         DisablePings();
         return;
      }
   }
   try {
      Ref<Fundix::Http::ClientRequest> request;
      Fundix::Http::CreateClientRequest(Fundix::Http::HTTP_GET, ServicePath(), request);
      _pingAgent->AsyncSendRequest(
         request.Get(),
         Fundix::Http::UserAgent::ResponseCallback(
            [self](Fundix::Exception* error, ClientResponse* response, PendingRequestItem* item) {
               self->OnPingCompleted(error, response, item);
            }),
         _state._pingRequest);
      Fundix::Service::LogText(_logger.Get(), Level::Trivia, "service state request started");
   } catch (const Fundix::Exception& e) {
      Fundix::Service::Log1(_logger.Get(), Level::Error,
                            "service state request failed to start: %1", &e);
      auto refuse = [] { return false; };
      Ref<TerminatableItem> standIn = new TerminatableItem(
         Fundix::Functor<bool>(refuse),
         TerminatableItem::TerminateFunctor([](Fundix::Exception*) { return false; }));
      Ref<PendingRequestItem> item = standIn.Get();
      CompletionPool()->QueueIoCompletion(
         e.Clone(), 0,
         Fundix::System::ThreadPool::IoCompletionFunctor([self, item](Fundix::Exception* error,
                                                                      int) {
            self->OnPingCompleted(error, nullptr, item.Get());
         }));
      _state._pingRequest = item;
   }
   _pingStartedAt = Fundix::System::GetMonotonicTimeMicros();
   if (_pingTimeout != -1) {
      Fundix::System::TimerThread::Get()->Schedule(
         Fundix::System::ThreadPool::ScheduledFunctor(
            [self](ScheduledItem* fired) { self->OnPingTimeout(fired); }),
         _pingTimeout, _state._pingTimeoutTimer);
   }
}

void SoapStubAdapterImpl::OnPingCompleted(Fundix::Exception* error, ClientResponse* response,
                                          PendingRequestItem* item) {
   if (error != nullptr) {
      OnPingFailed(*error, item);
      return;
   }
   int64_t deadline = -1;
   if (!TakePingAnswer(item, response, deadline)) {
      return;
   }
   std::string instanceId;
   Ref<Fundix::Xml::Document> document;
   try {
      const Fundix::Http::ResponseCode status = response->GetStatus();
      if (status.code != Fundix::Http::ResponseCode::Ok.code) {
         CloseResponse(response);
         OnPingRejected(status, item);
         return;
      }
      if (deadline >= 0) {
         response->SetBodyDeadline(
             std::max<int64_t>(deadline - Fundix::System::GetMonotonicTimeMicros(), 0),
             PingTimeoutText());
      }
      Ref<BoundedBody> body = new BoundedBody(response, _limits.maxResponseBytes, _server);
      document = ReadServiceState(body.Get(), instanceId);
   } catch (const Fundix::Exception& e) {
      CloseResponse(response);
      if (deadline >= 0 && Fundix::System::GetMonotonicTimeMicros() >= deadline &&
          dynamic_cast<const Fundix::TimeoutException*>(&e) != nullptr) {
         OnPingAnswerTimedOut(item);
      } else {
         OnPingUnusable(e, item);
      }
      return;
   }
   if (_logger->IsEnabled(Level::Trivia)) {
      Ref<TraceWriter> text = new TraceWriter();
      document->Write(text.Get());
      Fundix::Service::Log1(_logger.Get(), Level::Trivia, "Got service state document\n%1,",
                            text->Text());
   }
   document = nullptr;

   Fundix::System::Locker lock(this);
   CheckInvariants();
   const bool current = TakePingRequest(item);
   if (!current) {
      // A reset or a close came while the body was read: the connection is
      // not given back to a pool that it may already have closed.
      response->Cancel();
   }
   // Under the lock, so that a close that follows finds the connection idle
   // in the ping's pool and closes it.
   CloseResponse(response);
   if (current) {
      switch (_ping) {
         case Ping::initial:
            Fundix::Service::Log1(_logger.Get(), Level::Trivia,
                                  "service state setting instance id to %1", Traced(instanceId));
            _instanceId = instanceId;
            _ping = Ping::active;
            break;
         case Ping::active:
            if (instanceId != _instanceId) {
               Fundix::Service::Log2(_logger.Get(), Level::Trivia,
                                     "service state instance id changed from '%1' to '%2'",
                                     Traced(_instanceId), Traced(instanceId));
               _instanceId = instanceId;
            }
            break;
         case Ping::disabled:
            FUNDIX_NOT_REACHED();
      }
      if (_state._requests.empty()) {
         _pingFirstInterval = true;
      } else {
         SchedulePingInterval();
      }
   }
   CheckInvariants();
}

bool SoapStubAdapterImpl::TakePingAnswer(PendingRequestItem* item, ClientResponse* response,
                                         int64_t& deadline) {
   {
      Fundix::System::Locker lock(this);
      if (item == _state._pingRequest.Get()) {
         _state._pingResponse = response;
         if (_pingTimeout != -1) {
            deadline = _pingStartedAt + _pingTimeout;
         }
         return true;
      }
   }
   // Ended by a reset or a close before it was answered: nothing of it is
   // read.
   response->Cancel();
   CloseResponse(response);
   return false;
}

std::string SoapStubAdapterImpl::PingTimeoutText() const {
   return Fundix::Format1("service state request timed out after %1 seconds",
                          static_cast<long long>(_pingTimeout / 1000000));
}

bool SoapStubAdapterImpl::TakePingRequest(PendingRequestItem* item) {
   if (item != _state._pingRequest.Get()) {
      return false;
   }
   _state._pingRequest = nullptr;
   _state._pingResponse = nullptr;
   if (_state._pingTimeoutTimer) {
      Ref<ScheduledItem> timer = std::move(_state._pingTimeoutTimer);
      timer->Cancel();
   }
   return true;
}

void SoapStubAdapterImpl::DisablePings() {
   _ping = Ping::disabled;
   if (_pingAgent) {
      _pingAgent->CloseIdleConnections();
      _pingAgent = nullptr;
   }
}

void SoapStubAdapterImpl::OnPingRejected(const Fundix::Http::ResponseCode& status,
                                         PendingRequestItem* item) {
   ProtectedState ended(_logger.Get(), _server);
   Fundix::System::Locker lock(this);
   CheckInvariants();
   if (TakePingRequest(item)) {
      switch (_ping) {
         case Ping::initial: {
            const bool expected = status.code == Fundix::Http::ResponseCode::NotFound.code ||
                                  status.code == Fundix::Http::ResponseCode::NotImplemented.code;
            Fundix::Service::Log1(_logger.Get(), expected ? Level::Verbose : Level::Error,
                                  "initial service state request failed, disabling pings. "
                                  "error=%1",
                                  StatusText(status));
            DisablePings();
            break;
         }
         case Ping::active:
            ResetStubAdapter(Level::Error, "service state request failed: " + StatusText(status),
                             ended);
            break;
         case Ping::disabled:
            FUNDIX_NOT_REACHED();
      }
   }
   CheckInvariants();
   // ended goes after the lock: declared first, destroyed last.
}

void SoapStubAdapterImpl::OnPingFailed(const Fundix::Exception& error, PendingRequestItem* item) {
   ProtectedState ended(_logger.Get(), _server);
   Fundix::System::Locker lock(this);
   CheckInvariants();
   if (TakePingRequest(item)) {
      if (Ping::disabled == _ping) {
         FUNDIX_NOT_REACHED();
      }
      ResetStubAdapter(Level::Error, std::string("service state request failed: ") + error.what(),
                       ended);
   }
   CheckInvariants();
}

void SoapStubAdapterImpl::OnPingUnusable(const Fundix::Exception& error,
                                         PendingRequestItem* item) {
   {
      Fundix::System::Locker lock(this);
      CheckInvariants();
      // A server whose first answer is no usable document never gets one
      // right: pings go off, as for a refused first ping.
      if (Ping::initial == _ping && TakePingRequest(item)) {
         Fundix::Service::Log1(_logger.Get(), Level::Error,
                               "initial service state request failed, disabling pings. error=%1",
                               &error);
         DisablePings();
         CheckInvariants();
         return;
      }
      CheckInvariants();
   }
   OnPingFailed(error, item);
}

void SoapStubAdapterImpl::OnPingTimeout(ScheduledItem* fired) {
   ProtectedState ended(_logger.Get(), _server);
   Fundix::System::Locker lock(this);
   CheckInvariants();
   if (fired == _state._pingTimeoutTimer.Get() && fired != nullptr) {
      ResetStubAdapter(Level::Error, PingTimeoutText(), ended);
   }
   CheckInvariants();
}

void SoapStubAdapterImpl::OnPingAnswerTimedOut(PendingRequestItem* item) {
   // As the time-out timer does. The reading thread keeps the deadline as
   // well, so that the read ends at it whatever the timer thread is doing.
   ProtectedState ended(_logger.Get(), _server);
   Fundix::System::Locker lock(this);
   CheckInvariants();
   if (TakePingRequest(item)) {
      ResetStubAdapter(Level::Error, PingTimeoutText(), ended);
   }
   CheckInvariants();
}

}  // namespace Morvik
