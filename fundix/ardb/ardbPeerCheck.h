// Which streams Listen accepts: only authenticated peers may read the
// database and write its command areas.
#pragma once

#include "fundix/system/stream.h"

namespace Fundix::Ardb {

// True for a UNIX-domain stream whose peer runs under the process's
// effective user id, or a TLS stream whose peer certificate chain verified.
// Anything else, and a stream whose binding information cannot be read, is
// not authenticated.
bool IsAuthenticatedArdbPeer(System::Stream* stream);

}  // namespace Fundix::Ardb
