// Internals of the file layer shared between its files and tests.
#pragma once

#include <cstddef>

enum { FILEIO_ALIGNED_POOL_SLOTS = 30 };

// Creates the pool lock (once); the pool functions give nothing before.
void FileIOAligned_PoolInit(void);
// A 1 MiB buffer aligned on 4096 for up to 1 MiB, or null (pool full,
// request too large, no lock yet).
void* FileIOAligned_PoolMalloc(size_t size);
// False when the buffer is not one of the pool's busy buffers: the caller
// frees it itself.
bool FileIOAligned_PoolFree(void* buffer);
void FileIOAligned_PoolCounts(int* allocated, int* busy);
