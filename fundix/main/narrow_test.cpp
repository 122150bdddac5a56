/*
 * Checks the checked downcast on a small class family whose root, Object, is a virtual base. Null,
 * exact, derived and unrelated objects go in through pointers of different declared types; the
 * result is compared by address, or by the exception and its text.
 */
#include "fundix/main/narrow.h"

#include <gtest/gtest.h>

#include "fundix/main/object.h"

namespace Fundix {
namespace {

// Object is a virtual base here and in ObjectImpl, so Derived and Other hold one Object, and the
// counting that ObjectImpl implements also serves calls made through Base.
class Base : public virtual Object {};
class Derived : public Base, public ObjectImpl {};
class Other : public Base, public ObjectImpl {};
class MoreDerived : public Derived {};

TEST(NarrowTest, NullStaysNullRightTypePassesWrongTypeThrows) {
   EXPECT_EQ(nullptr, Narrow<Derived>(static_cast<Base*>(nullptr)));
   Ref<Derived> derived = new Derived();
   Base* base = derived.Get();
   EXPECT_EQ(derived.Get(), Narrow<Derived>(base));
   const Base* constBase = base;
   EXPECT_EQ(derived.Get(), Narrow<Derived>(constBase));

   Ref<Other> other = new Other();
   try {
      Narrow<Derived>(static_cast<Base*>(other.Get()));
      FAIL() << "no exception";
   } catch (const TypeMismatchException& e) {
      // The found name is Base, the declared type of the argument, although the object is an
      // Other.
      EXPECT_EQ(std::string("Type Mismatch: expected: ") + typeid(const Derived*).name() +
                   ", found: " + typeid(const Base*).name(),
                e.what());
   }
}

// The exact class, a class derived from it, and the same objects reached
// through the virtual root, which no static cast can leave.
TEST(NarrowTest, ExactAndDerivedClassesPassFromEveryBase) {
   Ref<Derived> derived = new Derived();
   Ref<MoreDerived> moreDerived = new MoreDerived();
   EXPECT_EQ(derived.Get(), Narrow<Derived>(static_cast<Object*>(derived.Get())));
   EXPECT_EQ(moreDerived.Get(), Narrow<Derived>(static_cast<Base*>(moreDerived.Get())));
   EXPECT_EQ(moreDerived.Get(), Narrow<Derived>(static_cast<Object*>(moreDerived.Get())));
   EXPECT_EQ(moreDerived.Get(), Narrow<MoreDerived>(static_cast<Base*>(moreDerived.Get())));
   // The object is a plain Derived: the type identities differ and dynamic_cast gives null, which
   // becomes the exception.
   EXPECT_THROW(Narrow<MoreDerived>(static_cast<Base*>(derived.Get())), TypeMismatchException);
   EXPECT_THROW(Narrow<MoreDerived>(static_cast<Object*>(derived.Get())), TypeMismatchException);
}

}  // namespace
}  // namespace Fundix
