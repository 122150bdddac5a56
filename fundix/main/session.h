// Sessions as the core runtime sees them: the process's session pool, which
// the application creates and keeps, the sessions it registers with the
// objects they keep by name, and the one-time tickets that lead to a
// session. Sessions themselves are implemented by the code that serves
// them; the pool only calls the operations below.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "fundix/perfCounter/lwStatsBuilder.h"
#include "public/fundix/common.h"

namespace Fundix {

// An object a session keeps under a name.
class SessionObject : public virtual Object, public PerfCounter::LwStatsProvider {
public:
   // The session that holds the object ends.
   virtual void Cleanup() = 0;
};

// The user a session belongs to.
class SessionUser : public virtual Object {
public:
   virtual std::string GetUserName() = 0;
};

// The operations of a session that the runtime calls.
class Session : public virtual Object, public PerfCounter::LwStatsProvider {
public:
   // The session's id, the key of the session pool; stable while registered.
   // It is a bearer credential: log and show SessionIdDigest of it instead.
   virtual const std::string& GetId() = 0;
   // The session's user; may leave out empty.
   virtual void GetUser(Ref<SessionUser>& out) = 0;
   // The client's address, for statistics only.
   virtual std::string GetClientIP() = 0;
   // The object kept under key, or an empty reference; InvalidStateException
   // once the session is invalidated.
   virtual void GetSessionObject(const std::string& key, Ref<SessionObject>& out) = 0;
   // Keeps object under key (null removes the entry); InvalidStateException
   // once the session is invalidated.
   virtual void SetSessionObject(const std::string& key, SessionObject* object) = 0;
   // The monotonic time in microseconds at which the session ends; negative
   // (InfiniteTimeDuration) for never.
   virtual int64_t GetExpirationTime() = 0;
   // Called by the pool, outside its lock, once for each registration that
   // ends by unregistering or by expiry.
   virtual void Invalidate() = 0;
   // True for a session that must not be registered.
   virtual bool IsInvalidated() = 0;
};

// The process-wide registry of live sessions by id. It ends every session
// whose expiration time has passed and hands out one-time tickets that
// lead to a registered session. Any thread may use it.
class SessionPool : public virtual Object, public PerfCounter::LwStatsProvider {
public:
   // Registers the session, or files it again under its current expiration
   // time. An invalidated session is ignored.
   virtual void RegisterSession(Session* session) = 0;
   // Removes and invalidates the session; false when the id is not
   // registered.
   virtual bool UnregisterSession(const std::string& id) = 0;
   // False, out unchanged, when the id is not registered.
   virtual bool GetSession(const std::string& id, Ref<Session>& out) = 0;
   // Appends, in id order, the sessions whose user has exactly this name.
   virtual void GetSessionsByUser(const std::string& userName, std::list<Ref<Session>>& out) = 0;
   // Appends every registered session in id order.
   virtual void GetSessions(std::list<Ref<Session>>& out) = 0;
   // Issues a ticket (a new random UUID) for a registered session; it is
   // spent by its first use and lapses after "fundix/sessionTicketTimeoutSeconds"
   // (120 when unset). False when the id is not registered or the session
   // refuses its ticket record.
   virtual bool AcquireTicket(const std::string& sessionId, std::string& ticket) = 0;
   // Spends the ticket; true with its session in out when the session is
   // still registered and valid.
   virtual bool UseTicket(const std::string& ticket, Ref<Session>& out) = 0;
};

// Creates a session pool into out. The application makes the process's one.
void CreateSessionPool(Ref<SessionPool>& out);

// A short digest of a session id (the first 8 hex digits of its SHA-1), for
// log lines and statistics, which never show the id itself.
std::string SessionIdDigest(const std::string& id);

}  // namespace Fundix
