// The virtual-disk library the Kopi client loads at run time for the disk
// file types.
#pragma once

#include <cstdint>

// Loads the library (the given path, else "diskLibWrapper.so") and starts
// it; false when it cannot be used.
bool DiskLibWrap_Init(const char* libraryPath, int32_t logLevel);
