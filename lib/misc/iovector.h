// Copies between a flat buffer and an I/O vector.
#pragma once

#include <cstddef>
#include <sys/uio.h>

void IOVector_ScatterFromBuf(const void* buffer, size_t bufferSize, struct iovec* entries,
                             int count);
void IOVector_GatherToBuf(const struct iovec* entries, int count, void* buffer,
                          size_t bufferSize);
