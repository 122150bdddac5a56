// Checked narrowing: a downcast of an interface pointer that tests the
// object's run-time type and throws instead of handing out a wrong pointer.
#pragma once

#include <typeinfo>

#include "fundix/main/exception.h"

namespace Fundix {

// Null stays null; an object that is not a To throws TypeMismatchException
// naming the two static pointer types ("const To*" and "const From*").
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

template <class To, class From>
To* NarrowToType(From* from) {
   return const_cast<To*>(NarrowToType<To>(static_cast<const From*>(from)));
}

}  // namespace Fundix
