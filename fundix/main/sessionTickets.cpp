// One-time tickets that lead to a registered session: issued by
// AcquireTicket, spent exactly once by UseTicket, by their lapse or by the
// clean-up of their session's ticket record.
#include <algorithm>

#include "fundix/main/app.h"
#include "fundix/main/exception.h"
#include "fundix/main/narrow.h"
#include "fundix/main/sessionPoolImpl.h"
#include "fundix/main/uuidGenerate.h"
#include "fundix/perfCounter/rwHold.h"

namespace Fundix {

using PerfCounter::ExclusiveHold;
using PerfCounter::SharedHold;

// AcquireTicket and UseTicket find a session's ticket record under this same key, so they must
// agree on it.
const char* const SESSION_TICKET_DATA_KEY = "SESSION_TICKET_DATA_KEY";

namespace {

constexpr int32_t kDefaultTicketSeconds = 120;

// Read anew for every ticket.
int32_t TicketLifetimeSeconds() {
   int32_t seconds = kDefaultTicketSeconds;
   try {
      Ref<Service::Config::View> root;
      Service::GetApp()->GetConfig()->GetRootView(root);
      root->Get("fundix/sessionTicketTimeoutSeconds", seconds);
   } catch (const NotInitializedException&) {
      // Without an initialized application or configuration the ticket still gets a finite life of
      // 120 seconds.
      seconds = kDefaultTicketSeconds;
   }
   return seconds;
}

}  // namespace

bool SessionPoolImpl::AcquireTicket(const std::string& sessionId, std::string& ticket) {
   // A negative lifetime lapses at once. Both are settled before anything
   // changes, so a ticket is never issued without its lapse.
   int64_t lifetimeMicros = std::max<int64_t>(TicketLifetimeSeconds(), 0) * 1000000;
   Ref<System::ThreadPool> threadPool = ProcessThreadPool();

   // The pool's lock covers the lookup, the creation of the record and both insertions, so two
   // callers can't each create a record for one session. AddTicket takes the record's own lock
   // inside it: the order is pool first, then record.
   ExclusiveHold hold(this);
   auto it = _sessions.find(sessionId);
   if (it == _sessions.end()) {
      return false;
   }
   Session* session = it->second.first.Get();
   Ref<SessionObject> object;
   session->GetSessionObject(SESSION_TICKET_DATA_KEY, object);
   Ref<SessionTicketData> data = Narrow<SessionTicketData>(object.Get());
   // The record is created with the session's first ticket, and later tickets join it.
   if (!data) {
      data = new SessionTicketData(this);
      try {
         session->SetSessionObject(SESSION_TICKET_DATA_KEY, data.Get());
      } catch (const InvalidStateException&) {
         if (_logger->IsEnabled(Service::Level::Error)) {
            Service::Log1(_logger.Get(), Service::Level::Error,
                          "failed to add session ticket data to session %1",
                          SessionIdDigest(sessionId));
         }
         // No ticket has been generated yet, so there is nothing to undo and the caller's string
         // is untouched.
         return false;
      }
   }
   // The ticket goes into two places: the session's record, from which Cleanup learns which
   // tickets to spend, and the pool's index, from which UseTicket learns the session.
   ticket = GenerateUuid();
   data->AddTicket(ticket);
   _tickets.emplace(ticket, sessionId);
   // A lapse is never cancelled; its work item keeps the pool alive.
   Ref<System::ScheduledItem> lapse;
   // The default of 120 seconds arrives here as 120000000 microseconds. With a lifetime of 0 the
   // work may start on a pool thread at once, but its UseTicket has to wait for the lock held
   // here.
   System::ScheduleWorkItem(
      threadPool.Get(),
      Functor<void>(Ref<SessionPoolImpl>(this), &SessionPoolImpl::OnTicketExpired, ticket),
      lifetimeMicros, lapse);
   return true;
}

// Use, lapse and clean-up all end a ticket through this method. Find and erase happen under one
// exclusive lock, so of several callers with the same ticket just one gets past the first block.
bool SessionPoolImpl::UseTicket(const std::string& ticket, Ref<Session>& out) {
   std::string sessionId;
   {
      // The lock is dropped before the session and its record are touched, so RemoveTicket takes
      // the record's lock without the pool's being held by this method.
      ExclusiveHold hold(this);
      auto it = _tickets.find(ticket);
      if (it == _tickets.end()) {
         Service::LogTextIfEnabled(_logger.Get(), Service::Level::Trivia,
                                   "attempt to use invalid ticket");
         return false;
      }
      sessionId = it->second;
      _tickets.erase(it);
   }
   // The ticket is spent from here on, whatever follows.
   if (!GetSession(sessionId, out)) {
      return false;
   }
   try {
      Ref<SessionObject> object;
      out->GetSessionObject(SESSION_TICKET_DATA_KEY, object);
      SessionTicketData* data = Narrow<SessionTicketData>(object.Get());
      if (data != nullptr) {
         data->RemoveTicket(ticket);
      }
   } catch (const InvalidStateException&) {
      LogTrivia("session %1 invalidated while using ticket", sessionId);
      // GetSession has already filled the output by now, so callers must go by the result and not
      // by the reference.
      return false;
   }
   LogTrivia("used ticket for session %1", sessionId);
   return true;
}

// If the ticket was used earlier, UseTicket finds no index entry and returns false, which is why a
// lapse needs no cancelling.
void SessionPoolImpl::OnTicketExpired(const std::string& ticket) {
   Service::LogTextIfEnabled(_logger.Get(), Service::Level::Trivia, "session ticket expired");
   Ref<Session> scratch;
   UseTicket(ticket, scratch);
}

SessionTicketData::SessionTicketData(SessionPool* pool) : RWLockableObjectImpl(2), _pool(pool) {}

void SessionTicketData::AddTicket(const std::string& ticket) {
   ExclusiveHold hold(this);
   _tickets.insert(ticket);
}

void SessionTicketData::RemoveTicket(const std::string& ticket) {
   bool removed;
   {
      ExclusiveHold hold(this);
      removed = _tickets.erase(ticket) != 0;
   }
   if (!removed) {
      Service::LogTextIfEnabled(Service::GetDefaultLogger(), Service::Level::Error,
                                "session ticket not found during removal");
   }
}

// Works on a copy because UseTicket can come back to RemoveTicket, which takes this object's lock
// exclusively and changes the set. Looping over the live set under the shared lock would block on
// itself. A ticket spent after the copy was made just fails in UseTicket.
void SessionTicketData::Cleanup() {
   std::set<std::string> tickets;
   {
      SharedHold hold(this);
      tickets = _tickets;
   }
   for (const std::string& ticket : tickets) {
      Ref<Session> scratch;
      _pool->UseTicket(ticket, scratch);
   }
}

void SessionTicketData::CollectStats(PerfCounter::LwStatsBuilder& builder) {
   size_t outstanding;
   {
      // The count is read under the lock, and the builder is called after its release.
      SharedHold hold(this);
      outstanding = _tickets.size();
   }
   builder.PushScope("SessionTicket");
   builder.Accumulate("OutstandingTickets", static_cast<int64_t>(outstanding));
   builder.PopScope();
}

}  // namespace Fundix
