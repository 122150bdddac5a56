// Mounts: a mount or unmount request is written into a subscriber
// connection's node (/db/connection/#n/type/sub/mountState/), and the
// operation waits, through the context's wait function, until the
// connection has served it and written its status.
#pragma once

#include <cstdint>

struct ArdbCtx;

extern "C" {

// Asks the connection at connectionPath to mount the peer's remotePath at
// localPath and waits up to waitMs for the answer: 0, the connection's
// code, ARDB_E_TIMEOUT, or ARDB_E_FAILURE for a busy local path, an
// already mounted remote path or a current path that cannot be moved.
int32_t Ardb_Mount(ArdbCtx* context, const char* connectionPath, const char* remotePath,
                   const char* localPath, uint32_t waitMs);
// Asks the connection to end the mount at localPath (every mount without
// one), unsetting the local copies when doUnset is set, and waits for the
// answer; the request element stays unless doUnset is set.
int32_t Ardb_Unmount(ArdbCtx* context, const char* connectionPath, const char* localPath,
                     uint8_t doUnset);

}  // extern "C"
