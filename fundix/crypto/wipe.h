// The class layers' form of the one wipe (lib/misc/wipe.h) for buffers in
// standard containers that held secrets (key bytes, plain passwords).
#pragma once

#include <string>

#include "lib/misc/wipe.h"

namespace Fundix::Crypto {

// Zeros the elements of a contiguous container of plain bytes.
template <class Container>
void Wipe(Container& bytes) {
   Wipe_Bytes(bytes.data(), bytes.size() * sizeof bytes[0]);
}

// A string goes whole, its capacity included, and is emptied.
inline void Wipe(std::string& text) { Wipe_String(&text); }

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
