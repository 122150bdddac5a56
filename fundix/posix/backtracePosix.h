// Backtraces captured with the C library's unwinder.
#pragma once

#include "fundix/main/object.h"
#include "fundix/system/backtrace.h"

namespace Fundix::System {

class BacktracePosix : public Backtrace, public ObjectImpl {
public:
   BacktracePosix();

   std::string ToString() const override;
   void GetFrames(void* const*& frames, int& count) const override;
   std::string Format(SymbolMode mode, int first, int count) const override;

private:
   void* _frames[kMaxFrames];
   int _count = 0;
};

}  // namespace Fundix::System
