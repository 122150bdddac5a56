// The dynamic data types of the core package: the base of every data type,
// its name/value pairs, dynamic arrays, key/value pairs and localizable
// messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fundix/main/exception.h"
#include "idlex/core/types.h"
#include "morvik/version.h"
#include "testing/morvik/testTypes.h"
#include "testing/morvik/thrown.h"

namespace Morvik {
namespace {

using Fundix::Ref;
using TrevaloTesting::ThrownMessage;

// Handed to GetMemSize as its size function. It returns each size unchanged, so two readings can
// be compared as plain byte counts.
size_t Bytes(size_t n) { return n; }

class DynamicDataTest : public testing::Test {
protected:
   // GoogleTest runs this before each test of the fixture, so the registration is repeated within
   // one process and has to tolerate that.
   void SetUp() override { TrevaloTesting::RegisterTestTypes(); }

   // The value is a bare pointer and may be null. A caller can pass a newly made object directly;
   // the pair then holds it.
   static Ref<KeyAnyValue> Argument(const std::string& key, Any* value) {
      return new KeyAnyValue(key, value);
   }

   // A message with the arguments, built as callers outside the object model
   // build one.
   static Ref<LocalizableMessage> Message(const std::string& key,
                                          std::vector<Ref<KeyAnyValue>> arguments) {
      Ref<LocalizableMessage> message = new LocalizableMessage();
      message->SetKey(key);
      // The temporary Ref keeps the new array alive until SetArg returns. The loop below appends
      // through GetArg, so it fills whatever array the message itself holds.
      message->SetArg(Ref<DataArray<KeyAnyValue>>(new DataArray<KeyAnyValue>()).Get());
      for (const Ref<KeyAnyValue>& argument : arguments) {
         message->GetArg()->Append(argument.Get());
      }
      return message;
   }
};

// The second argument of IsEqual is ignoreUnset, and the comparison is not symmetric: with it on,
// a value set on the left may be missing on the right, but not the reverse.
TEST_F(DynamicDataTest, AnUnsetDynamicTypeIsForgivenOnlyOnTheOtherSide) {
   Ref<DynamicData> d = new DynamicData();
   Ref<DynamicData> other = new DynamicData();
   Ref<DynamicData> emptied = new DynamicData();
   // Only reads the property and drops the result. The checks below show that the read leaves the
   // object equal to an untouched one, in both directions.
   emptied->GetDynamicProperty();
   Ref<DynamicData> e = new DynamicData();
   e->SetDynamicType("jex.Extra");
   EXPECT_TRUE(d->IsEqual(other.Get(), false));
   EXPECT_TRUE(d->IsEqual(emptied.Get(), false));
   EXPECT_TRUE(emptied->IsEqual(d.Get(), false));
   EXPECT_FALSE(d->IsEqual(e.Get(), true));
   EXPECT_FALSE(d->IsEqual(e.Get(), false));
   EXPECT_TRUE(e->IsEqual(d.Get(), true));
   EXPECT_FALSE(e->IsEqual(d.Get(), false));
}

TEST_F(DynamicDataTest, MessageArgumentsAreMadeOnFirstRead) {
   // Descriptor indexes count the properties the class adds itself: 0 is key, 1 is arg, 2 is
   // message. In the full property list arg stands at position 3, behind the two inherited from
   // DynamicData.
   const DataTypeDescriptor& d = gIdlexLocalizableMessageDescriptor;
   Ref<LocalizableMessage> fresh = new LocalizableMessage();
   // The size before an argument array exists; an unchanged size after SetArg(nullptr) shows that
   // nothing was allocated.
   size_t bare = fresh->GetMemSize(Bytes);
   // Null on a message without arguments makes no array.
   fresh->SetArg(nullptr);
   EXPECT_EQ(bare, fresh->GetMemSize(Bytes));
   DataArray<KeyAnyValue>* args = fresh->GetArg();
   EXPECT_EQ(0, args->GetLength());
   EXPECT_EQ(GetType<KeyAnyValue>()->GetArrayType(), args->GetType());
   EXPECT_EQ(args, fresh->GetArg());
   // The array exists by now, but an empty array counts as unset. The first Append turns the
   // answer to true.
   EXPECT_FALSE(d.isSet(fresh.Get(), 1));
   args->Append(Argument("host", new Primitive<std::string>("node7")).Get());
   EXPECT_TRUE(d.isSet(fresh.Get(), 1));

   Ref<LocalizableMessage> three =
      Message("k", {Argument("a", nullptr), Argument("b", nullptr), Argument("c", nullptr)});
   // Null on a message that has arguments empties its array in place: the three elements go, and a
   // pointer taken earlier stays valid.
   DataArray<KeyAnyValue>* kept = three->GetArg();
   three->SetArg(nullptr);
   EXPECT_EQ(kept, three->GetArg());
   EXPECT_EQ(0, kept->GetLength());
   EXPECT_FALSE(d.isSet(three.Get(), 1));

   // The getter throws for the unset message before it writes, so the caller's variable keeps its
   // old content.
   std::string text = "unchanged";
   EXPECT_EQ("Not initialized",
             ThrownMessage<Fundix::NotInitializedException>([&] { d.get(fresh.Get(), 2, &text); }));
   EXPECT_EQ("unchanged", text);
}

TEST_F(DynamicDataTest, ClonesShareBoxedValuesAndCopyDataObjects) {
   Ref<Any> boxed = new Primitive<std::string>("v");
   Ref<KeyAnyValue> plain = Argument("k", boxed.Get());
   // Clone returns an untyped object. The inner Ref owns it during Narrow, and the outer one takes
   // its own reference before that temporary goes away.
   Ref<KeyAnyValue> plainCopy = Narrow<KeyAnyValue>(Ref<Any>(plain->Clone()).Get());
   EXPECT_EQ(boxed.Get(), plainCopy->GetValue());

   // When the value is a data object, cloning goes all the way down: the message, its argument
   // array and each pair in it are new objects, unlike the boxed string above.
   Ref<LocalizableMessage> inner = Message("inner", {Argument("host", boxed.Get())});
   Ref<KeyAnyValue> nested = Argument("m", inner.Get());
   Ref<KeyAnyValue> nestedCopy = Narrow<KeyAnyValue>(Ref<Any>(nested->Clone()).Get());
   auto* copiedMessage = Narrow<LocalizableMessage>(nestedCopy->GetValue());
   EXPECT_NE(inner.Get(), copiedMessage);
   EXPECT_NE(inner->GetArg(), copiedMessage->GetArg());
   EXPECT_NE(inner->GetArg()->GetAt(0), copiedMessage->GetArg()->GetAt(0));
   EXPECT_TRUE(nested->IsEqual(nestedCopy.Get(), false));

   // The dynamic data part is copied deeply too.
   Ref<KeyAnyValue> source = Argument("k", nullptr);
   source->SetDynamicType("jex.Extra");
   Ref<DataArray<DynamicProperty>> properties = new DataArray<DynamicProperty>();
   properties->Append(Ref<DynamicProperty>(new DynamicProperty("a", nullptr)).Get());
   properties->Append(Ref<DynamicProperty>(new DynamicProperty("b", nullptr)).Get());
   source->SetDynamicProperty(properties.Get());
   // Uses the copy constructor where the cases above use Clone.
   Ref<KeyAnyValue> copy = new KeyAnyValue(*source);
   // Peek is compared by address: equal type names must still be stored separately, or changing
   // the copy below would show in the source.
   EXPECT_NE(source->GetDynamicType().Peek(), copy->GetDynamicType().Peek());
   EXPECT_NE(source->GetDynamicProperty(), copy->GetDynamicProperty());
   EXPECT_NE(source->GetDynamicProperty()->GetAt(0), copy->GetDynamicProperty()->GetAt(0));
   copy->SetDynamicType("jex.Other");
   copy->GetDynamicProperty()->GetAt(1)->SetName("changed");
   EXPECT_EQ("jex.Extra", source->GetDynamicType().GetValue());
   EXPECT_EQ("b", source->GetDynamicProperty()->GetAt(1)->GetName());
}

TEST_F(DynamicDataTest, PropertyListsBeginWithTheDynamicDataProperties) {
   DataObjectType* type = Narrow<DataObjectType>(GetType<KeyAnyValue>());
   DataPropertyList properties;
   type->GetProperties(properties);
   std::vector<std::string> names;
   for (const auto& property : properties) names.push_back(property->GetName());
   EXPECT_EQ((std::vector<std::string>{"dynamicType", "dynamicProperty", "key", "value"}), names);
   // Lookup by name gives the same property object as the list, where key comes third, after the
   // two inherited entries.
   EXPECT_EQ(properties[2].Get(), type->GetProperty("key"));

   struct Expected {
      Type* type;
      std::vector<std::string> names;
   };
   // DynamicProperty and DynamicArray do not derive from DynamicData, so their lists lack the
   // inherited pair; the dynamicType of DynamicArray is its own.
   const Expected lists[] = {
      {GetType<LocalizableMessage>(), {"dynamicType", "dynamicProperty", "key", "arg", "message"}},
      {GetType<DynamicProperty>(), {"name", "val"}},
      {GetType<DynamicArray>(), {"dynamicType", "val"}},
      {GetType<DynamicData>(), {"dynamicType", "dynamicProperty"}},
   };
   for (const Expected& expected : lists) {
      DataPropertyList list;
      Narrow<DataObjectType>(expected.type)->GetProperties(list);
      std::vector<std::string> listed;
      for (const auto& property : list) listed.push_back(property->GetName());
      EXPECT_EQ(expected.names, listed) << expected.type->GetName();
   }
   EXPECT_EQ(nullptr, Narrow<DataObjectType>(GetType<DynamicProperty>())->GetBaseType());
   EXPECT_EQ("idlex.KeyAnyValue", GetType<KeyAnyValue>()->GetName());
   EXPECT_EQ("KeyAnyValue", GetType<KeyAnyValue>()->GetWsdlName());
   EXPECT_EQ("idlex.version.version1", GetType<KeyAnyValue>()->GetVersion()->GetName());
}

TEST_F(DynamicDataTest, AChangedArgumentIsReportedBelowItsKey) {
   Ref<LocalizableMessage> before =
      Message("k", {Argument("host", new Primitive<std::string>("node7")),
                    Argument("port", new Primitive<int>(902))});
   // The arguments are swapped on purpose. They are matched by key, not by position, so port, at
   // index 1 before and 0 after, is no difference and only the value of host is reported.
   Ref<LocalizableMessage> after =
      Message("k", {Argument("port", new Primitive<int>(902)),
                    Argument("host", new Primitive<std::string>("node8"))});
   DiffSet diff;
   before->DiffProperties(after.Get(), "p", diff);
   EXPECT_EQ(std::deque<std::string>{"p.arg[\"host\"].value"}, diff.changed);
   EXPECT_TRUE(diff.added.empty() && diff.deleted.empty());

   // Here host is missing, the key differs and a message text is set. The text was unset before,
   // yet it is listed as changed, not as added.
   Ref<LocalizableMessage> fewer = Message("k2", {Argument("port", new Primitive<int>(902))});
   fewer->SetMessage("text");
   DiffSet shrink;
   before->DiffProperties(fewer.Get(), "p", shrink);
   EXPECT_EQ((std::deque<std::string>{"p.key", "p.message"}), shrink.changed);
   EXPECT_EQ(std::deque<std::string>{"p.arg[\"host\"]"}, shrink.deleted);
}

TEST_F(DynamicDataTest, ADynamicArrayHoldsValuesOfAnyKind) {
   const DataTypeDescriptor& d = gIdlexDynamicArrayDescriptor;
   Ref<DynamicArray> array = new DynamicArray();
   std::string type = "before";
   EXPECT_EQ("Not initialized", ThrownMessage<Fundix::NotInitializedException>(
                                   [&] { d.get(array.Get(), 0, &type); }));
   // Unlike the type name at index 0, the array at index 1 can be read on a fresh object: the
   // getter yields the same array as GetVal.
   Ref<Any> val;
   d.get(array.Get(), 1, &val);
   ASSERT_FALSE(val.IsNull());
   EXPECT_EQ(array->GetVal(), val.Get());
   array->GetVal()->Append(Ref<Any>(new Primitive<int>(5)).Get());
   d.reset(array.Get(), 1);  // a required array: nothing happens
   EXPECT_EQ(val.Get(), array->GetVal());
   EXPECT_EQ(1, array->GetVal()->GetLength());
   EXPECT_TRUE(d.isSet(array.Get(), 1));
   // The class has just two properties, yet isSet answers true for index 5 instead of failing.
   EXPECT_TRUE(d.isSet(array.Get(), 5));
   type = "int[]";
   d.set(array.Get(), 0, &type);
   EXPECT_EQ("int[]", array->GetDynamicType().GetValue());
   d.reset(array.Get(), 0);
   EXPECT_FALSE(array->GetDynamicType().IsSet());

   // The value of a name/value pair is any value, stored without narrowing.
   Ref<DynamicProperty> property = new DynamicProperty();
   // The setter takes the address of an Any pointer, while the getter above fills a Ref<Any>. A
   // whole DynamicArray serves as the value here and is stored as the same object, not copied.
   Any* in = array.Get();
   gIdlexDynamicPropertyDescriptor.set(property.Get(), 1, &in);
   EXPECT_EQ(array.Get(), property->GetVal());
}

}  // namespace
}  // namespace Morvik
