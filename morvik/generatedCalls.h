// What the generated stubs and dispatchers of the managed types use to pack
// and unpack their argument lists and results. An argument list or a result
// comes from outside the generated code (a server's request or answer, a
// caller of InvokeDirect), so a list that is too short, or a value missing
// where the operation cannot do without one, is refused with an exception
// instead of being read past its end.
#pragma once

#include <cstddef>
#include <string>

#include "fundix/main/exception.h"
#include "fundix/main/narrow.h"
#include "morvik/managedMethod.h"
#include "public/morvik/Primitive.h"
#include "public/morvik/any.h"
#include "public/morvik/optional.h"

namespace Morvik {

// Entry index of args; NotInitializedException "Not initialized: argument
// <index> missing from a list of <size>" when the list is shorter.
const Fundix::Ref<Any>& ArgumentEntry(const ArgumentList& args, size_t index);

// Entry index narrowed to T (null stays null; another class throws
// TypeMismatchException).
template <class T>
Fundix::Ref<T> ArgumentObject(const ArgumentList& args, size_t index) {
   return Fundix::Ref<T>(Fundix::Narrow<T>(ArgumentEntry(args, index).Get()));
}

// The value of entry index, a boxed Boxed, as a Value (an enumeration's
// index for an enumeration); a null entry throws NotInitializedException
// "Not initialized: argument <index> is null".
template <class Boxed, class Value = Boxed>
Value ArgumentValue(const ArgumentList& args, size_t index) {
   const Fundix::Ref<Any>& entry = ArgumentEntry(args, index);
   if (entry.IsNull()) {
      throw Fundix::NotInitializedException("argument " + std::to_string(index), "is null");
   }
   return static_cast<Value>(Fundix::Narrow<Primitive<Boxed>>(entry.Get())->GetValue());
}

// The holder of an optional argument: unset for a null entry, otherwise set
// to the entry's value as ArgumentValue reads it.
template <class Boxed, class Value = Boxed>
Optional<Value> ArgumentOptional(const ArgumentList& args, size_t index) {
   const Fundix::Ref<Any>& entry = ArgumentEntry(args, index);
   if (entry.IsNull()) {
      return Optional<Value>();
   }
   return Optional<Value>(
      static_cast<Value>(Fundix::Narrow<Primitive<Boxed>>(entry.Get())->GetValue()));
}

// The argument entry of an optional value: null when the holder is unset,
// otherwise a new boxed Boxed of its value.
template <class Boxed, class Value = Boxed>
Fundix::Ref<Any> BoxOptional(const Optional<Value>& holder) {
   if (!holder.IsSet()) {
      return nullptr;
   }
   return new Primitive<Boxed>(static_cast<Boxed>(holder.GetValue()));
}

// BoxOptional for a secret text: the box wipes the text when released.
inline Fundix::Ref<Any> BoxSecretOptional(const Optional<std::string>& holder) {
   if (!holder.IsSet()) {
      return nullptr;
   }
   return new SecretText(holder.GetValue());
}

[[noreturn]] void ThrowMissingResult(const ManagedMethod* method);

// The value of a primitive, text or date-time result, a boxed Boxed;
// NotInitializedException "Not initialized: result of <method> is missing"
// when the answer holds none.
template <class Boxed, class Value = Boxed>
Value ResultValue(const Fundix::Ref<Any>& answer, const ManagedMethod* method) {
   if (answer.IsNull()) {
      ThrowMissingResult(method);
   }
   return static_cast<Value>(Fundix::Narrow<Primitive<Boxed>>(answer.Get())->GetValue());
}

// The holder of an optional primitive, text or date-time result, a boxed
// Boxed: unset when the answer holds none.
template <class Boxed, class Value = Boxed>
Optional<Value> ResultOptional(const Fundix::Ref<Any>& answer) {
   if (answer.IsNull()) {
      return Optional<Value>();
   }
   return Optional<Value>(
      static_cast<Value>(Fundix::Narrow<Primitive<Boxed>>(answer.Get())->GetValue()));
}

// A method that declares no result received one: the stub runtime broke its
// contract. Throws the SystemError fault (its reason names the method), so
// what a host sends never ends the process.
void CheckNoResult(const Fundix::Ref<Any>& answer, const ManagedMethod* method);

}  // namespace Morvik
