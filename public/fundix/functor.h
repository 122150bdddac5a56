// Bound callables: work items, completion callbacks and notifications. A
// functor has a result type and up to seven argument types; unused positions
// hold Nil, so Functor<void, int> takes one int and returns nothing.
#pragma once

#include <functional>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "fundix/main/assert.h"
#include "public/fundix/common.h"

namespace Fundix {

// Fills the unused argument positions of a functor.
struct Nil {};

namespace FunctorDetail {

template <class... T>
struct List {};

// The argument list up to the first Nil.
template <class Kept, class... Rest>
struct StripNil;
template <class... Kept>
struct StripNil<List<Kept...>> {
   using Type = List<Kept...>;
};
template <class... Kept, class... Rest>
struct StripNil<List<Kept...>, Nil, Rest...> {
   using Type = List<Kept...>;
};
template <class... Kept, class T, class... Rest>
struct StripNil<List<Kept...>, T, Rest...> : StripNil<List<Kept..., T>, Rest...> {};

template <class T>
struct IsRef : std::false_type {};
template <class T>
struct IsRef<Ref<T>> : std::true_type {};

template <class R, class Args>
class Base;

// std::function keeps small trivially copyable targets inline and clones
// larger ones on copy, which is what functors need.
template <class R, class... Args>
class Base<R, List<Args...>> {
public:
   Base() noexcept = default;
   Base(const Base&) = default;
   Base& operator=(const Base&) = default;
   // A moved-from functor is empty.
   Base(Base&& other) noexcept : _target(std::move(other._target)) { other._target = nullptr; }
   Base& operator=(Base&& other) noexcept {
      if (this != &other) {
         _target = std::move(other._target);
         other._target = nullptr;
      }
      return *this;
   }

   // Any copyable callable of the signature: a free function, a lambda.
   template <class F>
      requires(!std::is_base_of_v<Base, std::decay_t<F>> && !IsRef<std::decay_t<F>>::value &&
               std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
   Base(F&& target) : _target(std::forward<F>(target)) {}

   // A callable with leading argument values bound in.
   template <class F, class B, class... Bs>
      requires std::is_invocable_r_v<R, const F&, const B&, const Bs&..., Args...>
   Base(F function, B first, Bs... rest)
      : _target([function, first, rest...](Args... args) -> R {
           return std::invoke(function, first, rest..., std::forward<Args>(args)...);
        }) {}

   // A member function of an object that the functor keeps alive, with
   // optional leading argument values bound in.
   template <class T, class M, class... Bound>
      requires std::is_member_function_pointer_v<M>
   Base(const Ref<T>& object, M method, Bound... bound)
      : _target([object, method, bound...](Args... args) -> R {
           return (object.Get()->*method)(bound..., std::forward<Args>(args)...);
        }) {}

   template <class T, class M, class... Bound>
      requires std::is_member_function_pointer_v<M>
   Base(T* object, M method, Bound... bound) : Base(Ref<T>(object), method, bound...) {}

   bool IsNull() const noexcept { return !_target; }

   // The type of the bound callable (a free function's pointer type, a
   // lambda's closure type); void for an empty functor.
   const std::type_info& TargetType() const noexcept { return _target.target_type(); }

   // Drops the target (and any reference it holds).
   void Clear() noexcept { _target = nullptr; }

   R Invoke(Args... args) const {
      FUNDIX_ASSERT(!IsNull());
      return _target(std::forward<Args>(args)...);
   }

private:
   std::function<R(Args...)> _target;
};

}  // namespace FunctorDetail

template <class R, class A1 = Nil, class A2 = Nil, class A3 = Nil, class A4 = Nil,
          class A5 = Nil, class A6 = Nil, class A7 = Nil>
class Functor
   : public FunctorDetail::Base<
        R, typename FunctorDetail::StripNil<FunctorDetail::List<>, A1, A2, A3, A4, A5, A6,
                                            A7>::Type> {
   using BaseType = FunctorDetail::Base<
      R, typename FunctorDetail::StripNil<FunctorDetail::List<>, A1, A2, A3, A4, A5, A6,
                                          A7>::Type>;

public:
   using BaseType::BaseType;
   Functor() noexcept = default;
};

}  // namespace Fundix
