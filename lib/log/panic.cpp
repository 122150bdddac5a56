#include "lib/log/panic.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "lib/log/logInternal.h"
#include "lib/string/str.h"

namespace {

std::atomic<PanicFunction> installedPanic{nullptr};

[[noreturn]] void BuiltInPanic(const char* message) {
   // Plain writes: the stdio locks may be held by the thread that panics.
   // The lines that waited for an output function come first: they often
   // explain the panic (lock dumps, for one).
   LogWriteEarlyLines(STDERR_FILENO);
   static const char prefix[] = "\n\nPanic: ";
   ssize_t ignored = write(STDERR_FILENO, prefix, sizeof prefix - 1);
   ignored = write(STDERR_FILENO, message, Str_Strlen(message, 4096));
   (void)ignored;
   abort();
}

}  // namespace

void Panic_SetPanicFunction(PanicFunction function) {
   installedPanic.store(function, std::memory_order_release);
}

void PanicV(const char* format, va_list args) {
   char message[4096];
   Str_Vsnprintf(message, sizeof message, format, args);
   PanicFunction function = installedPanic.load(std::memory_order_acquire);
   if (function != nullptr) {
      function(message);
   }
   BuiltInPanic(message);
}

void Panic(const char* format, ...) {
   va_list args;
   va_start(args, format);
   PanicV(format, args);
}
