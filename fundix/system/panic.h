// The runtime's last word: log the reason with a backtrace and abort.
#pragma once

#include <string>

namespace Fundix {

// Writes "\n\nPanic: <message>\nBacktrace:\n<frames>" and aborts the process.
[[noreturn]] void Panic(const std::string& message);

}  // namespace Fundix
