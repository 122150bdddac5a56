#include "public/morvik/Primitive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fundix/main/exception.h"
#include "morvik/managedType.h"
#include "testing/deathTest.h"
#include "testing/morvik/peerValues.h"
#include "testing/morvik/testTypes.h"

namespace Morvik {
namespace {

using Fundix::Ref;
using Fundix::System::DateTime;
using TrevaloTesting::Literal;

class PrimitiveTest : public testing::Test {
protected:
   void SetUp() override { TrevaloTesting::RegisterTestTypes(); }
};

template <class T>
Ref<Any> Box(const T& value) {
   return new Primitive<T>(value);
}

struct Comparison {
   const char* what;
   Ref<Any> a;
   Ref<Any> b;
   bool equal;
};

TEST_F(PrimitiveTest, BoxedValuesCompareByTheRuleOfTheirKind) {
   const double nan = std::numeric_limits<double>::quiet_NaN();
   std::vector<DateTime> instant = TrevaloTesting::OneInstantAtSeveralOffsets();
   ASSERT_EQ(4u, instant.size());
   ASSERT_NE(instant[2].day, instant[3].day);
   DateTime later = instant[1];
   later.microsecond += 1;
   const Comparison table[] = {
      {"double NaN", Box(nan), Box(nan), false},
      {"float NaN", Box(std::nanf("")), Box(std::nanf("")), false},
      {"double signed zeros", Box(0.0), Box(-0.0), true},
      {"float signed zeros", Box(0.0f), Box(-0.0f), true},
      {"ints", Box(5), Box(5), true},
      {"longs", Box(5L), Box(6L), false},
      {"bools", Box(true), Box(false), false},
      {"bytes", Box<signed char>(-1), Box<signed char>(-1), true},
      {"texts", Box(std::string("a\0b", 3)), Box(std::string("a\0c", 3)), false},
      {"empty binaries", Box(Binary()), Box(Binary()), true},
      {"binaries differing in length", Box(Binary{1, 2}), Box(Binary{1, 2, 0}), false},
      {"paths", Box(PropertyPath("config.name")), Box(PropertyPath("config.name")), true},
      {"paths in order", Box(PropertyPath("a.b")), Box(PropertyPath("a.c")), false},
      {"uris", Box(Uri("https://h/sdk")), Box(Uri("https://h/sdk")), true},
      {"one instant at +05:30 and -08:00", Box(instant[1]), Box(instant[2]), true},
      {"one instant at 0 and +14:00", Box(instant[0]), Box(instant[3]), true},
      {"a microsecond apart", Box(instant[0]), Box(later), false},
   };
   for (const Comparison& c : table) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(c.equal, c.a->IsEqual(c.b.Get(), false));
      EXPECT_EQ(c.equal, c.b->IsEqual(c.a.Get(), true));
      DiffSet diff;
      c.a->DiffProperties(c.b.Get(), "root.value", diff);
      EXPECT_EQ(c.equal ? std::deque<std::string>{} : std::deque<std::string>{"root.value"},
                diff.changed);
      EXPECT_TRUE(diff.added.empty() && diff.deleted.empty());
   }
}

TEST_F(PrimitiveTest, AValueOfAnotherKindIsAMismatchNotADifference) {
   Ref<Any> five = Box(5);
   Ref<Any> longFive = Box(5L);
   std::string message;
   try {
      five->IsEqual(longFive.Get(), false);
   } catch (const Fundix::TypeMismatchException& e) {
      message = e.what();
   }
   const std::string prefix = "Type Mismatch: expected: ";
   size_t found = message.find(", found: ");
   ASSERT_EQ(0u, message.find(prefix)) << message;
   ASSERT_NE(std::string::npos, found) << message;
   EXPECT_EQ("Morvik::Primitive<int> const*",
             TrevaloTesting::Demangle(message.substr(prefix.size(), found - prefix.size())));
   EXPECT_EQ("Morvik::Any const*", TrevaloTesting::Demangle(message.substr(found + 9)));

   DiffSet diff;
   EXPECT_THROW(five->DiffProperties(Box(std::string("5")).Get(), "p", diff),
                Fundix::TypeMismatchException);
   EXPECT_TRUE(diff.changed.empty());
   // The text kinds are classes of their own.
   EXPECT_THROW(Box(TypeName("x"))->IsEqual(Box(MethodName("x")).Get(), false),
                Fundix::TypeMismatchException);
   EXPECT_DEATH(five->IsEqual(nullptr, false), Literal("\"obj\""));
   EXPECT_DEATH(five->DiffProperties(nullptr, "p", diff), Literal("\"obj\""));
}

TEST_F(PrimitiveTest, BoxedValuesAreTypedByTheirKind) {
   EXPECT_EQ(GetType<bool>(), Box(true)->GetType());
   EXPECT_EQ(GetType<std::string>(), Box(std::string())->GetType());
   EXPECT_EQ(GetType<PropertyPath>(), Box(PropertyPath())->GetType());
   EXPECT_EQ("idlex.URI", Box(Uri())->GetType()->GetName());
   EXPECT_EQ(KIND_BINARY, Box(Binary())->GetType()->GetKind());
   EXPECT_EQ(GetType<DateTime>(), Box(DateTime())->GetType());
   Ref<Primitive<std::string>> text = new Primitive<std::string>("40");
   EXPECT_EQ("40", text->GetValue());
}

TEST_F(PrimitiveTest, ClonesAreTheValuesThemselves) {
   Ref<Any> text = Box(std::string(100, 'x'));
   Ref<Any> ref = new MoRef(TrevaloTesting::TestCheckerType(), "vm-1");
   for (const Ref<Any>& value : {text, ref}) {
      int32_t count = value->GetRefCount();
      EXPECT_EQ(value.Get(), value->Clone());
      EXPECT_EQ(count, value->GetRefCount());
   }
}

// The terms a memory-size walk hands to sizeFn, in order.
std::vector<size_t> Terms(const Any* value) {
   std::vector<size_t> terms;
   size_t total = value->GetMemSize([&](size_t bytes) {
      terms.push_back(bytes);
      return bytes * 10;
   });
   size_t sum = 0;
   for (size_t term : terms) sum += term * 10;
   EXPECT_EQ(sum, total);
   return terms;
}

TEST_F(PrimitiveTest, MemorySizeCountsTheObjectAndWhatItHoldsOutside) {
   Ref<Primitive<std::string>> empty = new Primitive<std::string>("");
   EXPECT_EQ((std::vector<size_t>{sizeof(Primitive<std::string>), 0}), Terms(empty.Get()));
   Ref<Primitive<std::string>> text = new Primitive<std::string>(std::string(300, 't'));
   EXPECT_EQ((std::vector<size_t>{sizeof(Primitive<std::string>), text->GetValue().capacity()}),
             Terms(text.Get()));
   Ref<Primitive<PropertyPath>> path = new Primitive<PropertyPath>(std::string(40, 'p'));
   EXPECT_EQ(path->GetValue().capacity(), Terms(path.Get())[1]);
   Ref<Primitive<Binary>> blob = new Primitive<Binary>(Binary(100, 7));
   EXPECT_EQ((std::vector<size_t>{sizeof(Primitive<Binary>), blob->GetValue().capacity()}),
             Terms(blob.Get()));
   // sizeFn is applied to 0 even where nothing lies outside.
   EXPECT_EQ((std::vector<size_t>{sizeof(Primitive<double>), 0}), Terms(Box(1.5).Get()));
   EXPECT_EQ((std::vector<size_t>{sizeof(Primitive<DateTime>), 0}), Terms(Box(DateTime()).Get()));

   ManagedObjectType* checker = TrevaloTesting::TestCheckerType();
   Ref<MoRef> plain = new MoRef(checker, "vm-12");
   EXPECT_EQ((std::vector<size_t>{sizeof(MoRef), 0}), Terms(plain.Get()));
   Ref<MoRef> guid = new MoRef(checker, std::string(50, 'i'), std::string(60, 'g'));
   std::vector<size_t> terms = Terms(guid.Get());
   ASSERT_EQ(3u, terms.size());
   EXPECT_EQ(guid->GetMoId().capacity(), terms[1]);
   EXPECT_EQ(guid->GetServerGuid().capacity(), terms[2]);
   EXPECT_EQ(3u, Terms(Ref<MoRef>(new MoRef(checker, "vm", "")).Get()).size());
}

TEST_F(PrimitiveTest, ReferencesAreEqualByIdentifierAlone) {
   ManagedObjectType* checker = TrevaloTesting::TestCheckerType();
   auto* root = Narrow<ManagedObjectType>(GetType<ManagedObject>());
   Ref<MoRef> vm = new MoRef(checker, "vm-1");
   const Comparison table[] = {
      {"same object", vm, vm, true},
      {"other type", vm, new MoRef(root, "vm-1"), true},
      {"with a server identity", vm, new MoRef(checker, "vm-1", "guid-a"), true},
      {"other server identities", new MoRef(checker, "vm-1", "guid-a"),
       new MoRef(checker, "vm-1", "guid-b"), true},
      {"other identifier", vm, new MoRef(checker, "vm-2"), false},
      {"identifiers differing in case", vm, new MoRef(checker, "VM-1"), false},
      {"a boxed text of the identifier", vm, Box(std::string("vm-1")), false},
      {"null", vm, nullptr, false},
   };
   for (const Comparison& c : table) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(c.equal, c.a->IsEqual(c.b.Get(), false));
      DiffSet diff;
      c.a->DiffProperties(c.b.Get(), "vm", diff);
      EXPECT_EQ(c.equal ? 0u : 1u, diff.changed.size());
   }
}

