// Checked narrowing of an accumulator pointer to its concrete class.
#pragma once

#include <typeinfo>

#include "fundix/main/exception.h"

namespace Fundix::PerfCounter {

// PLACEHOLDER(Core runtime: checked narrowing) stands for the runtime's
// Fundix::NarrowToType, which does not exist yet: null stays null, another
// class throws TypeMismatchException naming the two static pointer types.
template <class To, class From>
const To* NarrowToType(const From* from) {
   if (from == nullptr) {
      return nullptr;
   }
   const To* to = dynamic_cast<const To*>(from);
   if (to == nullptr) {
      throw TypeMismatchException(typeid(const To*), typeid(const From*));
   }
   return to;
}

}  // namespace Fundix::PerfCounter
