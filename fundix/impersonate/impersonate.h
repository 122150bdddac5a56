// The impersonation manager: per session, which user the session acts as
// (its "ImpersonationContext"), and switching the calling thread's process
// identity to that user and back. Recording and switching are separate:
// StartImpersonating only records, ImpersonateSession switches,
// RevertToSelf switches back, StopImpersonating forgets.
#pragma once

#include <string>

#include "fundix/main/object.h"
#include "fundix/main/session.h"
#include "fundix/system/impersonator.h"

namespace Fundix::Impersonate {

class ImpersonateManager : public virtual Object {
public:
   // Stores a new context for the user in the session (replacing one) and
   // logs "Impersonating user <name> in session <key>". The identity is not
   // changed. NotInitializedException when no manager is installed.
   virtual void StartImpersonating(Session* session, const std::string& userName,
                                   System::AuthTokenHelper* userInfo) = 0;
   virtual void StopImpersonating(Session* session) = 0;
   virtual bool IsImpersonating(Session* session) = 0;
   // Becomes the session's recorded user; false when none is recorded.
   // TypeMismatchException for a context of a foreign type.
   virtual bool ImpersonateSession(Session* session) = 0;
   // Becomes root again.
   virtual bool RevertToSelf() = 0;
   virtual std::string GetCurrentUser() = 0;
};

class ImpersonateManagerImpl : public ImpersonateManager, public ObjectImpl {
public:
   // The impersonator comes from the system factory.
   ImpersonateManagerImpl();

   void StartImpersonating(Session* session, const std::string& userName,
                           System::AuthTokenHelper* userInfo) override;
   void StopImpersonating(Session* session) override;
   bool IsImpersonating(Session* session) override;
   bool ImpersonateSession(Session* session) override;
   bool RevertToSelf() override;
   std::string GetCurrentUser() override;

private:
   Ref<System::Impersonator> _impersonator;
};

// The context a session keeps under "ImpersonationContext".
class ImpersonateSessionObject : public SessionObject, public ObjectImpl {
public:
   ImpersonateSessionObject(const std::string& name, System::AuthTokenHelper* info)
      : userName(name), userInfo(info) {}

   void Cleanup() override {}
   void CollectStats(PerfCounter::LwStatsBuilder&) override {}

   std::string userName;
   // May be null: the impersonator then looks the user up by name.
   Ref<System::AuthTokenHelper> userInfo;
};

// AlreadyInitializedException "Already initialized" when a manager exists.
void InitImpersonation();
bool IsImpersonationInitialized();
// No reference added. Without a manager: logs "Impersonation not
// initialized" at error and throws NotInitializedException "impersonation
// not initialized".
ImpersonateManager* GetImpersonateManager();
void ShutdownImpersonation();

}  // namespace Fundix::Impersonate
