// UUID texts in the 8-4-4-4-12 hexadecimal form.
#pragma once

#include <cstdint>
#include <string>

namespace Fundix {

// A new random UUID.
std::string GenerateUuid();
// The UUID of some bytes (from their SHA-1): the same bytes always give the
// same UUID.
std::string GenerateUuidFromData(const void* data, int32_t len);

}  // namespace Fundix
