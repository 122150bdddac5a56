#include "fundix/main/assert.h"

#include <gtest/gtest.h>

#include "testing/deathTest.h"

namespace Fundix {
namespace {

using TrevaloTesting::Literal;

TEST(AssertTest, LocationTexts) {
   EXPECT_EQ("Assert Failed: \"a == b\" @ /src/x.cpp:12",
             FormatSourceLocation(assertPrefix, "a == b", "/src/x.cpp", 12));
   EXPECT_EQ("Not Reached: @ y.cpp:7", FormatSourceLocation("Not Reached:", nullptr, "y.cpp", 7));
   EXPECT_EQ("Not Implemented: @ z.cpp:0",
             FormatSourceLocation(notImplementedPrefix, nullptr, "z.cpp", 0));
}

TEST(AssertDeathTest, EntryPointsPanicWithTheirLocation) {
   EXPECT_DEATH(AssertFailed("a == b", "/src/x.cpp", 12),
                Literal("Panic: Assert Failed: \"a == b\" @ /src/x.cpp:12"));
   EXPECT_DEATH(NotReached("/src/y.cpp", 7), Literal("Panic: Not Reached: @ /src/y.cpp:7"));
   EXPECT_DEATH(NotImplemented("/src/z.cpp", 9),
                Literal("Panic: Not Implemented: @ /src/z.cpp:9"));
   EXPECT_DEATH(PanicAt("Custom:", "x", "f.cpp", 1), Literal("Panic: Custom: \"x\" @ f.cpp:1"));
}

TEST(AssertDeathTest, MacroCarriesConditionTextAndCompiledPath) {
   int one = 1;
   EXPECT_DEATH(FUNDIX_ASSERT(one == 2),
                Literal("Assert Failed: \"one == 2\" @ " + std::string(__FILE__) + ":"));
   EXPECT_DEATH(FUNDIX_NOT_REACHED(), Literal("Not Reached: @ " + std::string(__FILE__) + ":"));
}

TEST(AssertTest, PassingAssertionDoesNothing) {
   int one = 1;
   FUNDIX_ASSERT(one == 1);
   SUCCEED();
}

}  // namespace
}  // namespace Fundix
