// Typed arrays: the array values whose elements are plain values (numbers,
// booleans, texts, byte vectors, date-times, enumeration values), stored by
// value in one contiguous vector. Like every value of the object model they
// are reference counted, typed at run time, cloned, compared and sized
// through Any, and generic code reaches them through Collection.
//
// An array has no lock: code that shares one between threads serializes its
// changes. Index checks are assertions: a bad index ends the process.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "fundix/main/assert.h"
#include "fundix/system/dateTime.h"
#include "morvik/propertyPath.h"
#include "morvik/type.h"
#include "public/morvik/collection.h"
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

}  // namespace Morvik

namespace Morvik {

// The arrays whose elements are objects: data objects, faults, managed-object
// references and values of any kind. Elements are written as Any and must be
// of the element type (a wrong one is a fatal assertion); null elements are
// allowed.
class DataArrayBase : public Collection {
public:
   // The element at index, no reference added; null for a null element.
   virtual Any* GetAt(int32_t index) const = 0;
   // The later elements move down one place.
   virtual void RemoveAt(int32_t index) = 0;
   // Room for count elements; the length stays.
   virtual void Reserve(int32_t count) = 0;
   virtual Type* GetElementType() const = 0;
   virtual void SetAt(int32_t index, Any* value) = 0;
   virtual void Append(Any* value) = 0;
   // Before the position; the length itself appends.
   virtual void InsertAt(int32_t index, Any* value) = 0;
};

}  // namespace Morvik
