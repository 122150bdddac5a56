// A captured call stack of the calling thread.
#pragma once

#include <string>

#include "public/fundix/common.h"

namespace Fundix::System {

class Backtrace : public virtual Object {
public:
   static constexpr int kMaxFrames = 62;

   enum class SymbolMode {
      None = 0,          // addresses only
      Resolve = 1,       // addresses and symbol names
      AsConfigured = 2,  // as the debug option "resolveSymbols" says
   };

   // The captured return addresses (frame 0 is the innermost) and their
   // number.
   virtual void GetFrames(void* const*& frames, int& count) const = 0;
   // One line a frame, "backtrace[NN] rip <address>" and, with symbols, the
   // frame's symbol, for count frames from first (first below 0 counts as
   // 0; count < 0: to the last frame). An empty range gives an empty text.
   virtual std::string Format(SymbolMode mode, int first, int count) const = 0;
};

}  // namespace Fundix::System
