#include "common/qorFatalError.h"

#include "common/qorConfig.h"
#include "common/qordLog.h"
#include "common/qordLogEvent.h"
#include "fundix/main/exception.h"
#include "fundix/system/panic.h"
#include "lib/log/panic.h"

namespace {

using Fundix::Service::Level::Error;
using Fundix::Service::Level::Verbose;

bool CrashOnEveryError() {
   try {
      return QorConfig_GetBool(false, "debug.crashOnError");
   } catch (const Fundix::NotInitializedException&) {
      return false;
   }
}

}  // namespace

void Qord_HandleTamRootError(const TamRootError& error, uint64_t threadId) {
   Fundix::Service::Logger* logger = QordLog_Logger(QordLogModule::commonqorCommon);
   if (error.IsKdbError()) {
      Fundix::Service::LogText(logger, Error,
                               "[Qord_HandleTamRootError] Received unrecoverable TamRootError. "
                               "Generating minidump ...");
      Qord_LogEvent(QORD_EVENT_ERROR,
                    "An unrecoverable problem has occurred, stopping the Tamsic Plenarch service. "
                    "Error: %s",
                    error.ToString().c_str());
      if (logger->IsEnabled(Verbose)) {
         Fundix::Service::Log1(logger, Verbose, "Backtrace: \n%1", error.GetDetail());
      }
      Fundix::Panic("Unrecoverable TamRootError. Panic!");
   }
   if (logger->IsEnabled(Error)) {
      Fundix::Service::Log2(logger, Error, "[QordThread] Thread <%1> Unhandled exception <%2>",
                            threadId, error.ToString());
   }
   if (logger->IsEnabled(Verbose)) {
      Fundix::Service::Log1(logger, Verbose, "[QordThread] Backtrace: \n%1", error.GetDetail());
   }
   if (CrashOnEveryError()) {
      Panic("PANIC %s:%d\n", "qor/common/qorCommon", 322);
   }
}
