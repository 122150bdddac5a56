#include "fundix/main/assert.h"
#include "idlex/core/types.h"
#include "morvik/diffMoProps.h"
#include "public/morvik/dataMembers.h"

namespace Morvik {

namespace {

const char* const kVersion1 = "idlex.version.version1";

const PropertyDescriptor kMethodFaultProperties[] = {
   {"faultCause", nullptr, nullptr, &gIdlexMethodFaultTypeInfo, F_OPTIONAL, kVersion1},
   {"faultMessage", nullptr, nullptr, &gIdlexLocalizableMessageTypeInfo, F_ARRAY | F_OPTIONAL,
    kVersion1},
   {nullptr, nullptr, nullptr, nullptr, 0xFFFFFFFF, nullptr},
};

const PropertyDescriptor kRuntimeFaultProperties[] = {
   {nullptr, nullptr, nullptr, nullptr, 0xFFFFFFFF, nullptr},
};

const std::string& FaultTypeName(const MethodFault* fault) {
   FUNDIX_ASSERT(fault != nullptr);
   return fault->GetType()->GetName();
}

DataObject* CreateMethodFault() { return new MethodFault(); }
DataArrayBase* CreateMethodFaultArray() { return new DataArray<MethodFault>(); }
DataObject* CreateRuntimeFault() { return new RuntimeFault(); }
DataArrayBase* CreateRuntimeFaultArray() { return new DataArray<RuntimeFault>(); }

}  // namespace

// The by-index accessors of the root fault. Unlike those of the generated
// faults, an index other than the two properties ends the process, the
// array is made by isSet too, and reset empties the array in place.
class MethodFaultCallbacks {
public:
   static void Get(DataObject* obj, int32_t index, void* out) {
      MethodFault* self = Narrow<MethodFault>(obj);
      switch (index) {
         case 0:
            ObjectOut(out) = self->_faultCause.Get();
            return;
         case 1:
            ObjectOut(out) = LazyArray(self->_faultMessage);
            return;
         default:
            Fundix::NotReached("morvik/typeInfo", 2248);
      }
   }

   static void Set(DataObject* obj, int32_t index, const void* in) {
      MethodFault* self = Narrow<MethodFault>(obj);
      switch (index) {
         case 0:
            self->SetFaultCause(NarrowIn<MethodFault>(in));
            return;
         case 1:
            self->SetFaultMessage(NarrowIn<DataArray<LocalizableMessage>>(in));
            return;
         default:
            Fundix::NotReached("morvik/typeInfo", 2260);
      }
   }

   static bool IsSet(DataObject* obj, int32_t index) {
      MethodFault* self = Narrow<MethodFault>(obj);
      switch (index) {
         case 0:
            return !self->_faultCause.IsNull();
         case 1:
            return !LazyArray(self->_faultMessage)->IsEmpty();
         default:
            Fundix::NotReached("morvik/typeInfo", 2272);
      }
   }

