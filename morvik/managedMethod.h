// A method of a managed-object type. The version map indexes method objects
// by their wire names; the operations that describe and invoke a method come
// with the managed-object types.
#pragma once

#include "fundix/main/object.h"

namespace Morvik {

class ManagedMethod : public virtual Fundix::Object {};

}  // namespace Morvik
