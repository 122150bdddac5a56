// The holder of an optional property that is not a reference: a set flag
// and the value. An unset holder still contains a value (the default of T),
// but reading it through the holder throws, so no caller acts on a value
// that was never set.
//
// Plain strings are held differently: a pointer to a heap string of the
// holder's own, null when unset, so an unset text costs one pointer.
#pragma once

#include <memory>
#include <string>

#include "fundix/main/exception.h"
#include "public/morvik/valueRules.h"

namespace Morvik {

template <class T>
class Optional {
public:
   // Unset, holding T's default (zero for numbers).
   Optional() : _isSet(false), _value() {}
   // Set to value.
   Optional(const T& value) : _isSet(true), _value(value) {}

   bool IsSet() const { return _isSet; }
   // NotInitializedException "optional value not set" when unset.
   const T& GetValue() const {
      if (!_isSet) {
         throw Fundix::NotInitializedException("optional value not set");
      }
      return _value;
   }
   void SetValue(const T& value) {
      _value = value;
      _isSet = true;
   }
   // Clears the flag; the value stays in place but is no longer read.
   void Reset() { _isSet = false; }
   // The value in place, set or not: for memory accounting only.
   const T& Peek() const { return _value; }

private:
   bool _isSet;
   T _value;
};

template <>
class Optional<std::string> {
public:
   Optional() = default;
   Optional(const std::string& value) : _value(std::make_unique<std::string>(value)) {}
   // A null text leaves the holder unset.
   Optional(const char* value)
      : _value(value != nullptr ? std::make_unique<std::string>(value) : nullptr) {}
   // A copy owns a heap string of its own.
   Optional(const Optional& other)
      : _value(other._value ? std::make_unique<std::string>(*other._value) : nullptr) {}
   Optional(Optional&&) noexcept = default;
   Optional& operator=(const Optional& other) {
      if (this != &other) {
         _value = other._value ? std::make_unique<std::string>(*other._value) : nullptr;
      }
      return *this;
   }
   Optional& operator=(Optional&&) noexcept = default;

   bool IsSet() const { return _value != nullptr; }
   // NotInitializedException "Not initialized" when unset.
   const std::string& GetValue() const {
      if (!_value) {
         throw Fundix::NotInitializedException();
      }
      return *_value;
   }
   void SetValue(const std::string& value) { _value = std::make_unique<std::string>(value); }
   // Frees the string.
   void Reset() { _value.reset(); }
   // The heap string, or null when unset.
   const std::string* Peek() const { return _value.get(); }

private:
   std::unique_ptr<std::string> _value;
};

// Equality of two optional values: both unset, or both set with equal values
// (by the value rule of T); an unset b also counts as equal when ignoreUnset
// is true. An unset a against a set b always differs.
template <class T>
bool OptionalEqual(const Optional<T>& a, const Optional<T>& b, bool ignoreUnset) {
   if (!b.IsSet()) {
      return !a.IsSet() || ignoreUnset;
   }
   if (!a.IsSet()) {
      return false;
   }
   if constexpr (std::is_same_v<T, std::string>) {
      return *a.Peek() == *b.Peek();
   } else {
      return ValueRules::Equal<T>(a.Peek(), b.Peek());
   }
}

}  // namespace Morvik
