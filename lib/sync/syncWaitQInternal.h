// Helpers of the wait queue that its tests reach directly.
#pragma once

#include <cstddef>
#include <sys/types.h>

// write(2) that never ends the process with SIGPIPE: when the last reader of
// a pipe or FIFO went away, it fails with EPIPE, and a SIGPIPE that was
// pending before stays pending.
ssize_t SyncWaitQWriteWithoutSigpipe(int fd, const void* data, size_t size);
