// Alerts: the runtime's assertion that does not stop the process. An alert
// is logged with its condition, source position and a backtrace at error
// level on the default logger and on the alert log, remembered in a bounded
// history, and can write a core dump of the running process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fundix/main/config.h"

namespace Fundix {

// Raises an alert and returns.
void Alert(const char* condition, const char* file, int32_t line);

// Reads the "alert/" keys of the application's configuration and sets up
// the history and, when enabled, the alert log "<log/name>-alert". Called
// once by the application's start-up; until then alerts are logged on the
// default logger only and not remembered.
void InitializeAlerts();

namespace Service {
class LogManager;
}

// The same over a given root view, with the alert logger registered with
// manager (the application's start-up passes its own).
void InitializeAlerts(Service::Config::View* root, Service::LogManager* manager);

// A copy of the history, oldest first; out is left alone when the history
// is disabled.
void GetAlertHistory(std::vector<std::string>& out);
void ClearAlertHistory();

}  // namespace Fundix
