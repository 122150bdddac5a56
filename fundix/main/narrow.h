// Checked narrowing: the one downcast of the class layers. It tests the
// object's run-time type and throws instead of handing out a wrong pointer.
#pragma once

#include <typeinfo>

#include "fundix/main/exception.h"

namespace Fundix {

// Null stays null, whatever T is; an object whose complete type is T or
// derives from it (through virtual bases too) comes back as a T; any other
// object throws TypeMismatchException "Type Mismatch: expected: <N(T)>,
// found: <N(S)>", where N(X) is the raw run-time name of "const X*" and S is
// the declared class of the argument, not the dynamic class of the object.
// Reference counts are not touched: a caller that keeps the result takes its
// own reference.
template <class T, class S>
const T* Narrow(const S* p) {
   if (p == nullptr) {
      return nullptr;
   }
   // Most objects narrowed are of exactly the class asked for (a generated
   // setter's own object, the value it stores): comparing the two type
   // identities answers those without dynamic_cast's walk of the class graph.
   // A class reached through a virtual base cannot be cast statically and
   // always takes the walk.
   if constexpr (requires { static_cast<const T*>(p); }) {
      if (typeid(*p) == typeid(T)) {
         return static_cast<const T*>(p);
      }
   }
   const T* t = dynamic_cast<const T*>(p);
   if (t == nullptr) {
      throw TypeMismatchException(typeid(const T*), typeid(const S*));
   }
   return t;
}

template <class T, class S>
T* Narrow(S* p) {
   return const_cast<T*>(Narrow<T>(static_cast<const S*>(p)));
}

}  // namespace Fundix
