// File I/O of the procedural libraries.
#pragma once

// Opens with plain POSIX flags, with root rights when the caller is not
// root; the raw descriptor, or -1 with errno (EFAULT for a null path).
int FileIO_PrivilegedOpen(const char* path, int openFlags);
