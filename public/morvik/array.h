// The array values of the object model. Typed arrays hold plain values
// (numbers, booleans, texts, byte vectors, date-times, enumeration values)
// by value in one contiguous vector; data arrays hold references to objects
// (data objects, faults, managed-object references, values of any kind).
// Like every value of the object model they are reference counted, typed at
// run time, cloned, compared and sized through Any, and generic code reaches
// them through Collection.
//
// An array has no lock: code that shares one between threads serializes its
// changes. Index and element-type checks are assertions: a bad index or a
// value of the wrong type ends the process.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "fundix/main/assert.h"
#include "fundix/system/dateTime.h"
#include "morvik/dataType.h"
#include "morvik/propertyPath.h"
#include "morvik/type.h"
#include "public/morvik/Primitive.h"
#include "public/morvik/collection.h"
#include "public/morvik/dataObject.h"
#include "public/morvik/diffSet.h"
#include "public/morvik/textKinds.h"
#include "public/morvik/valueRules.h"

namespace Morvik {

namespace ArrayElement {

// A boolean element: one byte of its own, never a bit of a packed vector.
struct BoolByte {
   bool value = false;
   BoolByte() = default;
   BoolByte(bool b) : value(b) {}
   operator bool() const { return value; }
};
static_assert(sizeof(BoolByte) == 1);

// How an element of type T is stored, and the T inside the stored element.
template <class T>
struct Slot {
   using Stored = T;
   static T& Get(Stored& stored) { return stored; }
   static const T& Get(const Stored& stored) { return stored; }
};

template <>
struct Slot<bool> {
   using Stored = BoolByte;
   static bool& Get(Stored& stored) { return stored.value; }
   static const bool& Get(const Stored& stored) { return stored.value; }
};

// Elements compared as one block of memory.
template <class T>
inline constexpr bool kBlockEqual =
   std::is_same_v<T, bool> || std::is_same_v<T, signed char> || std::is_same_v<T, short> ||
   std::is_same_v<T, int> || std::is_same_v<T, long>;

}  // namespace ArrayElement

template <class T>
class Array : public Collection {
   using Slot = ArrayElement::Slot<T>;

public:
   using Stored = typename Slot::Stored;
   using Vector = std::vector<Stored>;

   Array() = default;
   // The copy's capacity equals its length.
   Array(const Array& other) : Collection(), _vec(other._vec) {}
   // count default elements: zero numbers and enumeration values, empty texts.
   explicit Array(int32_t count) : _vec(count) {}
   Array& operator=(const Array&) = delete;

   // The array type of the element type.
   Type* GetType() const override { return Morvik::GetType<T>()->GetArrayType(); }

   // The array object itself (not through sizeFn), sizeFn of the vector's
   // capacity in bytes, and sizeFn of each text's or byte vector's allocated
   // capacity.
   size_t GetMemSize(const SizeFn& sizeFn) const override {
      size_t size = sizeof(*this) + sizeFn(_vec.capacity() * sizeof(Stored));
      if constexpr (ValueRules::kIsText<T>) {
         for (const Stored& text : _vec) {
            size += sizeFn(AllocatedCapacity(text));
         }
      } else if constexpr (std::is_same_v<T, Binary>) {
         for (const Stored& bytes : _vec) {
            size += sizeFn(bytes.capacity());
         }
      }
      return size;
   }

   // A new array with copies of all elements, no reference taken.
   Any* Clone() const override { return new Array(*this); }

   // False, without an exception, for a value that is not an array of the
   // same instance; obj must not be null.
   bool IsEqual(const Any* obj, bool /*ignoreUnset*/) const override {
      FUNDIX_ASSERT(obj);
      return EqualTo(obj);
   }

   // An array that differs is one changed path; the elements are not visited.
   void DiffProperties(const Any* obj, const std::string& path,
                       DiffSet& diffSet) const override {
      FUNDIX_ASSERT(obj);
      if (!EqualTo(obj)) {
         diffSet.changed.push_back(path);
      }
   }

