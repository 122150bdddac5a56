#include "public/fundix/scopeGuard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace Fundix {
namespace {

TEST(ScopeGuardTest, RunsOnceWhenTheScopeIsLeftByReturnOrException) {
   int calls = 0;
   auto leave = [&](bool raise) {
      ScopeGuard guard([&] { ++calls; });
      if (raise) {
         throw std::runtime_error("left");
      }
   };
   leave(false);
   EXPECT_EQ(1, calls);
   EXPECT_THROW(leave(true), std::runtime_error);
   EXPECT_EQ(2, calls);
   { ScopeGuard empty; }  // nothing held, nothing called
}

TEST(ScopeGuardTest, DismissKeepsWhatTheScopeMade) {
   int calls = 0;
   {
      ScopeGuard guard([&] { ++calls; });
      guard.Dismiss();
   }
   EXPECT_EQ(0, calls);
}

// Releases written in the order of the steps they undo run last first, and
// one that throws neither escapes nor keeps the others from running.
TEST(ScopeGuardTest, GuardsRunInReverseAndAFailingOneSkipsNoOther) {
   std::string order;
   {
      ScopeGuard first([&] { order += "1"; });
      ScopeGuard failing([&] {
         order += "2";
         throw std::runtime_error("release failed");
      });
      ScopeGuard third([&] { order += "3"; });
   }
   EXPECT_EQ("321", order);
}

}  // namespace
}  // namespace Fundix
