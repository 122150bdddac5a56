// The process-wide debug options, read from "fundix/debug" at the start of
// the application's initialisation. They steer symbol loading, a core dump
// at start-up and the backtraces printed with formatted exceptions.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace Fundix::Service {

class Config;

// All zero at program start. Written by the application's start-up before
// its other threads run; the scalars are atomic so a thread that formats an
// exception meanwhile still reads a whole value.
struct DebugOptions {
   DebugOptions(bool prefetchSymbols, bool prefetchCoreDumpLibs, bool resolveSymbols,
                int32_t exceptionBacktraceLogSize);

   std::atomic<bool> prefetchSymbols;
   std::atomic<bool> prefetchCoreDumpLibs;
   std::atomic<bool> resolveSymbols;
   // Not 0: a formatted exception is followed by its backtrace, at most this
   // many frames. Stored (release) only after exceptionFrames is complete.
   std::atomic<int32_t> exceptionBacktraceLogSize;
   // The innermost frames every exception's backtrace shares (those of its
   // construction); the print formatter skips them.
   std::vector<void*> exceptionFrames;
};

// The process's record; no copy.
DebugOptions& GetDebugOptions();

// Fills the record from the configuration's "fundix/debug" section; nothing
// changes when the section is absent. A read that fails throws, leaving
// the values read before it.
void ReadDebugOptions(Config* config);

}  // namespace Fundix::Service
