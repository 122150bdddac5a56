// PLACEHOLDER(Host file-copy client: virtual-disk files) stands for the
// virtual-disk library's loader and the disk operation tables, which are not
// built yet: no disk library can be loaded, and KopiFileGetOps answers none
// for the disk file types.
#include "lib/kopilib/kopiDiskLib.h"

bool DiskLibWrap_Init(const char*, int32_t) { return false; }
