/*
 * Checks that the holder builds its object in place from forwarded arguments, keeps the alignment
 * of the type and runs no destructor, which a global count raised by Counted's destructor would
 * show.
 */
#include "fundix/main/noDestructor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace Fundix {
namespace {

int gDestroyed = 0;

struct Counted {
   Counted(std::string name, int value) : name(std::move(name)), value(value) {}
   ~Counted() { ++gDestroyed; }
   std::string name;
   int value;
};

struct alignas(64) Wide {
   char bytes[3];
};

TEST(NoDestructorTest, MakesTheObjectFromItsArgumentsAndNeverDestroysIt) {
   {
      NoDestructor<Counted> held("made", 7);
      EXPECT_EQ("made", held->name);
      EXPECT_EQ(7, (*held).value);
      held.Get()->value = 8;
      EXPECT_EQ(8, held->value);
   }
   // The holder's scope has ended, so a destructor run would have left 1 here.
   EXPECT_EQ(0, gDestroyed);

   NoDestructor<Wide> wide;
   EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(wide.Get()) % 64);
}

// A function's static is made once, on the first call, by whichever thread
// gets there first.
TEST(NoDestructorTest, AFunctionStaticIsMadeOnce) {
   static int made = 0;
   auto get = [] () -> Counted& {
      // The arguments are evaluated only when the static is built, so two calls raise made once.
      static NoDestructor<Counted> object([] { return std::string("once"); }(), ++made);
      return *object;
   };
   EXPECT_EQ(&get(), &get());
   EXPECT_EQ(1, made);
}

}  // namespace
}  // namespace Fundix
