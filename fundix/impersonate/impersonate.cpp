#include "fundix/impersonate/impersonate.h"

#include "fundix/main/exception.h"
#include "fundix/main/logger.h"
#include "fundix/main/narrow.h"
#include "fundix/main/noDestructor.h"
#include "fundix/system/lockStripe.h"
#include "fundix/system/systemFactory.h"

namespace Fundix::Impersonate {

namespace {

const char kContextName[] = "ImpersonationContext";

Ref<ImpersonateManagerImpl>& ManagerSlot() {
   static NoDestructor<Ref<ImpersonateManagerImpl>> slot;
   return *slot;
}

[[noreturn]] void ThrowNotInitialized() {
   Service::LogTextIfEnabled(Service::GetDefaultLogger(), Service::Level::Error,
                             "Impersonation not initialized");
   throw NotInitializedException("impersonation", "not initialized");
}

void RequireManager() {
   if (!IsImpersonationInitialized()) {
      ThrowNotInitialized();
   }
}

}  // namespace

ImpersonateManagerImpl::ImpersonateManagerImpl() {
   System::GetSystemFactory()->CreateImpersonator(_impersonator);
}

void ImpersonateManagerImpl::StartImpersonating(Session* session, const std::string& userName,
                                                System::AuthTokenHelper* userInfo) {
   RequireManager();
   Ref<ImpersonateSessionObject> context = new ImpersonateSessionObject(userName, userInfo);
   session->SetSessionObject(kContextName, context.Get());
   Service::Logger* logger = Service::GetDefaultLogger();
   Service::Log2(logger, Service::Level::Info, "Impersonating user %1 in session %2", userName,
                 session->GetId());
}

void ImpersonateManagerImpl::StopImpersonating(Session* session) {
   session->SetSessionObject(kContextName, nullptr);
   Service::Logger* logger = Service::GetDefaultLogger();
   Service::Log1(logger, Service::Level::Info, "Stopped impersonating in session %1",
                 session->GetId());
}

bool ImpersonateManagerImpl::IsImpersonating(Session* session) {
   Ref<SessionObject> context;
   session->GetSessionObject(kContextName, context);
   return !context.IsNull();
}

bool ImpersonateManagerImpl::ImpersonateSession(Session* session) {
   Ref<SessionObject> found;
   session->GetSessionObject(kContextName, found);
   if (found.IsNull()) {
      return false;
   }
   ImpersonateSessionObject* context = Narrow<ImpersonateSessionObject>(found.Get());
   FUNDIX_ASSERT(_impersonator != nullptr);
   return _impersonator->ImpersonateUser(context->userName, context->userInfo.Get());
}

bool ImpersonateManagerImpl::RevertToSelf() {
   FUNDIX_ASSERT(_impersonator != nullptr);
   return _impersonator->RevertToRoot();
}

std::string ImpersonateManagerImpl::GetCurrentUser() {
   FUNDIX_ASSERT(_impersonator != nullptr);
   return _impersonator->GetCurrentUserName();
}

void InitImpersonation() {
   if (IsImpersonationInitialized()) {
      throw AlreadyInitializedException();
   }
   Ref<ImpersonateManagerImpl> manager = new ImpersonateManagerImpl();
   unsigned stripe = System::LockStripe::Lock(&ManagerSlot());
   bool installed = ManagerSlot().IsNull();
   if (installed) {
      ManagerSlot() = manager;
   }
   System::LockStripe::Unlock(stripe);
   if (!installed) {
      throw AlreadyInitializedException();
   }
}

bool IsImpersonationInitialized() {
   return !System::LockStripe::ReadSlot(ManagerSlot()).IsNull();
}

ImpersonateManager* GetImpersonateManager() {
   Ref<ImpersonateManagerImpl> manager = System::LockStripe::ReadSlot(ManagerSlot());
   if (manager.IsNull()) {
      ThrowNotInitialized();
   }
   // Borrowed: the slot keeps it until ShutdownImpersonation.
   return manager.Get();
}

void ShutdownImpersonation() { System::LockStripe::ReplaceSlot(ManagerSlot(), Ref<ImpersonateManagerImpl>()); }

}  // namespace Fundix::Impersonate
