// Code sets: conversions between UTF-8 and the system's code sets.
#pragma once

// The name of the current code set (not to be freed).
const char* CodeSet_GetCurrentCodeSet(void);
