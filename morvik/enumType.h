// Enumerated types: a closed list of value names ("add", "remove", "assign",
// "indirectRemove"). In memory a value is its index in the list; on the wire
// and in text it is its name. The type object converts between the two and
// boxes values and arrays of the enumeration for the SOAP layer, which reads
// names from hosts: an unknown name or an index out of range is an
// InvalidArgumentException, never a read past the table.
//
// The binding generator emits, per enumeration E, the descriptor and the
// getter:
//    template <> Type* GetType<E>() {
//       static Type* const type = CreateEnumType<E>(&descriptor);
//       return type;
//    }
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/unordered_map.hpp>

#include "fundix/main/exception.h"
#include "fundix/main/peerText.h"
#include "fundix/main/printFormatter.h"
#include "morvik/type.h"
#include "morvik/typeInfo.h"
#include "public/morvik/Primitive.h"
#include "public/morvik/array.h"

namespace Morvik {

class EnumType : public virtual Type {
public:
   // out becomes the value names in index order.
   virtual void GetValues(std::vector<std::string>& out) const = 0;
   // The index of a name; InvalidArgumentException "Invalid argument : "
   // and the name for a name that is not a value (names compare exactly).
   virtual int32_t FromName(const std::string& name) const = 0;
   virtual bool IsValidName(const std::string& name) const = 0;
   // The name of an index, valid for the life of the process;
   // InvalidArgumentException "Invalid argument : " and the index when it is
   // out of range.
   virtual const std::string& ToName(int32_t index) const = 0;
   // The name of a boxed value of the enumeration. A value of another class
   // throws TypeMismatchException, null NotInitializedException.
   virtual const std::string& ValueToName(const Any* value) const = 0;
   // out becomes a boxed value of the name; out is untouched on failure.
   virtual void NameToValue(const std::string& name, Fundix::Ref<Any>& out) const = 0;
   // out becomes an array of the names of an array of the enumeration. On an
   // index out of range out already holds the new array, named up to there.
   virtual void ValuesToNames(const Any* array, Fundix::Ref<Collection>& out) const = 0;
   // out becomes an array of the enumeration from an array of names; out is
   // untouched on failure.
   virtual void NamesToValues(const Array<std::string>* names, Fundix::Ref<Any>& out) const = 0;
   // out becomes a new empty array of the enumeration.
   virtual void CreateArray(Fundix::Ref<Any>& out) const = 0;
};

template <class T>
class EnumTypeImpl : public virtual EnumType, public TypeImpl {
public:
   // Value n of the descriptor's table gets index n; a repeated name is found
   // at its later index.
   explicit EnumTypeImpl(const EnumTypeDescriptor* descriptor) : TypeImpl(*descriptor->typeInfo) {
      for (int32_t i = 0; descriptor->values != nullptr && descriptor->values[i] != nullptr; i++) {
         _valueIndex[descriptor->values[i]] = i;
         _values.emplace_back(descriptor->values[i]);
      }
   }

   void GetValues(std::vector<std::string>& out) const override { out = _values; }

   int32_t FromName(const std::string& name) const override {
      auto found = _valueIndex.find(name);
      if (found == _valueIndex.end()) {
         throw Fundix::InvalidArgumentException(Fundix::QuotePeerText(name));
      }
      return found->second;
   }

   bool IsValidName(const std::string& name) const override {
      return _valueIndex.find(name) != _valueIndex.end();
   }

   const std::string& ToName(int32_t index) const override {
      if (index < 0 || index >= static_cast<int32_t>(_values.size())) {
         throw Fundix::InvalidArgumentException(Fundix::Format1("%1", index));
      }
      return _values[index];
   }

   const std::string& ValueToName(const Any* value) const override {
      return ToName(static_cast<int32_t>(Narrow<Primitive<T>>(NotNull(value))->GetValue()));
   }

   void NameToValue(const std::string& name, Fundix::Ref<Any>& out) const override {
      out = new Primitive<T>(static_cast<T>(FromName(name)));
   }

   void ValuesToNames(const Any* array, Fundix::Ref<Collection>& out) const override {
      const Array<T>* values = Narrow<Array<T>>(NotNull(array));
      int32_t length = values->GetLength();
      Array<std::string>* names = new Array<std::string>(length);
      out = names;
      for (int32_t i = 0; i < length; i++) {
         (*names)[i] = ToName(static_cast<int32_t>((*values)[i]));
      }
   }

   void NamesToValues(const Array<std::string>* names, Fundix::Ref<Any>& out) const override {
      int32_t length = NotNull(names)->GetLength();
      Fundix::Ref<Array<T>> values = new Array<T>(length);
      for (int32_t i = 0; i < length; i++) {
         (*values)[i] = static_cast<T>(FromName((*names)[i]));
      }
      out = values;
   }

   void CreateArray(Fundix::Ref<Any>& out) const override { out = new Array<T>(); }

private:
   // Values parsed from hosts may be missing: null is refused, not read.
   template <class V>
   const V* NotNull(const V* value) const {
      if (value == nullptr) {
         throw Fundix::NotInitializedException(GetName(), "has no value to convert");
      }
      return value;
   }

   boost::unordered_map<std::string, int32_t> _valueIndex;
   std::vector<std::string> _values;
};

// The type object of enumeration T from its descriptor; called once by T's
// type getter. A version id the version map does not know throws
// NotFoundException.
template <class T>
EnumType* CreateEnumType(const EnumTypeDescriptor* descriptor) {
   return new EnumTypeImpl<T>(descriptor);
}

}  // namespace Morvik
