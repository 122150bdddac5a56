// The common interface of every array of the object model, through which
// generic code (serializer, property diff, dumps) reaches any array.
#pragma once

#include <cstdint>

#include "public/morvik/any.h"

namespace Morvik {

class Collection : public Any {
public:
   virtual bool IsEmpty() const = 0;
   virtual int32_t GetLength() const = 0;
   // Removes every element; the storage already reserved stays.
   virtual void Clear() = 0;
};

}  // namespace Morvik
