// Settings of the OpenSSL module for tests only: the fixed files under
// /etc/tamsic/ssl, the limit of the client handshake's retries, and the
// search's last resort (the system's libraries); and what the sockets
// waited.
#pragma once

#include <cstdint>

// Null keeps the loader's path of that file. What was read from the old
// files is forgotten: the next use reads the new ones.
void SSLTestSeam_SetFixedPaths(const char* serverCertificate, const char* serverKey,
                               const char* dh512, const char* dh1024);
void SSLTestSeam_SetHandshakeLimitMs(int64_t milliseconds);
void SSLTestSeam_SetSystemFallback(bool enabled);
// How often the sockets of the process waited for their descriptor under a
// deadline (one poll each), since the process started.
uint64_t SSLTestSeam_ReadinessWaits();
