// An operating-system descriptor with the function that closes it, closed
// exactly once. Owners embed it by value and call Close from their own close
// and destruction paths; destruction closes it too when they did not.
#pragma once

#include <cstdint>

#include "public/fundix/functor.h"

namespace Fundix::System {

class ScopedHandle {
public:
   using Closer = Functor<void, int32_t>;

   ScopedHandle() = default;
   ScopedHandle(int32_t handle, Closer closer) : _handle(handle), _closer(std::move(closer)) {}
   ScopedHandle(ScopedHandle&& other) noexcept;
   ScopedHandle& operator=(ScopedHandle&& other) noexcept;
   ScopedHandle(const ScopedHandle&) = delete;
   ScopedHandle& operator=(const ScopedHandle&) = delete;
   ~ScopedHandle();

   int32_t GetHandle() const { return _handle; }

   // Hands the handle to the closer and forgets both; a handle without a
   // closer is a fatal assertion. Once closed, only the closer is dropped.
   void Close();
   // Gives the handle up without closing it (a stream takes it over); the
   // holder is left with -1 and no closer.
   int32_t Release();

private:
   int32_t _handle = -1;
   Closer _closer;
};

}  // namespace Fundix::System
