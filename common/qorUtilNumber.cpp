#include "common/qorUtilNumber.h"

#include <cinttypes>
#include <cstdlib>
#include <sstream>

#include "lib/log/panic.h"
#include "lib/string/str.h"

namespace {

// Room for any 64-bit number with its sign and the NUL.
constexpr size_t kNumberBuffer = 32;

}  // namespace

std::string QorUtil_CopyString(const std::string& text) { return text; }

std::string QorUtil_Int64ToString(int64_t value) {
   char buffer[kNumberBuffer];
   Str_Sprintf(buffer, sizeof buffer, "%" PRId64, value);
   return buffer;
}

std::string QorUtil_UInt64ToString(uint64_t value) {
   char buffer[kNumberBuffer];
   Str_Sprintf(buffer, sizeof buffer, "%" PRIu64, value);
   return buffer;
}

std::string QorUtil_UInt64ToHexString(uint64_t value) {
   char buffer[kNumberBuffer];
   Str_Sprintf(buffer, sizeof buffer, "%16.16" PRIX64, value);
   return buffer;
}

std::string QorUtil_IntToString(int32_t value) {
   std::ostringstream text;
   text << value;
   return text.str();
}

int64_t QorUtil_StringToInt64(const std::string& text) {
   return std::strtoll(text.c_str(), nullptr, 10);
}

Morvik::Optional<bool> QorUtil_TriStateToOptionalBool(int32_t triState) {
   switch (triState) {
      case 0:
         return Morvik::Optional<bool>();
      case 1:
         return Morvik::Optional<bool>(false);
      case 2:
         return Morvik::Optional<bool>(true);
      default:
         // Named as the library's other fatal ends name their units.
         Panic("NOT_REACHED %s:%d\n", "qor/common/qorUtil", 550);
   }
}

int32_t QorUtil_OptionalBoolToTriState(const Morvik::Optional<bool>& value) {
   if (!value.IsSet()) {
      return 0;
   }
   return value.Peek() ? 2 : 1;
}
