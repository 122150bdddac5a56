/*
 * Checks the exception classes for their message texts, for copies that keep the dynamic type, and
 * for the backtrace that copies share. A table drives one loop that makes an exception, clones it
 * and throws the clone; the other tests cover the extra fields, handlers of base types, lifetime
 * and the backtrace text.
 */
#include "fundix/main/exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace Fundix {
namespace {

// One row of the table. The function returns a new object that its caller must delete; the type is
// held by reference because type_info cannot be copied, and typeid results live until the program
// ends.
struct Case {
   std::function<Exception*()> make;
   std::string message;
   const std::type_info& type;
};

TEST(ExceptionTest, FixedMessagesAndCloneKeepsDynamicType) {
   // Classes with several constructors have a row for each text form: "x" gives "Invalid argument
   // : x", while a single string to TypeMismatchException stays as it is, with no prefix.
   const Case cases[] = {
      {[] { return new Exception("Failed to initialize the default logger"); },
       "Failed to initialize the default logger", typeid(Exception)},
      {[] { return new InvalidArgumentException(); }, "Invalid argument",
       typeid(InvalidArgumentException)},
      {[] { return new InvalidArgumentException("x"); }, "Invalid argument : x",
       typeid(InvalidArgumentException)},
      {[] { return new InvalidStateException(); }, "Invalid state", typeid(InvalidStateException)},
      {[] { return new InProgressException(); }, "Operation is already in progress",
       typeid(InProgressException)},
      {[] { return new NotInProgressException(); }, "Operation is not in progress",
       typeid(NotInProgressException)},
      {[] { return new CanceledException(); }, "Operation was canceled",
       typeid(CanceledException)},
      {[] { return new TimeoutException(); }, "Operation timed out", typeid(TimeoutException)},
      {[] { return new InErrorStateException(); }, "In error state",
       typeid(InErrorStateException)},
      {[] { return new WrongThreadException(); }, "Wrong Thread", typeid(WrongThreadException)},
      {[] { return new NotSupportedException(); }, "Not Supported",
       typeid(NotSupportedException)},
      {[] { return new NotInitializedException(); }, "Not initialized",
       typeid(NotInitializedException)},
      {[] { return new NotInitializedException("optional value not set"); },
       "optional value not set", typeid(NotInitializedException)},
      {[] { return new NotInitializedException("pool", "before start"); },
       "Not initialized: pool before start", typeid(NotInitializedException)},
      {[] { return new AlreadyInitializedException(); }, "Already initialized",
       typeid(AlreadyInitializedException)},
      {[] { return new AlreadyExistsException(); }, "Already Exists",
       typeid(AlreadyExistsException)},
      {[] { return new AlreadyExistsException("k"); }, "Already exists: k",
       typeid(AlreadyExistsException)},
      {[] { return new NotFoundException("svc"); }, "Object not found: svc",
       typeid(NotFoundException)},
      {[] { return new ResourceInUseException("port"); }, "Resource is already in use: port",
       typeid(ResourceInUseException)},
      {[] { return new FullException(); }, "Container full", typeid(FullException)},
      {[] { return new FullException("queue"); }, "Container full: queue",
       typeid(FullException)},
      {[] { return new IOException(); }, "IO error", typeid(IOException)},
      {[] { return new TypeMismatchException(); }, "Type Mismatch",
       typeid(TypeMismatchException)},
      {[] { return new TypeMismatchException("int[][]"); }, "int[][]",
       typeid(TypeMismatchException)},
      {[] { return new TypeMismatchException("A", "B"); }, "Type Mismatch: expected: A, found: B",
       typeid(TypeMismatchException)},
      {[] { return new TypeMismatchException(typeid(int), typeid(long)); },
       std::string("Type Mismatch: expected: ") + typeid(int).name() + ", found: " +
          typeid(long).name(),
       typeid(TypeMismatchException)},
      {[] { return new NumberFormatException("Invalid hex digit"); }, "Invalid hex digit",
       typeid(NumberFormatException)},
      {[] { return new NumberRangeException(); }, "Number range exception",
       typeid(NumberRangeException)},
      {[] { return new Base64FormatException(); }, "Invalid base64-encoded string",
       typeid(Base64FormatException)},
      {[] { return new InvalidFormatStringException("%q"); }, "%q",
       typeid(InvalidFormatStringException)},
      {[] { return new DateTimeFormatException(); }, "Error formatting DateTime",
       typeid(DateTimeFormatException)},
      {[] { return new FileFormatException("line 3"); }, "File Format Exception: line 3",
       typeid(FileFormatException)},
   };
   for (const Case& c : cases) {
      std::unique_ptr<Exception> e(c.make());
      SCOPED_TRACE(c.message);
      EXPECT_EQ(c.message, e->what());
      // typeid looks at the dereferenced object, not at the pointer's declared type, so it reports
      // the class that was really made.
      EXPECT_EQ(c.type, typeid(*e));
      // Without this check two null backtraces would compare equal below and the sharing test
      // would prove nothing.
      ASSERT_FALSE(e->GetBacktrace().IsNull());

      std::unique_ptr<Exception> copy(e->Clone());
      EXPECT_EQ(c.type, typeid(*copy));
      EXPECT_EQ(c.message, copy->what());
      // Compares the addresses: the clone must hold the very same backtrace object, not an equal
      // one.
      EXPECT_EQ(e->GetBacktrace().Get(), copy->GetBacktrace().Get());

      try {
         // Throws from the clone, so a type lost in either step, Clone or Throw, shows up in the
         // handler.
         copy->Throw();
         ADD_FAILURE() << "Throw returned";
      } catch (const Exception& thrown) {
         // Caught by reference, since catching by value would slice the object and typeid would
         // report the base.
         EXPECT_EQ(c.type, typeid(thrown));
         EXPECT_EQ(c.message, thrown.what());
      }
   }
}

TEST(ExceptionTest, NotInitializedKeepsNameAndDetail) {
   NotInitializedException e("config", "not loaded");
   EXPECT_EQ("config", e.GetName());
   EXPECT_EQ("not loaded", e.GetDetail());
   // The one-string constructor takes a finished message, so there is no name or detail to hand
   // out.
   NotInitializedException plain("optional value not set");
   EXPECT_EQ("", plain.GetName());
   EXPECT_EQ("", plain.GetDetail());
}

TEST(ExceptionTest, ResourceInUseKeepsItsResourceThroughCloneAndThrow) {
   ResourceInUseException e("<acceptor 127.0.0.1:80>");
   std::unique_ptr<Exception> copy(e.Clone());
   // The cast to a reference throws std::bad_cast if Clone lost the type, which fails the test.
   EXPECT_EQ("<acceptor 127.0.0.1:80>", dynamic_cast<ResourceInUseException&>(*copy).GetResource());
   try {
      copy->Throw();
   } catch (const ResourceInUseException& thrown) {
      EXPECT_EQ("<acceptor 127.0.0.1:80>", thrown.GetResource());
      EXPECT_STREQ("Resource is already in use: <acceptor 127.0.0.1:80>", thrown.what());
   }
}

TEST(ExceptionTest, ThrowThroughBaseReferenceIsCaughtByDerivedAndBaseHandlers) {
   NumberRangeException original;
   // The static type is the base, so the virtual Throw alone decides what is thrown.
   const Exception& base = original;
   EXPECT_THROW(base.Throw(), NumberRangeException);
   EXPECT_THROW(base.Throw(), NumberFormatException);
}

TEST(ExceptionTest, CopySharesTheBacktraceAndOutlivesTheOriginal) {
   auto original = std::make_unique<IOException>();
   // Takes a reference of its own, so the count can still be read after the original is gone.
   Ref<System::Backtrace> trace = original->GetBacktrace();
   IOException copy(*original);
   EXPECT_EQ(trace.Get(), copy.GetBacktrace().Get());
   EXPECT_EQ(3, trace->GetRefCount());  // original, copy and ours
   original.reset();
   // Destroying the original gives back one reference and leaves the copy's and the local one.
   EXPECT_EQ(2, trace->GetRefCount());
   EXPECT_FALSE(copy.GetBacktraceText().empty());
}

TEST(ExceptionTest, BacktraceNamesTheThrowingFunction) {
   try {
      throw TimeoutException();
   } catch (const Exception& e) {
      // The word occurs in the names of the constructors and of this test's class, so finding it
      // needs frames resolved to symbols; bare addresses would not match.
      EXPECT_NE(std::string::npos, e.GetBacktraceText().find("Exception"))
         << e.GetBacktraceText();
   }
}

}  // namespace
}  // namespace Fundix
