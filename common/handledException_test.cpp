/*
 * Checks the classification of exceptions, first with a table of ready-made exception pointers and
 * then with one that is really being handled. The table covers each family, a thrown int and a
 * null pointer.
 */
#include "common/handledException.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/qorError.h"
#include "fundix/main/exception.h"

namespace {

// Runtime exceptions are standard ones too: each family is told apart
// before the wider one.
TEST(HandledException, EachFamilyWithItsText) {
   using Family = HandledException::Family;
   // The int 42 stands for a type outside every family, and null for no exception at all; both
   // must give Unknown with an empty text.
   struct Case {
      std::exception_ptr error;
      Family family;
      const char* text;
   } cases[] = {
       {std::make_exception_ptr(Fundix::Exception("runtime text")), Family::Runtime, "runtime text"},
       {std::make_exception_ptr(TamRootError(7, "server text", "detail")), Family::Server,
        "server text"},
       {std::make_exception_ptr(std::runtime_error("standard text")), Family::Standard,
        "standard text"},
       {std::make_exception_ptr(42), Family::Unknown, ""},
       {nullptr, Family::Unknown, ""},
   };
   for (const Case& c : cases) {
      HandledException described = DescribeHandledException(c.error);
      EXPECT_EQ(c.family, described.family) << c.text;
      EXPECT_EQ(c.text, described.text);
   }
   try {
      // Covers the default argument, which picks up the current exception only while a handler is
      // active.
      throw std::logic_error("in flight");
   } catch (...) {
      EXPECT_EQ("in flight", DescribeHandledException().text);
   }
}

}  // namespace
