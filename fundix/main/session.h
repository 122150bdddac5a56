// Sessions as the core runtime sees them: the process's session pool, which
// the application creates and keeps, and the sessions with the objects they
// keep by name. The HTTP layer implements them.
#pragma once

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

// The operations of a session that the core runtime calls.
class Session : public virtual Object, public PerfCounter::LwStatsProvider {
public:
   // The session's id, the key of the session pool.
   virtual const std::string& GetId() = 0;
   // The object kept under key, or an empty reference; InvalidStateException
   // once the session is invalidated.
   virtual void GetSessionObject(const std::string& key, Ref<SessionObject>& out) = 0;
   // Keeps object under key (null removes the entry); InvalidStateException
   // once the session is invalidated.
   virtual void SetSessionObject(const std::string& key, SessionObject* object) = 0;
};

// The process-wide registry of live sessions.
class SessionPool : public virtual Object, public PerfCounter::LwStatsProvider {};

// Creates the process's session pool into out.
void CreateSessionPool(Ref<SessionPool>& out);

}  // namespace Fundix
