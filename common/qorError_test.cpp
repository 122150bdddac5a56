#include "common/qorError.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TamRootError, TextFormNamesClassCodeAndMessage) {
   TamRootError plain(7, "boom", "trace");
   EXPECT_EQ(plain.ToString(), "Error[TamRootError] (7) boom");
   EXPECT_EQ(plain.GetDetail(), "trace");
   EXPECT_FALSE(plain.IsKdbError());

   ArdbGetError get(-2, "/db/x");
   EXPECT_EQ(get.ToString(), "Error[ArdbGetError] (-2) Schema path not found. Path = /db/x");
   EXPECT_EQ(get.GetCode(), -2);
   EXPECT_TRUE(get.GetDetail().empty());

   EXPECT_EQ(ArdbError(-20).GetMessage(), "Stale data");
   EXPECT_EQ(ArdbError(-59).GetMessage(), "Unrecognized ARDB error code");

   QordError qord(-1, "m", "");
   EXPECT_EQ(qord.ToString(), "Error[QordError] (-1) m");
}

TEST(TamRootError, SetErrorMessageShowsPathAndValue) {
   ArdbSetError error(-5);
   error.SetMessage("/a/b", "(null)", -5);
   EXPECT_EQ(error.GetMessage(), "File or directory already exists. Path = /a/b. Value = (null)");
   EXPECT_EQ(error.GetClassName(), "ArdbSetError");
}

TEST(TamRootError, CatchingABaseCatchesEverySubclass) {
   auto caughtAsArdb = [](auto thrower) {
      try {
         thrower();
      } catch (const ArdbError& e) {
         return e.GetClassName();
      }
      return std::string();
   };
   EXPECT_EQ(caughtAsArdb([] { throw ArdbGetError(-1, "p"); }), "ArdbGetError");
   EXPECT_EQ(caughtAsArdb([] { throw ArdbSetError(-1); }), "ArdbSetError");
   try {
      throw QordError(3, "q", "");
   } catch (const TamRootError& e) {
      EXPECT_EQ(e.GetClassName(), "QordError");
   }
}

}  // namespace
