// The base of every structured value of the object model: the specifications
// a client sends, the results and updates a server returns, the faults. A data
// object holds no data of its own; its generated classes hold the properties,
// and the type system reads and writes them by index through the callbacks of
// the type's descriptor (morvik/dataType.h).
#pragma once

#include "public/morvik/any.h"

namespace Morvik {

class DataObjectType;

class DataObject : public Any {
public:
   // The value's type as a data-object type.
   virtual DataObjectType* GetDataType() const = 0;
};

}  // namespace Morvik
