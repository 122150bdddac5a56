#include "fundix/main/narrow.h"

#include <gtest/gtest.h>

#include "fundix/main/object.h"

namespace Fundix {
namespace {

class Base : public virtual Object {};
class Derived : public Base, public ObjectImpl {};
class Other : public Base, public ObjectImpl {};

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
      EXPECT_EQ(std::string("Type Mismatch: expected: ") + typeid(const Derived*).name() +
                   ", found: " + typeid(const Base*).name(),
                e.what());
   }
}

}  // namespace
}  // namespace Fundix
