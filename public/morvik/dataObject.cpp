#include "public/morvik/dataObject.h"

#include "morvik/dataType.h"
#include "morvik/typeInfo.h"
#include "public/morvik/array.h"
#include "public/morvik/diffSet.h"

namespace Morvik {

namespace {

const PropertyDescriptor kNoProperties[] = {
   {nullptr, nullptr, nullptr, nullptr, 0xFFFFFFFF, nullptr},
};

DataArrayBase* CreateDataObjectArray() { return new DataArray<DataObject>(); }

// The root of the data-object types: no base, no properties, no value
// callbacks and no instances of its own, only arrays.
const DataTypeDescriptor kDataObjectDescriptor = {
   &gIdlexDataObjectTypeInfo, nullptr, kNoProperties, nullptr, nullptr, nullptr, nullptr,
   nullptr,                   CreateDataObjectArray,
};

}  // namespace

size_t DataObject::GetMemSize(const SizeFn& sizeFn) const { return sizeFn(sizeof(DataObject)); }

bool DataObject::IsEqual(const Any* obj, bool /*ignoreUnset*/) const {
   if (obj == this) {
      return true;
   }
   return obj != nullptr && obj->GetType() == GetType();
}

void DataObject::DiffProperties(const Any* obj, const std::string& path, DiffSet& diffSet) const {
   if (!DataObject::IsEqual(obj, false)) {
      diffSet.changed.push_back(path);
   }
}

template <>
Type* GetType<DataObject>() {
   static Type* const type = CreateDataObjectType(&kDataObjectDescriptor);
   return type;
}

}  // namespace Morvik
