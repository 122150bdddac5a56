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
   EXPECT_EQ(get.ToString().rfind("Error[ArdbGetError] (-2) ", 0), 0u) << get.ToString();
   EXPECT_EQ(get.GetCode(), -2);
   EXPECT_TRUE(get.GetDetail().empty());
   const std::string suffix = ". Path = /db/x";
   std::string message = get.GetMessage();
   EXPECT_EQ(message.substr(message.size() - suffix.size()), suffix);

   QordError qord(-1, "m", "");
   EXPECT_EQ(qord.ToString(), "Error[QordError] (-1) m");
}

TEST(TamRootError, SetErrorMessageShowsPathAndValue) {
   ArdbSetError error(-5);
   error.SetMessage("/a/b", "(null)", -5);
   std::string message = error.GetMessage();
   EXPECT_NE(message.find(". Path = /a/b. Value = (null)"), std::string::npos) << message;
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