   static void Reset(DataObject* obj, int32_t index) {
      MethodFault* self = Narrow<MethodFault>(obj);
      switch (index) {
         case 0:
            self->_faultCause = nullptr;
            return;
         case 1:
            if (DataArray<LocalizableMessage>* messages = self->_faultMessage.Peek()) {
               messages->Clear();
            }
            return;
         default:
            Fundix::NotReached("morvik/typeInfo", 2284);
      }
   }
};

const DataTypeDescriptor gIdlexMethodFaultDescriptor = {
   &gIdlexMethodFaultTypeInfo, &gIdlexDynamicDataTypeInfo, kMethodFaultProperties,
   MethodFaultCallbacks::Get,  MethodFaultCallbacks::Set,  MethodFaultCallbacks::IsSet,
   MethodFaultCallbacks::Reset, CreateMethodFault,         CreateMethodFaultArray,
};

// No properties, so no value callbacks.
const DataTypeDescriptor gIdlexRuntimeFaultDescriptor = {
   &gIdlexRuntimeFaultTypeInfo, &gIdlexMethodFaultTypeInfo, kRuntimeFaultProperties,
   nullptr,                     nullptr,                    nullptr,
   nullptr,                     CreateRuntimeFault,         CreateRuntimeFaultArray,
};

MethodFault::Exception::Exception(MethodFault* fault)
   : Fundix::Exception(FaultTypeName(fault)), _fault(fault) {}

MethodFault::Exception::Exception() : Exception(Fundix::Ref<MethodFault>(new MethodFault()).Get()) {}

MethodFault::Exception::~Exception() = default;

MethodFault::MethodFault() = default;

MethodFault::MethodFault(const MethodFault& other)
   : DynamicData(other),
     message(other.message),
     _faultCause(CloneRef<MethodFault>(other._faultCause.Get())) {
   CopyArray(_faultMessage, other._faultMessage);
}

MethodFault::~MethodFault() = default;

DataArray<LocalizableMessage>* MethodFault::GetFaultMessage() const {
   return LazyArray(_faultMessage);
}

void MethodFault::SetFaultMessage(DataArray<LocalizableMessage>* faultMessage) {
   SetArray(_faultMessage, faultMessage);
}

Type* MethodFault::GetType() const { return Morvik::GetType<MethodFault>(); }

size_t MethodFault::GetMemSize(const SizeFn& sizeFn) const {
   size_t size = sizeFn(sizeof(MethodFault)) + DynamicData::GetMemSize(sizeFn) -
                 sizeFn(sizeof(DynamicData));
   size += sizeFn(AllocatedCapacity(message));
   if (!_faultCause.IsNull()) {
      size += _faultCause->GetMemSize(sizeFn);
   }
   if (const DataArray<LocalizableMessage>* messages = _faultMessage.Peek()) {
      size += messages->GetMemSize(sizeFn);
   }
   return size;
}

Any* MethodFault::Clone() const { return new MethodFault(*this); }

bool MethodFault::IsEqual(const Any* obj, bool ignoreUnset) const {
   const MethodFault* other = Narrow<MethodFault>(obj);
   if (other == nullptr || !DynamicData::IsEqual(obj, ignoreUnset)) {
      return false;
   }
   // The cause counts as required here: with ignoreUnset a cause present on
   // this fault and absent on the other still makes them differ.
   return message == other->message &&
          ArePropertiesEqual(_faultCause.Get(), other->_faultCause.Get(), 0, ignoreUnset) &&
          AreArrayPropertiesEqual(_faultMessage.Peek(), other->_faultMessage.Peek(), F_ARRAY,
                                  ignoreUnset);
}

DataObjectType* MethodFault::GetDataType() const {
   return GetTypeHelper<MethodFault, DataObjectType>();
}

void MethodFault::Throw() { throw Exception(this); }

MethodFault::Exception* MethodFault::NewException() { return new Exception(this); }

RuntimeFault::Exception::Exception(RuntimeFault* fault) : MethodFault::Exception(fault) {}

RuntimeFault::Exception::Exception()
   : Exception(Fundix::Ref<RuntimeFault>(new RuntimeFault()).Get()) {}

RuntimeFault::Exception::~Exception() = default;

RuntimeFault* RuntimeFault::Exception::GetFault() const {
   return Narrow<RuntimeFault>(MethodFault::Exception::GetFault());
}

RuntimeFault::RuntimeFault() = default;

RuntimeFault::RuntimeFault(const RuntimeFault& other) = default;

RuntimeFault::~RuntimeFault() = default;

Type* RuntimeFault::GetType() const { return Morvik::GetType<RuntimeFault>(); }

size_t RuntimeFault::GetMemSize(const SizeFn& sizeFn) const {
   return sizeFn(sizeof(RuntimeFault)) + MethodFault::GetMemSize(sizeFn) -
          sizeFn(sizeof(MethodFault));
}

Any* RuntimeFault::Clone() const { return new RuntimeFault(*this); }

bool RuntimeFault::IsEqual(const Any* obj, bool ignoreUnset) const {
   return MethodFault::IsEqual(obj, ignoreUnset);
}

DataObjectType* RuntimeFault::GetDataType() const {
   return GetTypeHelper<RuntimeFault, DataObjectType>();
}

void RuntimeFault::Throw() { throw Exception(this); }

RuntimeFault::Exception* RuntimeFault::NewException() { return new Exception(this); }

template <>
Type* GetType<MethodFault>() {
   static Type* const type = CreateDataObjectType(&gIdlexMethodFaultDescriptor);
   return type;
}

template <>
Type* GetType<RuntimeFault>() {
   static Type* const type = CreateDataObjectType(&gIdlexRuntimeFaultDescriptor);
   return type;
}

}  // namespace Morvik
