// The identity of the product that the process belongs to, set once by the
// application's start-up and read by the message subsystem and the runtime.
#pragma once

#include <cstdint>

// The first call stores the values (copies of the texts); later calls
// change nothing and warn.
void ProductState_Set(uint32_t productMask, const char* name, const char* version,
                      uint32_t buildNumber, uint64_t capabilities);
// The set values, or the defaults before a set.
const char* ProductState_GetName(void);
const char* ProductState_GetVersion(void);
uint32_t ProductState_GetBuildNumber(void);
// True when the mask shares a bit with the product mask.
bool ProductState_IsProduct(uint32_t mask);
// The same without taking the product record's lock, for callers that must
// take no procedural lock (the log's output function runs under the log's
// lock, which ranks above it). The mask is set once, so a plain atomic read
// is enough.
bool ProductState_IsProductUnlocked(uint32_t mask);
