// PLACEHOLDER(Managed-object type system: Morvik::Any, Morvik::Primitive and
// Morvik::Narrow) stands for the boxed values of the type system: a
// Primitive<T> holds one value, and Narrow to a Primitive of another type
// raises Fundix::TypeMismatchException; null stays null.
#pragma once

#include <string>
#include <utility>

#include "fundix/main/narrow.h"
#include "fundix/main/object.h"

namespace Morvik {

class Any : public virtual Fundix::Object {};

template <class T>
class Primitive : public Any, public Fundix::ObjectImpl {
public:
   explicit Primitive(T value) : _value(std::move(value)) {}
   const T& GetValue() const { return _value; }

private:
   T _value;
};

using Fundix::Narrow;

}  // namespace Morvik