   bool IsEmpty() const override { return _vec.empty(); }
   int32_t GetLength() const override { return static_cast<int32_t>(_vec.size()); }
   void Clear() override { _vec.clear(); }

   T& operator[](int32_t index) {
      FUNDIX_ASSERT(0 <= index && index < (int)_vec.size());
      return Slot::Get(_vec[index]);
   }
   const T& operator[](int32_t index) const {
      FUNDIX_ASSERT(0 <= index && index < (int)_vec.size());
      return Slot::Get(_vec[index]);
   }

   // The elements: builders reserve and append through it, readers iterate.
   Vector& GetVector() { return _vec; }
   const Vector& GetVector() const { return _vec; }

private:
   bool EqualTo(const Any* obj) const {
      const Array* other = dynamic_cast<const Array*>(obj);
      if (other == nullptr || other->_vec.size() != _vec.size()) {
         return false;
      }
      if constexpr (ArrayElement::kBlockEqual<T>) {
         return _vec.empty() ||
                std::memcmp(_vec.data(), other->_vec.data(), _vec.size() * sizeof(Stored)) == 0;
      } else {
         for (size_t i = 0; i < _vec.size(); i++) {
            if (!ValueRules::Equal<T>(Slot::Get(_vec[i]), Slot::Get(other->_vec[i]))) {
               return false;
            }
         }
         return true;
      }
   }

   Vector _vec;
};

// The arrays whose elements are objects: data objects, faults, managed-object
// references and values of any kind. Elements are written as Any and must be
// of the element type (a wrong one is a fatal assertion, reported before a
// bad index); null elements are allowed.
class DataArrayBase : public Collection {
public:
   // Element by element, in order, by the property equality with flags 0
   // (morvik/diffMoProps.h). obj is taken as a data array by its run-time
   // type; anything else counts as an absent, empty array. Element types
   // are not compared: two empty arrays are equal whatever they hold.
   bool IsEqual(const Any* obj, bool ignoreUnset) const override;
   // The keyed array diff of this array and obj (taken as above).
   void DiffProperties(const Any* obj, const std::string& path, DiffSet& diffSet) const override;

   // The element at index, no reference added; null for a null element.
   virtual Any* GetAt(int32_t index) const = 0;
   // The later elements move down one place.
   virtual void RemoveAt(int32_t index) = 0;
   // Room for count elements; the length stays. A negative count, or one
   // beyond the largest possible vector, throws std::length_error.
   virtual void Reserve(int32_t count) = 0;
   virtual Type* GetElementType() const = 0;
   virtual void SetAt(int32_t index, Any* value) = 0;
   virtual void Append(Any* value) = 0;
   // Before the position; the length itself appends.
   virtual void InsertAt(int32_t index, Any* value) = 0;
};

namespace DataArrayDetail {

// Copies of the elements, each by its own Clone (null stays null), for the
// clones of the arrays whose elements are copied.
template <class E>
void CloneElements(const std::vector<Fundix::Ref<E>>& from, std::vector<Fundix::Ref<E>>& to) {
   to.reserve(from.size());
   for (const Fundix::Ref<E>& element : from) {
      if (element.IsNull()) {
         to.emplace_back();
         continue;
      }
      Fundix::Ref<Any> copy = element->Clone();
      to.emplace_back(Narrow<E>(copy.Get()));
   }
}

// Null, or the value as an E; a value of another class is a fatal error.
template <class E>
E* CheckedElement(Any* value) {
   if (value == nullptr) {
      return nullptr;
   }
   E* p = dynamic_cast<E*>(value);
   FUNDIX_ASSERT(__null != p);
   return p;
}

// The element operations every data array shares, on its vector of
// references; the index checks are the arrays' own assertions.
template <class E>
E* ElementAt(const std::vector<Fundix::Ref<E>>& _vec, int32_t index) {
   FUNDIX_ASSERT(0 <= index && index < (int)_vec.size());
   return _vec[index].Get();
}

// The new element gains its reference before the replaced one loses its own,
// so storing the element already in a slot is safe.
template <class E>
void StoreAt(std::vector<Fundix::Ref<E>>& _vec, int32_t index, E* value) {
   FUNDIX_ASSERT(0 <= index && index < (int)_vec.size());
   _vec[index] = value;
}

template <class E>
void RemoveElementAt(std::vector<Fundix::Ref<E>>& _vec, int32_t index) {
   FUNDIX_ASSERT(0 <= index && index < (int)_vec.size());
   _vec.erase(_vec.begin() + index);
}

template <class E>
void InsertElementAt(std::vector<Fundix::Ref<E>>& _vec, int32_t index, E* value) {
   FUNDIX_ASSERT(0 <= index && index <= (int)_vec.size());
   _vec.emplace(_vec.begin() + index, value);
}

// The count widened to the vector's size type: a negative one is beyond the
// largest vector and throws std::length_error.
template <class E>
void ReserveElements(std::vector<Fundix::Ref<E>>& vec, int32_t count) {
   vec.reserve(static_cast<typename std::vector<Fundix::Ref<E>>::size_type>(count));
}

template <class E>
size_t ElementsMemSize(const std::vector<Fundix::Ref<E>>& vec, const SizeFn& sizeFn) {
   size_t size = sizeFn(vec.capacity() * sizeof(Fundix::Ref<E>));
   for (const Fundix::Ref<E>& element : vec) {
      if (!element.IsNull()) {
         size += element->GetMemSize(sizeFn);
      }
   }
   return size;
}

}  // namespace DataArrayDetail

// The storage of every array of data objects: one vector of references.
class DataObjectArrayBase : public DataArrayBase {
public:
   DataObjectArrayBase() = default;
   // A deep copy: each element is copied by its own Clone.
   DataObjectArrayBase(const DataObjectArrayBase& other) : DataArrayBase() {
      DataArrayDetail::CloneElements(other._vec, _vec);
   }
   DataObjectArrayBase& operator=(const DataObjectArrayBase&) = delete;

