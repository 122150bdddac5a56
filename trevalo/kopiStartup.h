// The Kopi library set up for the check tool.
#pragma once

#include <cstdint>

namespace Trevalo {

// The key of qord.cfg that sets a whole put's deadline in milliseconds
// (element path kopi/putTimeoutMs).
extern const char* const kKopiPutTimeoutKey;

// Kopi_Init as the tool calls it: log level 3 (the library's errors, not its
// debug lines), no path callbacks, no virtual-disk library, and every
// time-out at the library's default but a whole put's deadline, which
// putTimeoutMs sets when above 0. False when Kopi_Init fails.
bool InitKopi(int64_t putTimeoutMs);

}  // namespace Trevalo
