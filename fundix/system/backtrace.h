// A captured call stack of the calling thread.
#pragma once

#include <string>

#include "public/fundix/common.h"

namespace Fundix::System {

class Backtrace : public virtual Object {
public:
   static constexpr int kMaxFrames = 62;

   enum class SymbolMode {
      None,       // addresses only
      Resolve,    // resolve symbol names
      AsConfigured,
   };

   // The captured return addresses and their number.
   virtual void GetFrames(void* const*& frames, int& count) const = 0;
   // One line a frame for count frames starting at first (count < 0: all).
   virtual std::string Format(SymbolMode mode, int first, int count) const = 0;
};

}  // namespace Fundix::System
