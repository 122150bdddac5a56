// Backtraces captured with the C library's unwinder.
#pragma once

#include <string>

#include "fundix/main/object.h"
#include "fundix/system/backtrace.h"

namespace Fundix::System {

class BacktraceImpl : public Backtrace, public ObjectImpl {
public:
   // Captures the calling thread's return addresses.
   BacktraceImpl();

   // Every frame with symbol names.
   std::string ToString() const override;
   void GetFrames(void* const*& frames, int& count) const override;
   std::string Format(SymbolMode mode, int first, int count) const override;

private:
   int _count = 0;
   void* _frames[kMaxFrames];
};

// Stores the calling thread's return addresses into frames (at most
// maxFrames) and gives their number.
int CaptureBacktraceFrames(void** frames, int maxFrames);

// The names of a run of frames, from one backtrace_symbols call.
class BacktraceSymbolTable {
public:
   BacktraceSymbolTable(void* const* frames, int count);
   ~BacktraceSymbolTable();
   BacktraceSymbolTable(const BacktraceSymbolTable&) = delete;
   BacktraceSymbolTable& operator=(const BacktraceSymbolTable&) = delete;

   // Entry index of the run, "object(mangled+offset) [address]", as the
   // demangled symbol; the whole entry when it has no "(" and "+" after it
   // or does not demangle; empty without a table or entry.
   std::string GetSymbolText(int index) const;
   // The same rule for one entry.
   static std::string SymbolTextOfEntry(const char* entry);

private:
   char** _symbols;  // from backtrace_symbols, freed with free
};

}  // namespace Fundix::System