   // sizeFn of the array object, of the vector's capacity in bytes, and the
   // walk of every element that is not null.
   size_t GetMemSize(const SizeFn& sizeFn) const override {
      return sizeFn(sizeof(*this)) + DataArrayDetail::ElementsMemSize(_vec, sizeFn);
   }
   bool IsEmpty() const override { return _vec.empty(); }
   int32_t GetLength() const override { return static_cast<int32_t>(_vec.size()); }
   // Releases every element; the capacity stays.
   void Clear() override { _vec.clear(); }

   DataObject* GetAt(int32_t index) const override {
      return DataArrayDetail::ElementAt(_vec, index);
   }
   void RemoveAt(int32_t index) override { DataArrayDetail::RemoveElementAt(_vec, index); }
   void Reserve(int32_t count) override { DataArrayDetail::ReserveElements(_vec, count); }
   // The element type as a data-object type.
   virtual DataObjectType* GetElementDataType() const = 0;

   // The writes once a value has passed the element-type test.
   void SetAtRaw(int32_t index, DataObject* value) {
      DataArrayDetail::StoreAt(_vec, index, value);
   }
   void AppendRaw(DataObject* value) { _vec.emplace_back(value); }
   void InsertAtRaw(int32_t index, DataObject* value) {
      DataArrayDetail::InsertElementAt(_vec, index, value);
   }

private:
   std::vector<Fundix::Ref<DataObject>> _vec;
};

// The array of the data-object type T: null elements and values whose class
// is T or derives from it.
template <class T>
class DataArray : public DataObjectArrayBase {
public:
   DataArray() = default;
   DataArray(const DataArray& other) = default;

