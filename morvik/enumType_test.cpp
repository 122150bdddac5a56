/*
 * Exercises the type object of an enumeration end to end: its descriptor data, names against
 * indexes, boxed values, and arrays in both directions. Most cases share a fixture that registers
 * the test types and then fetches the type of ChangeOp. Failing calls are checked twice over, for
 * the exception and for what they leave in the out argument. A separate case has many threads make
 * the first call to the getter of an enumeration kept for it alone, and counts how often its type
 * is built.
 */
#include "morvik/enumType.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "fundix/main/exception.h"
#include "morvik/typeMap.h"
#include "morvik/version.h"
#include "testing/morvik/testTypes.h"
#include "testing/morvik/thrown.h"

namespace {

// An enumeration whose getter no other test calls, so its first call is the
// one a test makes.
enum class Racing : int32_t {};
const Morvik::TypeInfo kRacingTypeInfo = {Morvik::KIND_ENUM, "test.Racing", "TestRacing",
                                          "idlex.version.version1"};
// The closing null ends the table, because the EnumTypeImpl constructor reads entries until it
// meets one. "first" gets index 0 and "second" index 1.
const char* const kRacingValues[] = {"first", "second", nullptr};
const Morvik::EnumTypeDescriptor kRacingDescriptor = {&kRacingTypeInfo, kRacingValues};
// Atomic because the workers of the race test could reach the increment together if the type were
// built more than once.
std::atomic<int> gRacingBuilds{0};

// A table that repeats a name.
const char* const kRepeatedValues[] = {"a", "b", "a", nullptr};

}  // namespace

