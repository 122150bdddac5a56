// For tests only: where UrlHelper::SetLocalIP gets the host name from.
#pragma once

#include <cstddef>

// fn replaces gethostname (same contract: 0 and a NUL-terminated name, or
// -1); null puts gethostname back.
void UrlHelperTestSeam_SetHostNameFunction(int (*fn)(char* name, size_t size));
