// The order of property paths (property names joined by dots). Identifier
// characters (letters and "_") order after every other byte, so "a.b" comes
// before "a_b" and "ab". Every equality test of property-path values goes
// through this comparison: two paths are equal exactly when it answers 0.
#pragma once

#include <cstdint>
#include <string_view>

namespace Morvik {

// Negative when a orders before b, 0 when they are equal, positive after.
// At the first differing byte the ranks decide, except that a NUL byte of b
// there answers the length of a minus the position (positive). Byte-equal
// paths compare 0, NUL bytes included, so the order is total.
int32_t ComparePropertyPaths(std::string_view a, std::string_view b);

}  // namespace Morvik
