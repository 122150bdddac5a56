// A non-fatal alert of the database layer: the runtime's alert, logged with
// its position and a backtrace and kept in the alert history; the caller
// goes on.
#pragma once

#include "fundix/main/alert.h"

#define KDB_ALERT(expression) ::Fundix::Alert(#expression, __FILE__, __LINE__)
