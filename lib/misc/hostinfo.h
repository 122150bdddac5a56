// Host information and process services of the host layer.
#pragma once

#include <cstdint>

// Nanoseconds of a monotonic time base.
uint64_t Hostinfo_SystemTimerNS(void);

// New copy of the full OS name, or null when it cannot be determined.
char* Hostinfo_GetOSName(void);
