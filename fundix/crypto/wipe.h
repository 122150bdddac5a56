// Buffers that held secrets (key bytes, plain passwords) are overwritten
// with zeros before they are freed.
#pragma once

#include <string.h>

namespace Fundix::Crypto {

template <class Container>
void Wipe(Container& bytes) {
   if (!bytes.empty()) {
      explicit_bzero(bytes.data(), bytes.size() * sizeof bytes[0]);
   }
}

// Wipes a buffer on every way out of a scope.
template <class Container>
class WipeOnExit {
public:
   explicit WipeOnExit(Container& bytes) : _bytes(bytes) {}
   ~WipeOnExit() { Wipe(_bytes); }
   WipeOnExit(const WipeOnExit&) = delete;
   WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
   Container& _bytes;
};

}  // namespace Fundix::Crypto
