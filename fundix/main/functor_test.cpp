#include "public/fundix/functor.h"

#include <gtest/gtest.h>

#include <string>

#include "fundix/main/object.h"
#include "testing/deathTest.h"

namespace Fundix {
namespace {

int Add(int a, int b) { return a + b; }

class Counter : public ObjectImpl {
public:
   explicit Counter(int& deletes) : _deletes(deletes) {}
   ~Counter() override { ++_deletes; }
   int AddTo(int base, int amount) { return _total += base + amount; }
   void Bump() { ++_total; }
   int Total() const { return _total; }

private:
   int& _deletes;
   int _total = 0;
};

TEST(FunctorTest, NilPositionsGiveTheArity) {
   Functor<int, int, int> add(&Add);
   EXPECT_EQ(5, add.Invoke(2, 3));
   Functor<std::string, const std::string&> echo([](const std::string& s) { return s + "!"; });
   EXPECT_EQ("hi!", echo.Invoke("hi"));
   Functor<int, int> plusTen(&Add, 10);  // a bound leading value
   EXPECT_EQ(13, plusTen.Invoke(3));
   Functor<int> fixed(&Add, 4, 5);
   EXPECT_EQ(9, fixed.Invoke());
}

TEST(FunctorTest, BoundObjectLivesAsLongAsTheFunctorAndItsCopies) {
   int deletes = 0;
   Ref<Counter> counter(new Counter(deletes));
   Counter* raw = counter.Get();
   Functor<int, int> addFive(counter, &Counter::AddTo, 5);
   Functor<void> bump(counter, &Counter::Bump);
   counter.Reset();
   EXPECT_EQ(0, deletes);
   EXPECT_EQ(2, raw->GetRefCount());  // one for each functor

   EXPECT_EQ(6, addFive.Invoke(1));
   Functor<int, int> copy = addFive;
   EXPECT_EQ(3, raw->GetRefCount());
   bump.Invoke();
   EXPECT_EQ(7, raw->Total());

   bump.Clear();
   EXPECT_TRUE(bump.IsNull());
   Functor<int, int> moved = std::move(addFive);
   EXPECT_TRUE(addFive.IsNull());  // moving out leaves the holder empty
   EXPECT_EQ(2, raw->GetRefCount());
   moved = Functor<int, int>([](int x) { return x; });  // reassigning drops the target
   EXPECT_EQ(0, deletes);
   copy = Functor<int, int>();
   EXPECT_EQ(1, deletes);
}

TEST(FunctorTest, RawObjectPointerIsHeldByReference) {
   int deletes = 0;
   Counter* counter = new Counter(deletes);
   {
      Functor<void> bump(counter, &Counter::Bump);
      bump.Invoke();
      EXPECT_EQ(1, counter->GetRefCount());
   }
   EXPECT_EQ(1, deletes);
}

TEST(FunctorDeathTest, InvokingAnEmptyFunctorPanics) {
   Functor<void> empty;
   EXPECT_TRUE(empty.IsNull());
   EXPECT_DEATH(empty.Invoke(), TrevaloTesting::Literal("Assert Failed: \"!IsNull()\""));
}

}  // namespace
}  // namespace Fundix
