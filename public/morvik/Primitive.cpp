#include "public/morvik/Primitive.h"

#include "morvik/managedType.h"

namespace Morvik {

MoRef::MoRef(ManagedObjectType* type, const std::string& moId) : _type(type), _moId(moId) {
   FUNDIX_ASSERT(type != nullptr);
}

MoRef::MoRef(ManagedObjectType* type, const std::string& moId, const std::string& serverGuid)
   : _type(type), _moId(moId), _serverGuid(serverGuid) {
   FUNDIX_ASSERT(type != nullptr);
}

MoRef::~MoRef() = default;

const std::string& MoRef::GetServerGuid() const {
   static const std::string* const none = new std::string();
   return _serverGuid.has_value() ? *_serverGuid : *none;
}

std::string MoRef::ToString() const { return _type->GetName() + ":" + _moId; }

Type* MoRef::GetType() const { return Morvik::GetType<MoRef>(); }

size_t MoRef::GetMemSize(const SizeFn& sizeFn) const {
   size_t size = sizeFn(sizeof(*this)) + sizeFn(AllocatedCapacity(_moId));
   if (_serverGuid.has_value()) {
      size += sizeFn(AllocatedCapacity(*_serverGuid));
   }
   return size;
}

bool MoRef::IsEqual(const Any* obj, bool /*ignoreUnset*/) const {
   if (obj == this) {
      return true;
   }
   const MoRef* other = dynamic_cast<const MoRef*>(obj);
   return other != nullptr && other->_moId == _moId;
}

void MoRef::DiffProperties(const Any* obj, const std::string& path, DiffSet& diffSet) const {
   if (!IsEqual(obj, false)) {
      diffSet.changed.push_back(path);
   }
}

}  // namespace Morvik
