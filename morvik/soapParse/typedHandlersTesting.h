// For tests only: what a typed handler holds in its answer's budget.
#pragma once

#include <cstddef>

namespace Morvik::SoapParse {

class TypedContextHandler;

// The bytes of its own (buffers, the storage of its vectors) that handler
// has charged beyond its block.
size_t TypedContextHandlerTestSeam_HeldBytes(const TypedContextHandler& handler);

}  // namespace Morvik::SoapParse