   // The array type of T's type.
   Type* GetType() const override { return Morvik::GetType<T>()->GetArrayType(); }
   // A deep copy with no reference taken.
   Any* Clone() const override { return new DataArray(*this); }
   T* GetAt(int32_t index) const override {
      return static_cast<T*>(DataObjectArrayBase::GetAt(index));
   }
   Type* GetElementType() const override { return Morvik::GetType<T>(); }
   void SetAt(int32_t index, Any* value) override {
      SetAtRaw(index, DataArrayDetail::CheckedElement<T>(value));
   }
   void Append(Any* value) override { AppendRaw(DataArrayDetail::CheckedElement<T>(value)); }
   void InsertAt(int32_t index, Any* value) override {
      InsertAtRaw(index, DataArrayDetail::CheckedElement<T>(value));
   }
   DataObjectType* GetElementDataType() const override {
      return GetTypeHelper<T, DataObjectType>();
   }
};

// The array of values of any kind: boxed values, references, data objects,
// arrays. It accepts every value.
template <>
class DataArray<Any> : public DataArrayBase {
public:
   DataArray() = default;
   // Copies each element by its own Clone: data objects and arrays are
   // copied, boxed values and references are shared.
   DataArray(const DataArray& other) : DataArrayBase() {
      DataArrayDetail::CloneElements(other._vec, _vec);
   }
   DataArray& operator=(const DataArray&) = delete;

   Type* GetType() const override { return Morvik::GetType<Any>()->GetArrayType(); }
   size_t GetMemSize(const SizeFn& sizeFn) const override {
      return sizeFn(sizeof(*this)) + DataArrayDetail::ElementsMemSize(_vec, sizeFn);
   }
   Any* Clone() const override { return new DataArray(*this); }
   bool IsEmpty() const override { return _vec.empty(); }
   int32_t GetLength() const override { return static_cast<int32_t>(_vec.size()); }
   void Clear() override { _vec.clear(); }

   Any* GetAt(int32_t index) const override { return DataArrayDetail::ElementAt(_vec, index); }
   // Indexes are checked like those of every other data array.
   void RemoveAt(int32_t index) override { DataArrayDetail::RemoveElementAt(_vec, index); }
   void Reserve(int32_t count) override { DataArrayDetail::ReserveElements(_vec, count); }
   Type* GetElementType() const override { return Morvik::GetType<Any>(); }
   void SetAt(int32_t index, Any* value) override { DataArrayDetail::StoreAt(_vec, index, value); }
   void Append(Any* value) override { _vec.emplace_back(value); }
   void InsertAt(int32_t index, Any* value) override {
      DataArrayDetail::InsertElementAt(_vec, index, value);
   }

private:
   std::vector<Fundix::Ref<Any>> _vec;
};

// The array of managed-object references: null elements and MoRef values.
template <>
class DataArray<MoRef> : public DataArrayBase {
public:
   DataArray() = default;
   // The copy holds the same reference objects, one more reference each.
   DataArray(const DataArray& other) : DataArrayBase(), _vec(other._vec) {}
   DataArray& operator=(const DataArray&) = delete;

   Type* GetType() const override { return Morvik::GetType<MoRef>()->GetArrayType(); }
   size_t GetMemSize(const SizeFn& sizeFn) const override {
      return sizeFn(sizeof(*this)) + DataArrayDetail::ElementsMemSize(_vec, sizeFn);
   }
   Any* Clone() const override { return new DataArray(*this); }
   bool IsEmpty() const override { return _vec.empty(); }
   int32_t GetLength() const override { return static_cast<int32_t>(_vec.size()); }
   void Clear() override { _vec.clear(); }

   MoRef* GetAt(int32_t index) const override { return DataArrayDetail::ElementAt(_vec, index); }
   // Indexes are checked like those of every other data array.
   void RemoveAt(int32_t index) override { DataArrayDetail::RemoveElementAt(_vec, index); }
   void Reserve(int32_t count) override { DataArrayDetail::ReserveElements(_vec, count); }
   Type* GetElementType() const override { return Morvik::GetType<MoRef>(); }
   void SetAt(int32_t index, Any* value) override {
      DataArrayDetail::StoreAt(_vec, index, DataArrayDetail::CheckedElement<MoRef>(value));
   }
   void Append(Any* value) override {
      _vec.emplace_back(DataArrayDetail::CheckedElement<MoRef>(value));
   }
   void InsertAt(int32_t index, Any* value) override {
      DataArrayDetail::InsertElementAt(_vec, index, DataArrayDetail::CheckedElement<MoRef>(value));
   }

private:
   std::vector<Fundix::Ref<MoRef>> _vec;
};

}  // namespace Morvik
