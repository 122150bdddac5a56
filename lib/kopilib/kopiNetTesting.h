// What the Kopi transport did, for tests that bound a session's work by
// its steps rather than by the time it took.
#pragma once

#include <cstdint>

// Since the process started, over every session: the sends (KopiNet_Send,
// one for each message, text or data) and the waits of the TCP transport
// for its descriptor (one poll each).
uint64_t KopiTestSeam_Sends();
uint64_t KopiTestSeam_TransportWaits();
