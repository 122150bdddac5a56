// Whether this process can name the frames of its backtraces. The symbol
// tables are loaded once, on the first prefetch, and the answer is kept.
#pragma once

#include <atomic>

namespace Fundix::System {

class DebugSymbols {
public:
   // Loads what naming frames needs; true when it worked.
   virtual bool LoadSymbols() = 0;

protected:
   ~DebugSymbols() = default;
};

class DebugSymbolsPosix : public DebugSymbols {
public:
   // One backtrace of a single frame and one backtrace_symbols over it.
   bool LoadSymbols() override;
   // Loads on the first call only and answers the kept result afterwards.
   // No lock: two first calls may both load, with the same result.
   bool PrefetchSymbols();

private:
   std::atomic<bool> _tried{false};
   std::atomic<bool> _available{false};
};

// The process's instance.
DebugSymbolsPosix* GetDebugSymbols();

}  // namespace Fundix::System
