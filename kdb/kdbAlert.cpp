#include "kdb/kdbAlert.h"

#include "fundix/main/exception.h"
#include "fundix/main/logger.h"

namespace JexKdb {

void RaiseAlert(const char* expression, const char* file, int line) {
   Fundix::Service::Logger* logger = Fundix::Service::GetDefaultLogger();
   if (logger == nullptr || !logger->IsEnabled(Fundix::Service::Level::Error)) {
      return;
   }
   // An exception made but not thrown captures the current stack.
   Fundix::Exception here("alert");
   Fundix::Service::Log4(logger, Fundix::Service::Level::Error, "Alert:%1@ %2:%3\nBacktrace:\n%4",
                         expression, file, line, here.GetBacktraceText());
}

}  // namespace JexKdb
