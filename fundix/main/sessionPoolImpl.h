// The session pool: sessions by id, one expiry pass kept armed for the
// earliest expiration time, and the tickets it has issued. One
// reader-writer lock guards it; the pool calls a session's Invalidate only
// after releasing it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "fundix/main/lockableImpl.h"
#include "fundix/main/logger.h"
#include "fundix/main/session.h"
#include "fundix/system/threadPool.h"

namespace Fundix {

// The key under which a session keeps its SessionTicketData.
extern const char* const SESSION_TICKET_DATA_KEY;

class SessionPoolImpl : public SessionPool, public System::RWLockableObjectImpl {
public:
   SessionPoolImpl();

   void RegisterSession(Session* session) override;
   bool UnregisterSession(const std::string& id) override;
   bool GetSession(const std::string& id, Ref<Session>& out) override;
   void GetSessionsByUser(const std::string& userName, std::list<Ref<Session>>& out) override;
   void GetSessions(std::list<Ref<Session>>& out) override;
   bool AcquireTicket(const std::string& sessionId, std::string& ticket) override;
   bool UseTicket(const std::string& ticket, Ref<Session>& out) override;
   void CollectStats(PerfCounter::LwStatsBuilder& builder) override;

private:
   // Under the exclusive lock: moves the id's queue entry from oldTime to
   // newTime and arms the pass earlier when newTime needs it.
   void UpdateReapSchedule(int64_t oldTime, const std::string& id, int64_t newTime,
                           System::ThreadPool* threadPool);
   // Under the exclusive lock: arms the pass after delayMicros.
   void ScheduleReap(int64_t delayMicros, System::ThreadPool* threadPool);
   // The expiry pass, on a thread of the pool.
   void ReapSessions();
   void OnTicketExpired(const std::string& ticket);
   void LogTrivia(const char* format, const std::string& id);
   // The pool of the calling thread, or the application's when the caller
   // belongs to none: sessions and tickets come from any thread.
   static Ref<System::ThreadPool> ProcessThreadPool();

   // Ticket to the id of its session.
   std::map<std::string, std::string> _tickets;
   // Id to the session and the expiration time it was filed under.
   std::map<std::string, std::pair<Ref<Session>, int64_t>> _sessions;
   // (expiration time, id) of every session with a time of zero or more.
   std::set<std::pair<int64_t, std::string>> _reapQueue;
   Ref<Service::Logger> _logger;
   // The armed pass and when it runs; null when none is armed.
   Ref<System::ScheduledItem> _reapTimer;
   int64_t _reapTime = 0;
};

// The record of one session's outstanding tickets, kept by the session
// under SESSION_TICKET_DATA_KEY. Its own lock comes after the pool's.
class SessionTicketData : public SessionObject, public System::RWLockableObjectImpl {
public:
   // The pool lives for the process; it is not counted.
   explicit SessionTicketData(SessionPool* pool);

   void AddTicket(const std::string& ticket);
   // Logs an error when the ticket is not there.
   void RemoveTicket(const std::string& ticket);
   // Spends every outstanding ticket through the pool.
   void Cleanup() override;
   // "SessionTicket/OutstandingTickets".
   void CollectStats(PerfCounter::LwStatsBuilder& builder) override;

private:
   std::set<std::string> _tickets;
   SessionPool* _pool;
};

}  // namespace Fundix
