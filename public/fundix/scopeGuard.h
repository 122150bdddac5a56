// A clean-up step bound to a scope: the guard holds a functor of no
// arguments and calls it once when the scope is left, by return or by an
// exception, unless it was dismissed first.
//
//    EVP_PKEY* key = Decode(blob);
//    Fundix::ScopeGuard freeKey([key] { EVP_PKEY_free(key); });
//
// Several guards in one scope run in the reverse order of their
// declaration, so a sequence of releases is written in the order of the
// steps it undoes; each release runs even when one before it failed.
#pragma once

#include <utility>

#include "public/fundix/functor.h"

namespace Fundix {

class ScopeGuard {
public:
   ScopeGuard() = default;
   explicit ScopeGuard(Functor<void> cleanUp) : _cleanUp(std::move(cleanUp)) {}
   // A clean-up that throws is not passed on: the scope may already be
   // left by an exception, and a second one would end the process.
   ~ScopeGuard() {
      if (_cleanUp.IsNull()) {
         return;
      }
      Functor<void> cleanUp = std::move(_cleanUp);
      try {
         cleanUp.Invoke();
      } catch (...) {
      }
   }
   ScopeGuard(const ScopeGuard&) = delete;
   ScopeGuard& operator=(const ScopeGuard&) = delete;

   // The scope keeps what it made: the functor is dropped without a call.
   void Dismiss() noexcept { _cleanUp.Clear(); }

private:
   Functor<void> _cleanUp;
};

}  // namespace Fundix
