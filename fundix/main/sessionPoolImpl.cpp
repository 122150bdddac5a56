/*
 * Keeps registered sessions in a map by id and ends each one through exactly one of two paths:
 * UnregisterSession or the timed ReapSessions pass. RegisterSession files a session with its
 * expiration time and has UpdateReapSchedule keep the queue and the single timer in step with the
 * map. Both ending paths remove the entry under the exclusive lock and call Invalidate after
 * releasing it; whichever removes the entry is the one that invalidates.
 */
#include "fundix/main/sessionPoolImpl.h"

#include <algorithm>

#include "fundix/main/app.h"
#include "fundix/main/exception.h"
#include "fundix/perfCounter/rwHold.h"
#include "fundix/system/clock.h"
#include "fundix/system/systemFactory.h"
#include "lib/misc/sha1.h"
#include "lib/string/hexDigits.h"

namespace Fundix {

using PerfCounter::ExclusiveHold;
using PerfCounter::SharedHold;

std::string SessionIdDigest(const std::string& id) {
   SHA1Context context;
   SHA1Init(&context);
   SHA1Update(&context, id.data(), id.size());
   uint8_t digest[SHA1_HASH_LEN];
   SHA1Final(digest, &context);
   std::string text;
   // Four bytes of the hash give eight digits, high half first: a byte of 0x3f becomes "3f".
   for (int i = 0; i < 4; i++) {
      text += kHexDigitsLower[digest[i] >> 4];
      text += kHexDigitsLower[digest[i] & 15];
   }
   return text;
}

Ref<System::ThreadPool> SessionPoolImpl::ProcessThreadPool() {
   if (System::IsThreadPoolThread()) {
      return System::GetThreadPool();
   }
   return Service::GetApp()->GetThreadPool();
}

SessionPoolImpl::SessionPoolImpl() : RWLockableObjectImpl(0) {
   Service::GetDefaultLogger()->GetLogger("session pool", _logger);
}

void SessionPoolImpl::LogTrivia(const char* format, const std::string& id) {
   // Ids are bearer credentials: the log gets their digest.
   if (_logger->IsEnabled(Service::Level::Trivia)) {
      Service::Log1(_logger.Get(), Service::Level::Trivia, format, SessionIdDigest(id));
   }
}

void SessionPoolImpl::RegisterSession(Session* session) {
   Service::LogTextIfEnabled(_logger.Get(), Service::Level::Trivia,
                             "[RegisterSession] RegisterSession called");
   ExclusiveHold hold(this);
   if (session->IsInvalidated()) {
      return;
   }
   // A copy, so the key used for the map, the queue and the log stays the same through the whole
   // update.
   const std::string id = session->GetId();
   // The negative value stands for "not queued": for a new session, the erase in
   // UpdateReapSchedule then matches nothing.
   int64_t oldTime = System::InfiniteTimeDuration;
   int64_t newTime;
   auto it = _sessions.find(id);
   if (it != _sessions.end()) {
      LogTrivia("[RegisterSession] found session %1", id);
      // An id may be registered again only with the same session object; replacing it would drop
      // the first session without invalidating it.
      FUNDIX_ASSERT(it->second.first == session);
      newTime = session->GetExpirationTime();
      // An unchanged time means that map, queue and timer are already right.
      if (newTime == it->second.second) {
         return;
      }
      oldTime = it->second.second;
   } else {
      newTime = session->GetExpirationTime();
   }
   // Looked up before anything changes, so a failure leaves the pool as it
   // was.
   Ref<System::ThreadPool> threadPool;
   // A session that never expires needs no timer, hence no thread pool.
   if (newTime >= 0) {
      threadPool = ProcessThreadPool();
   }
   LogTrivia("[RegisterSession] updating session %1", id);
   if (it != _sessions.end()) {
      _sessions.erase(it);
   }
   _sessions.emplace(id, std::make_pair(Ref<Session>(session), newTime));
   UpdateReapSchedule(oldTime, id, newTime, threadPool.Get());
}

void SessionPoolImpl::UpdateReapSchedule(int64_t oldTime, const std::string& id,
                                         int64_t newTime, System::ThreadPool* threadPool) {
   // The queue is keyed by time and id together, so the old entry can be found only with the time
   // it was filed under.
   _reapQueue.erase(std::make_pair(oldTime, id));
   int64_t now = System::GetMonotonicTimeMicros();
   if (newTime < 0) {
      return;  // never reaped
   }
   _reapQueue.emplace(newTime, id);
   if (_reapTimer) {
      // The armed pass runs early enough and rearms itself for whatever is first then. With a pass
      // armed for 1000, a new time of 3000 changes nothing, while 500 cancels it and arms an
      // earlier one.
      if (newTime >= _reapTime) {
         return;
      }
      _reapTimer->Cancel();
      _reapTimer = nullptr;
   }
   // A time already past gives a delay of 0, not a negative one.
   ScheduleReap(std::max<int64_t>(newTime - now, 0), threadPool);
}

void SessionPoolImpl::ScheduleReap(int64_t delayMicros, System::ThreadPool* threadPool) {
   // Kept as an absolute time so that later registrations can be compared with it.
   _reapTime = System::GetMonotonicTimeMicros() + delayMicros;
   // The work item keeps the pool alive until the pass has run.
   System::ScheduleWorkItem(threadPool,
                            Functor<void>(Ref<SessionPoolImpl>(this), &SessionPoolImpl::ReapSessions),
                            delayMicros, _reapTimer);
}

void SessionPoolImpl::ReapSessions() {
   Ref<System::ThreadPool> threadPool = ProcessThreadPool();
   // Declared outside the locked block: the sessions stay referenced until they are invalidated,
   // and that happens without the lock.
   std::list<Ref<Session>> due;
   {
      ExclusiveHold hold(this);
      _reapTimer = nullptr;
      int64_t now = System::GetMonotonicTimeMicros();
      while (!_reapQueue.empty()) {
         auto first = _reapQueue.begin();
         // Entries are sorted by time, so the first one not yet due ends the pass and sets the
         // next. A time equal to now counts as not yet due and gives a delay of 0. When the queue
         // runs empty, no pass stays armed.
         if (first->first >= now) {
            ScheduleReap(first->first - now, threadPool.Get());
            break;
         }
         auto it = _sessions.find(first->second);
         if (it != _sessions.end()) {
            due.push_back(it->second.first);
            _sessions.erase(it);
         }
         _reapQueue.erase(first);
      }
   }
   for (const Ref<Session>& session : due) {
      LogTrivia("[ReapSessions] Reaping session %1", session->GetId());
      session->Invalidate();
   }
}

bool SessionPoolImpl::UnregisterSession(const std::string& id) {
   LogTrivia("[UnregisterSession] UnregisterSession called for session id=%1", id);
   Ref<Session> session;
   {
      ExclusiveHold hold(this);
      // Of two callers with the same id, or a caller and the reaper, only the one that still finds
      // the entry goes on to Invalidate.
      auto it = _sessions.find(id);
      if (it == _sessions.end()) {
         LogTrivia("[UnregisterSession] session %1 not found", id);
         return false;
      }
      // An armed pass stays armed; it finds nothing due for this id.
      _reapQueue.erase(std::make_pair(it->second.second, id));
      session = it->second.first;
      _sessions.erase(it);
   }
   session->Invalidate();
   return true;
}

bool SessionPoolImpl::GetSession(const std::string& id, Ref<Session>& out) {
   SharedHold hold(this);
   auto it = _sessions.find(id);
   if (it == _sessions.end()) {
      return false;
   }
   // The caller gets a counted reference while the lock is held, so the session object outlives a
   // removal that follows at once.
   out = it->second.first;
   return true;
}

void SessionPoolImpl::GetSessionsByUser(const std::string& userName,
                                        std::list<Ref<Session>>& out) {
   SharedHold hold(this);
   for (const auto& entry : _sessions) {
      Ref<SessionUser> user;
      entry.second.first->GetUser(user);
      // A session without a user matches no name, not even the empty one.
      if (user && user->GetUserName() == userName) {
         out.push_back(entry.second.first);
      }
   }
}

void SessionPoolImpl::GetSessions(std::list<Ref<Session>>& out) {
   SharedHold hold(this);
   for (const auto& entry : _sessions) {
      out.push_back(entry.second.first);
   }
}

void SessionPoolImpl::CollectStats(PerfCounter::LwStatsBuilder& builder) {
   // Written from a snapshot, without the lock.
   std::list<Ref<Session>> sessions;
   // Sessions removed after this point are still reported, since the list holds references to
   // them.
   GetSessions(sessions);
   builder.PushScope("SessionPool");
   builder.Accumulate("NumSessions", static_cast<int64_t>(sessions.size()));
   builder.PushScope("Session");
   for (const Ref<Session>& session : sessions) {
      Ref<SessionUser> user;
      session->GetUser(user);
      // Nests to keys such as /SessionPool/Session/Id='...'/Username='...'/ClientIP='...', below
      // which the session adds its own. The three scopes are popped again before the next session.
      builder.PushScope("Id", SessionIdDigest(session->GetId()));
      builder.PushScope("Username", user ? user->GetUserName() : std::string());
      builder.PushScope("ClientIP", session->GetClientIP());
      session->CollectStats(builder);
      builder.PopScope();
      builder.PopScope();
      builder.PopScope();
   }
   builder.PopScope();
   builder.PopScope();
}

void CreateSessionPool(Ref<SessionPool>& out) { out = new SessionPoolImpl(); }

}  // namespace Fundix
