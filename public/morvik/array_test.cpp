#include "public/morvik/array.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "testing/deathTest.h"
#include "testing/morvik/peerValues.h"
#include "testing/morvik/testVersions.h"

namespace Morvik {
namespace {

using Fundix::Ref;
using Fundix::System::DateTime;
using TrevaloTesting::Literal;

enum class Op : int32_t { ADD, REMOVE, ASSIGN };

}  // namespace

// The arrays of a test enumeration need a type getter; no test asks it, so
// the int type stands in.
template <>
Type* GetType<Op>() {
   return GetType<int>();
}

namespace {

template <class T>
Ref<Array<T>> Make(std::vector<T> values) {
   Ref<Array<T>> array = new Array<T>();
   for (const T& value : values) array->GetVector().push_back(value);
   return array;
}

// A value of the object model that is no array.
class NotAnArray : public Any {
public:
   Type* GetType() const override { return Morvik::GetType<int>(); }
   size_t GetMemSize(const SizeFn& sizeFn) const override { return sizeFn(sizeof(*this)); }
   Any* Clone() const override { return const_cast<NotAnArray*>(this); }
   bool IsEqual(const Any*, bool) const override { return false; }
   void DiffProperties(const Any*, const std::string&, DiffSet&) const override {}
};

class ArrayTest : public testing::Test {
protected:
   void SetUp() override { TrevaloTesting::RegisterCoreTypes(); }
};

TEST_F(ArrayTest, EqualityFollowsTheElementKind) {
   const double nan = std::numeric_limits<double>::quiet_NaN();
   const float nanf = std::numeric_limits<float>::quiet_NaN();
   using namespace std::string_literals;
   Ref<Any> ints = Make<int>({1, 2, 3});
   struct Case {
      const char* what;
      Ref<Any> a;
      Ref<Any> b;
      bool equal;
   } cases[] = {
      {"empty arrays of one instance", new Array<int>(), new Array<int>(), true},
      {"empty arrays of two instances", new Array<int>(), new Array<long>(), false},
      {"int against long", Make<int>({1}), Make<long>({1}), false},
      {"int against the same values", ints, Make<int>({1, 2, 3}), true},
      {"one element differs", ints, Make<int>({1, 2, 4}), false},
      {"lengths differ", ints, Make<int>({1, 2}), false},
      {"itself", ints, ints, true},
      {"a value that is no array", ints, new NotAnArray(), false},
      {"bytes", Make<signed char>({-1, 0}), Make<signed char>({-1, 0}), true},
      {"shorts", Make<short>({-2}), Make<short>({2}), false},
      {"longs", Make<long>({1L << 40}), Make<long>({1L << 40}), true},
      {"NaN", Make<double>({nan}), Make<double>({nan}), false},
      {"float NaN", Make<float>({nanf}), Make<float>({nanf}), false},
      {"zero and minus zero", Make<double>({0.0, 1.5}), Make<double>({-0.0, 1.5}), true},
      {"float zero and minus zero", Make<float>({0.0f}), Make<float>({-0.0f}), true},
      {"booleans", Make<bool>({true, false}), Make<bool>({true, false}), true},
      {"booleans differ", Make<bool>({true, false}), Make<bool>({true, true}), false},
      {"strings", Make<std::string>({"a", "b"}), Make<std::string>({"a", "b"}), true},
      {"strings differ in length", Make<std::string>({"a"}), Make<std::string>({"a "}), false},
      {"string against type name", Make<std::string>({"a"}), Make<TypeName>({"a"}), false},
      {"uris", Make<Uri>({"http://h/"}), Make<Uri>({"http://h/"}), true},
      {"method names", Make<MethodName>({"Get"}), Make<MethodName>({"get"}), false},
      {"property paths with NUL", Make<PropertyPath>({"a\0b"s}), Make<PropertyPath>({"a\0b"s}),
       true},
      {"property paths", Make<PropertyPath>({"a.b"}), Make<PropertyPath>({"a_b"}), false},
      {"empty binaries", Make<Binary>({{}}), Make<Binary>({{}}), true},
      {"binaries differ in length", Make<Binary>({{1, 2}}), Make<Binary>({{1, 2, 0}}), false},
      {"enumeration values", Make<Op>({Op::ASSIGN}), Make<Op>({Op::ASSIGN}), true},
      {"enumeration values differ", Make<Op>({Op::ASSIGN}), Make<Op>({Op::ADD}), false},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(c.equal, c.a->IsEqual(c.b.Get(), false)) << c.what;
      EXPECT_EQ(c.equal, c.a->IsEqual(c.b.Get(), true)) << c.what;
      DiffSet diff;
      c.a->DiffProperties(c.b.Get(), "root.list", diff);
      EXPECT_EQ(c.equal ? 0u : 1u, diff.changed.size()) << c.what;
      if (!c.equal) {
         EXPECT_EQ("root.list", diff.changed.front()) << c.what;
      }
      EXPECT_TRUE(diff.added.empty() && diff.deleted.empty()) << c.what;
   }
   // A NaN makes an array unequal to its own clone.
   Ref<Any> withNan = Make<double>({1.0, nan});
   Ref<Any> clone = withNan->Clone();
   EXPECT_FALSE(withNan->IsEqual(clone.Get(), false));
}

TEST_F(ArrayTest, BooleansTakeOneBytePerElement) {
   static_assert(sizeof(Array<bool>::Stored) == 1);
   Ref<Array<bool>> flags = new Array<bool>(3);
   (*flags)[1] = true;
   EXPECT_FALSE((*flags)[0]);
   EXPECT_TRUE((*flags)[1]);
   flags->GetVector().shrink_to_fit();
   size_t vectorBytes = 0;
   flags->GetMemSize([&](size_t bytes) {
      vectorBytes += bytes;
      return bytes;
   });
   EXPECT_EQ(3u, vectorBytes);
}

TEST_F(ArrayTest, DateTimesNamingOneInstantAreEqualWhateverTheirOffsets) {
   std::vector<DateTime> instant = TrevaloTesting::OneInstantAtSeveralOffsets();
   ASSERT_EQ(4u, instant.size());
   // Two different wall clocks (and days) for one instant.
   ASSERT_NE(instant[2].day, instant[3].day);
   Ref<Any> utc = Make<DateTime>({instant[0], instant[0]});
   Ref<Any> shifted = Make<DateTime>({instant[1], instant[2]});
   EXPECT_TRUE(utc->IsEqual(shifted.Get(), false));
   EXPECT_TRUE(Make<DateTime>({instant[3]})->IsEqual(Make<DateTime>({instant[2]}).Get(), false));

   DateTime later = instant[1];
   later.microsecond += 1;
   DiffSet diff;
   utc->DiffProperties(Make<DateTime>({instant[0], later}).Get(), "times", diff);
   EXPECT_EQ(1u, diff.changed.size());
}

TEST_F(ArrayTest, ACloneIsIndependentOfItsOriginal) {
   Ref<Array<std::string>> names = Make<std::string>({"alpha", std::string(100, 'b')});
   names->GetVector().reserve(10);
   Ref<Array<std::string>> copy = Narrow<Array<std::string>>(names->Clone());
   EXPECT_EQ(1, copy->GetRefCount());
   EXPECT_EQ(2u, copy->GetVector().capacity());
   EXPECT_TRUE(copy->IsEqual(names.Get(), false));
   (*copy)[0] = "changed";
   (*copy)[1][0] = 'x';
   EXPECT_EQ("alpha", (*names)[0]);
   EXPECT_EQ(std::string(100, 'b'), (*names)[1]);
   EXPECT_FALSE(copy->IsEqual(names.Get(), false));
}

TEST_F(ArrayTest, MemorySizeCountsCapacitiesAndClearKeepsThem) {
   std::vector<size_t> blocks;
   SizeFn record = [&](size_t bytes) {
      blocks.push_back(bytes);
      return bytes;
   };
   Ref<Array<std::string>> texts = Make<std::string>({"short", std::string(200, 'x')});
   texts->GetVector().reserve(4);
   size_t longCapacity = (*texts)[1].capacity();
   size_t size = texts->GetMemSize(record);
   // The array object itself is added as it is; the vector and each text's
   // heap buffer go through the size function (a short text owns none).
   EXPECT_EQ((std::vector<size_t>{4 * sizeof(std::string), 0, longCapacity}), blocks);
   EXPECT_EQ(sizeof(Array<std::string>) + 4 * sizeof(std::string) + longCapacity, size);

   texts->Clear();
   EXPECT_EQ(0, texts->GetLength());
   EXPECT_TRUE(texts->IsEmpty());
   blocks.clear();
   EXPECT_EQ(sizeof(Array<std::string>) + 4 * sizeof(std::string), texts->GetMemSize(record));
   EXPECT_EQ((std::vector<size_t>{4 * sizeof(std::string)}), blocks);

   Ref<Array<Binary>> bytes = Make<Binary>({Binary(7, 1), Binary()});
   blocks.clear();
   bytes->GetMemSize(record);
   EXPECT_EQ((std::vector<size_t>{bytes->GetVector().capacity() * sizeof(Binary), 7, 0}), blocks);

   Ref<Array<long>> numbers = new Array<long>(5);
   blocks.clear();
   EXPECT_EQ(sizeof(Array<long>) + 5 * sizeof(long), numbers->GetMemSize(record));
   EXPECT_EQ(1u, blocks.size());
}

TEST_F(ArrayTest, ACountedArrayHoldsDefaultElementsAndItsArrayType) {
   Array<Op> ops(3);
   ASSERT_EQ(3, ops.GetLength());
   for (int i = 0; i < 3; i++) EXPECT_EQ(Op::ADD, ops[i]);
   Array<std::string> texts(3);
   for (int i = 0; i < 3; i++) EXPECT_EQ("", texts[i]);
   Array<double> numbers(2);
   EXPECT_EQ(0.0, numbers[1]);
   EXPECT_EQ(GetType<int>()->GetArrayType(), Array<int>().GetType());
   EXPECT_EQ(GetType<Uri>()->GetArrayType(), Array<Uri>().GetType());
   EXPECT_EQ("idlex.PropertyPath[]", Array<PropertyPath>().GetType()->GetName());
   EXPECT_EQ("ArrayOfBase64Binary", Array<Binary>().GetType()->GetWsdlName());
}

TEST_F(ArrayTest, IndexesOutsideTheArrayEndTheProcess) {
   const std::string check = Literal("\"0 <= index && index < (int)_vec.size()\"");
   Ref<Array<int>> ints = new Array<int>(2);
   const Array<int>& constInts = *ints;
   Ref<Array<bool>> flags = new Array<bool>(2);
   EXPECT_DEATH((*ints)[-1] = 1, check);
   EXPECT_DEATH((*ints)[2] = 1, check);
   EXPECT_DEATH((void)constInts[2], check);
   EXPECT_DEATH((*flags)[-1] = true, check);
   EXPECT_DEATH((*flags)[2] = true, check);
   EXPECT_DEATH(ints->IsEqual(nullptr, false), Literal("\"obj\""));
   DiffSet diff;
   EXPECT_DEATH(flags->DiffProperties(nullptr, "p", diff), Literal("\"obj\""));
}

}  // namespace
}  // namespace Morvik
