#include "morvik/propertyPath.h"

#include <algorithm>
#include <array>

namespace Morvik {

namespace {

// Identifier characters rank at 255 times their byte value, every other
// byte at its value, so all identifier characters come after all others and
// each group keeps the order of the codes.
constexpr std::array<int32_t, 256> MakeRanks() {
   std::array<int32_t, 256> ranks{};
   for (int32_t c = 0; c < 256; c++) {
      bool identifier = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
      ranks[c] = identifier ? c * 255 : c;
   }
   return ranks;
}

constexpr std::array<int32_t, 256> kRanks = MakeRanks();

}  // namespace

int32_t ComparePropertyPaths(std::string_view a, std::string_view b) {
   size_t n = std::min(a.size(), b.size());
   for (size_t i = 0; i < n; i++) {
      if (a[i] == b[i]) {
         continue;
      }
      if (b[i] == '\0') {
         return static_cast<int32_t>(a.size() - i);
      }
      return kRanks[static_cast<unsigned char>(a[i])] - kRanks[static_cast<unsigned char>(b[i])];
   }
   return static_cast<int32_t>(a.size() - b.size());
}

}  // namespace Morvik
