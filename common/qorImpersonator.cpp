#include "common/qorImpersonator.h"

#include "common/qorError.h"
#include "common/qordLog.h"
#include "fundix/system/panic.h"

namespace {

void LogSwitchError(const char* format, UserContext* context) {
   Fundix::Service::Logger* logger = QordLog_Logger(QordLogModule::commonqorUtil);
   Fundix::Service::Log1(logger, Fundix::Service::Level::Error, format, context->GetUserName());
}

}  // namespace

QorImpersonator::QorImpersonator(UserContext* target) {
   if (target == nullptr) {
      return;
   }
   Fundix::Ref<UserContext> saved;
   QordOsLayer::GetCurrentUserContext(saved);
   if (!QordOsLayer::Impersonate(target)) {
      LogSwitchError("[QorImpersonator] Error switching to %1.", target);
      throw QordError(-1, "Failed to impersonate user " + target->GetUserName(), "");
   }
   _saved = saved;
}

QorImpersonator::~QorImpersonator() {
   if (!_saved) {
      return;
   }
   if (!QordOsLayer::Impersonate(_saved.Get())) {
      LogSwitchError("[QorImpersonator] Failed to switch back to %1.", _saved.Get());
      // Whatever this thread runs next would run as the other user.
      Fundix::Panic("QorImpersonator: failed to switch back to the original user");
   }
   _saved = nullptr;
}