namespace Morvik {

// The specialization has to be declared before any use of GetType<Racing> that would instantiate
// the general template.
template <>
Type* GetType<Racing>() {
   // A function-local static is initialized once even when threads arrive together: the others
   // wait for the first. Counting inside the initializer therefore counts builds, not calls.
   static Type* const type = [] {
      gRacingBuilds++;
      return CreateEnumType<Racing>(&kRacingDescriptor);
   }();
   return type;
}

namespace {

using Fundix::Ref;
using TrevaloTesting::ChangeOp;
using TrevaloTesting::UpdateKind;

class EnumTypeTest : public testing::Test {
protected:
   // Runs before each test of the fixture. Registration comes first, so the types are known by the
   // time one is fetched.
   void SetUp() override {
      TrevaloTesting::RegisterTestTypes();
      changeOp = Narrow<EnumType>(GetType<ChangeOp>());
   }
   EnumType* changeOp = nullptr;
};

// Takes the call as a callable so that it runs inside ThrownMessage, and gives back the message
// for an exact comparison.
template <class F>
std::string InvalidArgument(F f) {
   return TrevaloTesting::ThrownMessage<Fundix::InvalidArgumentException>(f);
}

// The array comes back in a Ref, so in a call such as ValuesToNames(Make(...).Get(), names) the
// temporary keeps it alive until the whole expression ends.
template <class T>
Ref<Array<T>> Make(std::vector<T> values) {
   Ref<Array<T>> array = new Array<T>();
   for (const T& value : values) array->GetVector().push_back(value);
   return array;
}

TEST_F(EnumTypeTest, TheTypeAnswersItsDescriptor) {
   EXPECT_EQ("idlex.query.PropertyCollector.Change.Op", changeOp->GetName());
   EXPECT_EQ("PropertyChangeOp", changeOp->GetWsdlName());
   EXPECT_EQ(KIND_ENUM, changeOp->GetKind());
   EXPECT_EQ("idlex.query.version.version1", changeOp->GetVersion()->GetName());
   EXPECT_EQ(nullptr, changeOp->GetBaseType());
   // Pointers are compared here and below: the lookups by name and by wsdl name must give this
   // very type object, not an equal one.
   EXPECT_EQ(changeOp, GetTypeMap()->GetType("idlex.query.PropertyCollector.Change.Op"));
   EXPECT_EQ(changeOp,
             GetVersion("idlex.query.version.version1")->GetWsdlType("PropertyChangeOp"));
   // Six old entries against four values: appending to out, or overwriting only its front, would
   // leave some behind.
   std::vector<std::string> values = {"stale", "x", "y", "z", "w", "v"};
   changeOp->GetValues(values);
   EXPECT_EQ((std::vector<std::string>{"add", "remove", "assign", "indirectRemove"}), values);
}

TEST_F(EnumTypeTest, NamesAndIndexesConvertBothWaysAndRefuseWhatIsNoValue) {
   EXPECT_EQ(2, changeOp->FromName("assign"));
   EXPECT_EQ("indirectRemove", changeOp->ToName(3));
   EXPECT_EQ("add", changeOp->ToName(0));
   EXPECT_EQ(&changeOp->ToName(1), &changeOp->ToName(1));  // the stored name
   // The four values have indexes 0 to 3, so 4 is the first one past the end.
   EXPECT_EQ("Invalid argument : 4", InvalidArgument([&] { changeOp->ToName(4); }));
   EXPECT_EQ("Invalid argument : -1", InvalidArgument([&] { changeOp->ToName(-1); }));
   EXPECT_EQ("Invalid argument : -2147483648",
             InvalidArgument([&] { changeOp->ToName(INT32_MIN); }));
   // Names compare exactly: no case folding, no trimming.
   for (const std::string& name : {std::string(), std::string("Assign"), std::string("assign "),
                                   std::string("ASSIGN"), std::string("assign\0", 7)}) {
      EXPECT_FALSE(changeOp->IsValidName(name)) << name;
      // The last name holds seven characters, the seventh a zero, so it differs from "assign". The
      // expected message goes through c_str() and stops before that zero.
      EXPECT_EQ("Invalid argument : " + std::string(name.c_str()),
                InvalidArgument([&] { changeOp->FromName(name); }));
   }
   EXPECT_TRUE(changeOp->IsValidName("indirectRemove"));
}

TEST_F(EnumTypeTest, BoxedValuesAndTheirNames) {
   auto* kind = Narrow<EnumType>(GetType<UpdateKind>());
   // Starting from a box of another class shows that out is replaced rather than written into.
   Ref<Any> out = new Primitive<int>(7);
   kind->NameToValue("leave", out);
   EXPECT_EQ(UpdateKind{2}, Narrow<Primitive<UpdateKind>>(out.Get())->GetValue());
   EXPECT_EQ(kind, out->GetType());
   EXPECT_EQ("leave", kind->ValueToName(out.Get()));

   // A failed conversion leaves out as it was.
   Any* before = out.Get();
   EXPECT_EQ("Invalid argument : Leave", InvalidArgument([&] { kind->NameToValue("Leave", out); }));
   // FromName throws before NameToValue reaches its assignment, so out still holds the same box.
   EXPECT_EQ(before, out.Get());

   // A box can hold an index that has no name; 9 is refused only when ToName checks it against the
   // four values.
   Ref<Any> outOfRange = new Primitive<ChangeOp>(ChangeOp{9});
   EXPECT_EQ("Invalid argument : 9",
             InvalidArgument([&] { changeOp->ValueToName(outOfRange.Get()); }));
   // Another enumeration's value, or a number, is another class.
   EXPECT_THROW(changeOp->ValueToName(out.Get()), Fundix::TypeMismatchException);
   EXPECT_THROW(changeOp->ValueToName(Ref<Any>(new Primitive<int>(1)).Get()),
                Fundix::TypeMismatchException);
   EXPECT_THROW(changeOp->ValueToName(nullptr), Fundix::NotInitializedException);
}

TEST_F(EnumTypeTest, ArraysOfNamesAndArraysOfValues) {
   Ref<Collection> names;
   changeOp->ValuesToNames(Make<ChangeOp>({ChangeOp{3}, ChangeOp{0}, ChangeOp{3}}).Get(), names);
   auto* texts = Narrow<Array<std::string>>(names.Get());
   EXPECT_EQ((std::vector<std::string>{"indirectRemove", "add", "indirectRemove"}),
             texts->GetVector());

   changeOp->ValuesToNames(Make<ChangeOp>({}).Get(), names);
   EXPECT_TRUE(Narrow<Array<std::string>>(names.Get())->IsEmpty());

   // Out of range part-way: the new array is out already, named up to there.
   EXPECT_EQ("Invalid argument : 4",
             InvalidArgument([&] {
                changeOp->ValuesToNames(Make<ChangeOp>({ChangeOp{1}, ChangeOp{4}}).Get(), names);
             }));
   // Index 1 was named "remove" before index 4 threw, and the second element keeps the empty
   // string it was created with.
   EXPECT_EQ((std::vector<std::string>{"remove", ""}),
             Narrow<Array<std::string>>(names.Get())->GetVector());
   EXPECT_THROW(changeOp->ValuesToNames(Make<int>({1}).Get(), names),
                Fundix::TypeMismatchException);
   EXPECT_THROW(changeOp->ValuesToNames(nullptr, names), Fundix::NotInitializedException);

   Ref<Any> values;
   changeOp->NamesToValues(Make<std::string>({"assign", "add", "assign"}).Get(), values);
   EXPECT_EQ((std::vector<ChangeOp>{ChangeOp{2}, ChangeOp{0}, ChangeOp{2}}),
             Narrow<Array<ChangeOp>>(values.Get())->GetVector());
   EXPECT_EQ(changeOp->GetArrayType(), values->GetType());
   Any* before = values.Get();
   EXPECT_EQ("Invalid argument : nope", InvalidArgument([&] {
                changeOp->NamesToValues(Make<std::string>({"add", "nope"}).Get(), values);
             }));
   // NamesToValues fills a local array and assigns it to out last. Here "add" converts, "nope"
   // throws, and the half-filled array is dropped.
   EXPECT_EQ(before, values.Get());
   EXPECT_THROW(changeOp->NamesToValues(nullptr, values), Fundix::NotInitializedException);
   EXPECT_EQ(before, values.Get());
}

TEST_F(EnumTypeTest, EmptyArraysComeFromTheTypeAndFromItsArrayType) {
   Ref<Any> out = new Primitive<int>(1);
   changeOp->CreateArray(out);
   EXPECT_TRUE(Narrow<Array<ChangeOp>>(out.Get())->IsEmpty());
   Ref<Any> viaArrayType;
   Narrow<ArrayType>(changeOp->GetArrayType())->CreateArray(viaArrayType);
   EXPECT_TRUE(Narrow<Array<ChangeOp>>(viaArrayType.Get())->IsEmpty());
   EXPECT_EQ("idlex.query.PropertyCollector.Change.Op[]", viaArrayType->GetType()->GetName());
   EXPECT_EQ("ArrayOfPropertyChangeOp", viaArrayType->GetType()->GetWsdlName());
   EXPECT_EQ(GetTypeMap()->GetType("idlex.query.PropertyCollector.Change.Op[]"),
             viaArrayType->GetType());
}

TEST_F(EnumTypeTest, ARepeatedNameIsFoundAtItsLaterIndex) {
   // The type object is built directly from a local descriptor, so the repeated names stay out of
   // the getter of ChangeOp.
   const EnumTypeDescriptor descriptor = {&TrevaloTesting::gChangeOpTypeInfo, kRepeatedValues};
   EnumTypeImpl<ChangeOp> repeated(&descriptor);
   // The constructor stores "a" at 0, "b" at 1, then "a" again at 2, which overwrites the 0 in the
   // name map. The value list keeps all three entries, so indexes 0 and 2 both give "a".
   EXPECT_EQ(2, repeated.FromName("a"));
   EXPECT_EQ(1, repeated.FromName("b"));
   EXPECT_EQ("a", repeated.ToName(0));
   EXPECT_EQ("a", repeated.ToName(2));
   std::vector<std::string> values;
   repeated.GetValues(values);
   EXPECT_EQ((std::vector<std::string>{"a", "b", "a"}), values);
}

TEST(EnumTypeRaceTest, FirstCallsFromManyThreadsBuildOneType) {
   TrevaloTesting::RegisterTestTypes();
   const int threads = 16;
   // Holds every worker until all 16 have arrived, so that their first calls overlap as closely as
   // possible.
   std::latch start(threads);
   // Sized before the threads start; each worker writes only its own element, so no lock is
   // needed.
   std::vector<Type*> seen(threads);
   std::vector<int32_t> indexes(threads);
   std::vector<std::thread> workers;
   for (int i = 0; i < threads; i++) {
      // The index is captured by value because the loop goes on changing i while the workers run.
      workers.emplace_back([&, i] {
         start.arrive_and_wait();
         seen[i] = GetType<Racing>();
         indexes[i] = Narrow<EnumType>(seen[i])->FromName("second");
      });
   }
   // The results may be read only after every worker has been joined.
   for (std::thread& worker : workers) worker.join();
   for (int i = 0; i < threads; i++) {
      EXPECT_EQ(seen[0], seen[i]);
      EXPECT_EQ(1, indexes[i]);
   }
   EXPECT_EQ(1, gRacingBuilds.load());
   // Boxes and arrays of the enumeration must report the type object the threads saw, and its
   // array type.
   EXPECT_EQ(seen[0], Ref<Any>(new Primitive<Racing>(Racing{0}))->GetType());
   EXPECT_EQ(seen[0]->GetArrayType(), Ref<Any>(new Array<Racing>(2))->GetType());
}

}  // namespace
}  // namespace Morvik
