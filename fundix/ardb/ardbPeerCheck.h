// Which streams Listen accepts: only authenticated peers may read the
// database and write its command areas.
#pragma once

#include <functional>

#include "fundix/system/stream.h"

namespace Fundix::Ardb {

// True for a UNIX-domain stream whose peer runs under the process's
// effective user id, or a TLS stream whose peer certificate chain verified.
bool IsAuthenticatedArdbPeer(System::Stream* stream);

// For tests only: replaces the check (an empty function restores it).
void SetArdbPeerCheckForTesting(std::function<bool(System::Stream*)> check);

}  // namespace Fundix::Ardb
