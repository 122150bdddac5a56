// printf for signal handlers: no allocation, no locale, no stdio, only the
// stack. It knows the conversions that crash reports use: %d %i %u %x %X %p
// %s %c and %%, the flags '0' and '-', a width, and the length modifiers l,
// ll and z.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace Fundix::System {

// Formats into buffer (capacity > 0) and NUL-terminates it. The length
// stored; output that does not fit is cut at a UTF-8 character boundary.
size_t SignalSafeVsnprintf(char* buffer, size_t capacity, const char* format, va_list args);
size_t SignalSafeSnprintf(char* buffer, size_t capacity, const char* format, ...)
   __attribute__((format(printf, 3, 4)));

}  // namespace Fundix::System
