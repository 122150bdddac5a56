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
   // sizeFn of the object's own block; each class replaces it by its own.
   size_t GetMemSize(const SizeFn& sizeFn) const override;
   // True for this very object, false for null, otherwise whether both
   // values have the same type object; ignoreUnset plays no part. Each
   // generated class adds the comparison of its own properties.
   bool IsEqual(const Any* obj, bool ignoreUnset) const override;
   // Records path as changed when the equality above fails; between two
   // objects of one type nothing, and each class reports its own properties.
   void DiffProperties(const Any* obj, const std::string& path, DiffSet& diffSet) const override;
   // The value's type as a data-object type.
   virtual DataObjectType* GetDataType() const = 0;
};

}  // namespace Morvik