TEST_F(PrimitiveTest, ReferencesReadBackAndNameTheirTypeAndIdentifier) {
   ManagedObjectType* checker = TrevaloTesting::TestCheckerType();
   struct Case {
      Ref<MoRef> ref;
      const char* text;
      bool hasGuid;
      const char* guid;
   } cases[] = {
      {new MoRef(checker, "vm-12"), "test.Checker:vm-12", false, ""},
      {new MoRef(checker, ""), "test.Checker:", false, ""},
      {new MoRef(checker, "a:b", ""), "test.Checker:a:b", true, ""},
      {new MoRef(Narrow<ManagedObjectType>(GetType<ManagedObject>()), "x", "guid"),
       "idlex.ManagedObject:x", true, "guid"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      EXPECT_EQ(c.text, c.ref->ToString());
      EXPECT_EQ(c.hasGuid, c.ref->HasServerGuid());
      EXPECT_EQ(c.guid, c.ref->GetServerGuid());
      // The reference type, not the managed type.
      EXPECT_EQ(GetType<MoRef>(), c.ref->GetType());
      EXPECT_EQ("ManagedObjectReference", c.ref->GetType()->GetWsdlName());
   }
   EXPECT_EQ(checker, cases[0].ref->GetMoType());
}

}  // namespace
}  // namespace Morvik
