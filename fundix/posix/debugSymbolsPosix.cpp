/*
 * Tests once whether backtraces can be given names and shares the answer through one process-wide
 * object. PrefetchSymbols runs LoadSymbols, stores its result and only then marks the attempt as
 * made, so a thread that sees the mark also sees the result.
 */
#include "fundix/posix/debugSymbolsPosix.h"

#include <execinfo.h>

#include <cstdlib>

namespace Fundix::System {

bool DebugSymbolsPosix::LoadSymbols() {
   void* frame[1];
   int count = ::backtrace(frame, 1);
   char** symbols = ::backtrace_symbols(frame, count);
   if (symbols == nullptr) {
      return false;
   }
   // backtrace_symbols returns one malloc block holding the pointers and their texts, so this
   // single free releases everything.
   std::free(symbols);
   return true;
}

bool DebugSymbolsPosix::PrefetchSymbols() {
   if (!_tried.load(std::memory_order_acquire)) {
      _available.store(LoadSymbols(), std::memory_order_relaxed);
      _tried.store(true, std::memory_order_release);
   }
   return _available.load(std::memory_order_relaxed);
}

DebugSymbolsPosix* GetDebugSymbols() {
   // Constant-initialised, so it is there before any static constructor
   // needs it; never destroyed.
   static constinit DebugSymbolsPosix instance;
   return &instance;
}

}  // namespace Fundix::System
