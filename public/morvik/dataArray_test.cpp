/*
 * Drives the arrays of object-model values through their public interface, for elements that are
 * data objects, references and values of any kind. The fixture registers the test types before
 * each test and supplies small builders, so a test body only fills arrays and checks what comes
 * back. Ownership is checked through reference counts, copying through pointer identity, and
 * misuse through the text a dying process prints. Several tests repeat their checks through the
 * common base class, so that the separate array classes are held to the same behaviour.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "idlex/core/types.h"
#include "idlex/test/shapes/types.h"
#include "public/morvik/array.h"
#include "testing/deathTest.h"
#include "testing/morvik/testTypes.h"

namespace Morvik {
namespace {

using Fundix::Ref;
using TrevaloTesting::Literal;
using TrevaloTesting::Shapes::Base;
using TrevaloTesting::Shapes::Derived;
using TrevaloTesting::Shapes::Item;
using TrevaloTesting::Shapes::Numbered;

// Expected death output, matched literally, so rewording the condition in the array code breaks
// these tests. Access needs an existing slot; insertion also accepts the length itself, hence the
// second text.
const char kIndexBelowLength[] = "\"0 <= index && index < (int)_vec.size()\"";
const char kIndexUpToLength[] = "\"0 <= index && index <= (int)_vec.size()\"";
// GCC and Clang expand NULL to __null, so this text depends on the compiler. A null element does
// not trigger the check: the tests store nulls freely.
const char kWrongElement[] = "\"__null != p\"";

class DataArrayTest : public testing::Test {
protected:
   // Runs before each test, so the registration is repeated within one process and has to tolerate
   // that.
   void SetUp() override { TrevaloTesting::RegisterTestTypes(); }

   static Ref<Item> NewItem(const std::string& key) {
      Ref<Item> item = new Item();
      item->SetKey(key);
      return item;
   }

   static Ref<MoRef> NewMoRef(const std::string& id) {
      return new MoRef(TrevaloTesting::TestCheckerType(), id);
   }

   // The keys of an array of items, "(null)" for a null element.
   static std::vector<std::string> Keys(const DataArray<Item>* array) {
      std::vector<std::string> keys;
      for (int32_t i = 0; i < array->GetLength(); i++) {
         keys.push_back(array->GetAt(i) == nullptr ? "(null)" : array->GetAt(i)->GetKey());
      }
      return keys;
   }
};

TEST_F(DataArrayTest, ElementsAreWrittenReadAndMovedByIndex) {
   Ref<DataArray<Item>> array = new DataArray<Item>();
   EXPECT_TRUE(array->IsEmpty());
   Ref<Item> a = NewItem("a");
   array->Append(a.Get());
   array->Append(nullptr);
   // The temporary Ref dies at the end of the statement; from then on the array's own reference
   // alone keeps the item alive.
   array->Append(NewItem("c").Get());
   EXPECT_EQ(3, array->GetLength());
   EXPECT_EQ(nullptr, array->GetAt(1));
   EXPECT_EQ(a.Get(), array->GetAt(0));
   // One reference is held by the local variable and one by slot 0.
   EXPECT_EQ(2, a->GetRefCount());

   array->SetAt(1, NewItem("b").Get());
   array->SetAt(0, nullptr);
   // Overwriting slot 0 with null released the array's reference, so the count falls from 2 to 1.
   EXPECT_EQ(1, a->GetRefCount());
   EXPECT_EQ((std::vector<std::string>{"(null)", "b", "c"}), Keys(array.Get()));
   // Storing the element a slot already holds keeps it.
   array->SetAt(2, array->GetAt(2));
   // The slot holds the only reference to this item. A SetAt that released the old element before
   // retaining the new one would destroy it here.
   EXPECT_EQ("c", array->GetAt(2)->GetKey());

   array->InsertAt(3, NewItem("d").Get());  // at the length: appends
   array->InsertAt(0, a.Get());
   EXPECT_EQ((std::vector<std::string>{"a", "(null)", "b", "c", "d"}), Keys(array.Get()));
   array->RemoveAt(0);
   // The insertion at 0 raised the count to 2 again; the removal gives that reference back and
   // shifts the rest down.
   EXPECT_EQ(1, a->GetRefCount());
   EXPECT_EQ((std::vector<std::string>{"(null)", "b", "c", "d"}), Keys(array.Get()));

   // Derived classes are elements of their base's array.
   Ref<DataArray<Base>> bases = new DataArray<Base>();
   bases->Append(new Derived());
   // The element reports its own class, not the element type of the array that holds it.
   EXPECT_EQ(GetType<Derived>(), bases->GetAt(0)->GetType());

   array->Clear();
   EXPECT_TRUE(array->IsEmpty());
}

TEST_F(DataArrayTest, EachArrayKnowsItsTypes) {
   Ref<DataArray<Item>> items = new DataArray<Item>();
   EXPECT_EQ(GetType<Item>(), items->GetElementType());
   EXPECT_EQ(GetType<Item>()->GetArrayType(), items->GetType());
   EXPECT_EQ(GetType<Item>(), items->GetElementDataType());
   Ref<DataArray<DataObject>> objects = new DataArray<DataObject>();
   EXPECT_EQ(GetType<DataObject>(), objects->GetElementDataType());
   EXPECT_EQ("idlex.DataObject[]", objects->GetType()->GetName());

   // The array types make the arrays of every kind of element.
   struct Case {
      Type* element;
      // A dynamic_cast answers null on a mismatch where Narrow would throw, so a failure can still
      // be reported with the element type's name.
      bool (*isRightClass)(Any*);
   };
   const Case cases[] = {
      {GetType<Any>(), [](Any* a) { return dynamic_cast<DataArray<Any>*>(a) != nullptr; }},
      {GetType<MoRef>(), [](Any* a) { return dynamic_cast<DataArray<MoRef>*>(a) != nullptr; }},
      {GetType<DataObject>(),
       [](Any* a) { return dynamic_cast<DataArray<DataObject>*>(a) != nullptr; }},
      {GetType<MethodFault>(),
       [](Any* a) { return dynamic_cast<DataArray<MethodFault>*>(a) != nullptr; }},
      {GetType<Item>(), [](Any* a) { return dynamic_cast<DataArray<Item>*>(a) != nullptr; }},
   };
   for (const Case& c : cases) {
      Ref<Any> made;
      Narrow<ArrayType>(c.element->GetArrayType())->CreateArray(made);
      // Has to be an ASSERT, since the checks below dereference the array.
      ASSERT_FALSE(made.IsNull()) << c.element->GetName();
      EXPECT_TRUE(c.isRightClass(made.Get())) << c.element->GetName();
      EXPECT_EQ(c.element->GetArrayType(), made->GetType());
      EXPECT_EQ(c.element, Narrow<DataArrayBase>(made.Get())->GetElementType());
   }
}

TEST_F(DataArrayTest, ClonesCopyDataObjectsAndShareReferences) {
   Ref<DataArray<Item>> items = new DataArray<Item>();
   items->Append(NewItem("a").Get());
   items->Append(nullptr);
   // The inner Ref owns the clone while Narrow hands out a bare pointer; itemCopy takes its own
   // reference before that temporary ends.
   Ref<DataArray<Item>> itemCopy = Narrow<DataArray<Item>>(Ref<Any>(items->Clone()).Get());
   ASSERT_EQ(2, itemCopy->GetLength());
   EXPECT_NE(items->GetAt(0), itemCopy->GetAt(0));
   EXPECT_EQ(nullptr, itemCopy->GetAt(1));
   itemCopy->GetAt(0)->SetKey("changed");
   EXPECT_EQ("a", items->GetAt(0)->GetKey());
   EXPECT_FALSE(items->IsEqual(itemCopy.Get(), false));

   Ref<MoRef> host = NewMoRef("host-7");
   Ref<DataArray<MoRef>> refs = new DataArray<MoRef>();
   refs->Append(host.Get());
   refs->Append(nullptr);
   Ref<Any> refCopy = refs->Clone();
   EXPECT_EQ(host.Get(), Narrow<DataArray<MoRef>>(refCopy.Get())->GetAt(0));
   // Three holders: the local variable, slot 0 of the original and slot 0 of the copy, which
   // shares the reference object.
   EXPECT_EQ(3, host->GetRefCount());

   Ref<Any> boxed = new Primitive<int>(5);
   Ref<DataArray<Any>> anys = new DataArray<Any>();
   anys->Append(boxed.Get());
   anys->Append(NewItem("x").Get());
   anys->Append(nullptr);
   Ref<Any> anyCopy = anys->Clone();
   // Borrowed from anyCopy, which must outlive it.
   DataArray<Any>* copied = Narrow<DataArray<Any>>(anyCopy.Get());
   // Each element decides by its own Clone: the boxed value returns itself, while the item in the
   // next slot is really copied.
   EXPECT_EQ(boxed.Get(), copied->GetAt(0));
   EXPECT_NE(anys->GetAt(1), copied->GetAt(1));
   EXPECT_TRUE(anys->GetAt(1)->IsEqual(copied->GetAt(1), false));
   EXPECT_EQ(nullptr, copied->GetAt(2));
   EXPECT_TRUE(anys->IsEqual(copied, false));
}

TEST_F(DataArrayTest, MemorySizeCountsTheObjectTheCapacityAndTheElements) {
   // Returns its argument unchanged, so the expected sizes are plain byte sums.
   auto bytes = [](size_t n) { return n; };
   Ref<DataArray<Item>> items = new DataArray<Item>();
   items->Reserve(4);
   items->Append(nullptr);
   Ref<Item> item = NewItem("a");
   items->Append(item.Get());
   items->Append(nullptr);
   // Four reserved slots count although only three are filled. The null elements add nothing
   // beyond their slots, and the one item adds its own size.
   EXPECT_EQ(sizeof(DataArray<Item>) + 4 * sizeof(Ref<DataObject>) + item->GetMemSize(bytes),
             items->GetMemSize(bytes));
   Ref<DataArray<MoRef>> refs = new DataArray<MoRef>();
   refs->Append(nullptr);
   EXPECT_EQ(sizeof(DataArray<MoRef>) + refs->GetLength() * sizeof(Ref<MoRef>),
             refs->GetMemSize(bytes));
}

TEST_F(DataArrayTest, EqualityComparesElementsInOrderWhateverTheElementType) {
   Ref<DataArray<Item>> empty = new DataArray<Item>();
   Ref<DataArray<Numbered>> otherEmpty = new DataArray<Numbered>();
   Ref<Any> notAnArray = NewItem("a");
   // An empty array equals null, a value that is no array, and an empty array of another element
   // type; once it has elements, the first two differ.
   EXPECT_TRUE(empty->IsEqual(nullptr, false));
   EXPECT_TRUE(empty->IsEqual(notAnArray.Get(), false));
   EXPECT_TRUE(empty->IsEqual(otherEmpty.Get(), false));

   Ref<DataArray<Item>> ab = new DataArray<Item>();
   ab->Append(NewItem("a").Get());
   ab->Append(NewItem("b").Get());
   Ref<DataArray<Item>> ba = new DataArray<Item>();
   ba->Append(NewItem("b").Get());
   ba->Append(NewItem("a").Get());
   EXPECT_FALSE(ab->IsEqual(nullptr, false));
   EXPECT_FALSE(ab->IsEqual(notAnArray.Get(), false));
   EXPECT_FALSE(ab->IsEqual(ba.Get(), false));
   Ref<Any> abCopy = ab->Clone();
   // The clone holds different item objects, so this passes only if elements are compared by
   // value.
   EXPECT_TRUE(ab->IsEqual(abCopy.Get(), false));
}

TEST_F(DataArrayTest, ReservingANegativeCountIsALengthError) {
   Ref<DataArray<Item>> items = new DataArray<Item>();
   items->Append(NewItem("a").Get());
   Ref<DataArray<Any>> anys = new DataArray<Any>();
   Ref<DataArray<MoRef>> refs = new DataArray<MoRef>();
   for (DataArrayBase* array : {static_cast<DataArrayBase*>(items.Get()),
                                static_cast<DataArrayBase*>(anys.Get()),
                                static_cast<DataArrayBase*>(refs.Get())}) {
      // std::vector::reserve throws this exception for a request above max_size(); -1 converted to
      // size_t is the largest value of that type.
      EXPECT_THROW(array->Reserve(-1), std::length_error);
   }
   // The failed call must leave length and elements as they were.
   EXPECT_EQ(1, items->GetLength());
   EXPECT_EQ("a", items->GetAt(0)->GetKey());
}

TEST_F(DataArrayTest, ABadIndexOrAWrongElementEndsTheProcess) {
   Ref<DataArray<Item>> items = new DataArray<Item>();
   items->Append(NewItem("a").Get());
   Ref<DataArray<Any>> anys = new DataArray<Any>();
   anys->Append(nullptr);
   Ref<DataArray<MoRef>> refs = new DataArray<MoRef>();
   refs->Append(nullptr);
   // EXPECT_DEATH runs its statement in a child process, so the arrays here survive unchanged.
   // Each has length 1, which makes 1 the first bad index for access and 2 the first for
   // insertion.
   EXPECT_DEATH(items->GetAt(-1), Literal(kIndexBelowLength));
   EXPECT_DEATH(items->GetAt(1), Literal(kIndexBelowLength));
   EXPECT_DEATH(items->SetAt(1, nullptr), Literal(kIndexBelowLength));
   EXPECT_DEATH(items->RemoveAt(1), Literal(kIndexBelowLength));
   EXPECT_DEATH(items->InsertAt(2, nullptr), Literal(kIndexUpToLength));
   EXPECT_DEATH(items->InsertAt(-1, nullptr), Literal(kIndexUpToLength));
   // The value's type is tested before the index.
   Ref<Numbered> numbered = new Numbered();
   EXPECT_DEATH(items->Append(numbered.Get()), Literal(kWrongElement));
   // Index 9 is out of range too, so the message shows which check came first.
   EXPECT_DEATH(items->InsertAt(9, numbered.Get()), Literal(kWrongElement));
   EXPECT_DEATH(refs->SetAt(9, numbered.Get()), Literal(kWrongElement));
   // The arrays of values of any kind and of references check their indexes
   // as the others do.
   for (DataArrayBase* array :
        {static_cast<DataArrayBase*>(anys.Get()), static_cast<DataArrayBase*>(refs.Get())}) {
      EXPECT_DEATH(array->GetAt(1), Literal(kIndexBelowLength));
      // Null passes the type check, leaving the index as the only possible cause of death.
      EXPECT_DEATH(array->SetAt(-1, nullptr), Literal(kIndexBelowLength));
      EXPECT_DEATH(array->RemoveAt(1), Literal(kIndexBelowLength));
      EXPECT_DEATH(array->RemoveAt(-1), Literal(kIndexBelowLength));
      EXPECT_DEATH(array->InsertAt(2, nullptr), Literal(kIndexUpToLength));
      EXPECT_DEATH(array->InsertAt(-1, nullptr), Literal(kIndexUpToLength));
   }
}

}  // namespace
}  // namespace Morvik
