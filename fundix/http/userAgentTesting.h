// For tests only: the client read time-out the user agents of this process
// arm, as last stored.
#pragma once

#include <cstdint>

namespace Fundix::Http {

// Microseconds; -1: none; -2: not read yet (the next user agent made reads
// it from the configuration).
int64_t UserAgentTestSeam_DefaultClientReadTimeout();

}  // namespace Fundix::Http
