// The fatal end of the procedural libraries.
//
// Panic formats its message with the library's own printf engine into a
// 4096-byte buffer (a longer message is cut at a character boundary) and
// hands it to the installed panic function. Until the runtime installs one,
// the message goes to standard error and the process aborts.
#pragma once

#include <cstdarg>

typedef void (*PanicFunction)(const char* message);

[[noreturn]] void Panic(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void PanicV(const char* format, va_list args);

// Installs the receiver of panic messages (none restores the built-in one).
// The function must not return; if it does, the process aborts.
void Panic_SetPanicFunction(PanicFunction function);

// The fixed fatal texts of the procedural libraries.
#define BASE_NOT_IMPLEMENTED() Panic("NOT_IMPLEMENTED %s:%d\n", __FILE__, __LINE__)
#define BASE_NOT_REACHED() Panic("NOT_REACHED %s:%d\n", __FILE__, __LINE__)
#define BASE_ASSERT_BUG(bugNr, condition)                               \
   do {                                                                 \
      if (!(condition)) {                                               \
         Panic("ASSERT %s:%d bugNr=%d\n", __FILE__, __LINE__, (bugNr)); \
      }                                                                 \
   } while (0)
