// The kinds of value a statement binds or reads; the number is part of the
// diagnostic dump.
#pragma once

#include <cstdint>

namespace JexKdb {

enum class KdbValueKind : int32_t {
   Int8 = 0,
   Int32 = 1,
   UInt32 = 2,
   Int64 = 3,
   UInt64 = 4,
   Float = 5,
   Double = 6,
   Text = 7,
   LongText = 8,
   Null = 9,
   Timestamp = 10,
   WText = 11,
   Binary = 12,
   LongWText = 13,
};

}  // namespace JexKdb
