// What happens when a server error escapes the work of a server thread:
// unrecoverable errors (database errors) stop the process with a crash
// report; others are logged with the thread's id and the process goes on,
// unless "debug.crashOnError" asks to crash on every error.
#pragma once

#include <cstdint>

#include "common/qorError.h"

void Qord_HandleTamRootError(const TamRootError& error, uint64_t threadId);
