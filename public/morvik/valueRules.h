// How the plain values of the object model (numbers, booleans, texts, byte
// vectors, date-times, enumeration values) compare and what storage they own
// outside their object. Boxed values and typed arrays follow the same rules.
#pragma once

#include <string>
#include <type_traits>

#include "fundix/system/dateTime.h"
#include "morvik/propertyPath.h"
#include "public/morvik/textKinds.h"

namespace Morvik::ValueRules {

// Texts own a character buffer outside the value (the four text kinds and
// the URI all derive from std::string).
template <class T>
inline constexpr bool kIsText = std::is_base_of_v<std::string, T>;

// Equality of two values of one kind: property paths by their path order,
// texts and byte vectors by length and bytes, numbers as numbers (a NaN
// equals nothing, +0 equals -0), date-times by their instant, whatever their
// offsets (the conversion may throw InvalidArgumentException).
template <class T>
bool Equal(const T& a, const T& b) {
   if constexpr (std::is_same_v<T, PropertyPath>) {
      return ComparePropertyPaths(a, b) == 0;
   } else if constexpr (kIsText<T>) {
      return static_cast<const std::string&>(a) == static_cast<const std::string&>(b);
   } else {
      return a == b;
   }
}

}  // namespace Morvik::ValueRules
