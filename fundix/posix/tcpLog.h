// The logger "TCP" of the POSIX socket family: the POSIX sockets and streams
// and the POSIX pool's I/O workers trace on it. It exists only while a POSIX
// thread pool does, and not at all when "TCP" is at level quiet, so every
// trace first asks GetTCPLog for it.
#pragma once

#include "fundix/main/logger.h"

namespace Fundix::System {

// The "TCP" logger, or null.
Service::Logger* GetTCPLog();

// True when the "TCP" logger exists and has the level.
inline bool IsTCPLogEnabled(uint32_t level) {
   Service::Logger* log = GetTCPLog();
   return log != nullptr && log->IsEnabled(level);
}

// Makes the "TCP" logger (the child "TCP" of the default logger, mask
// 0x10001) and keeps it unless it is quiet. The POSIX pool calls it once
// from its start; a second call while one is kept is a fatal assertion.
void InitTCPLog();

// Forgets the logger without releasing it (lines being written on another
// thread still reach it), so that a pool built later can make it again.
void ResetTCPLog();

}  // namespace Fundix::System
