// The serialization walk, seen through a visitor that records its calls, on
// the types of the SOAP test API (testing/soapApi).
#include "morvik/serializeVisitor.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fundix/main/exception.h"
#include "idlex/core/types.h"
#include "morvik/enumType.h"
#include "testing/morvik/thrown.h"
#include "testing/soapApi/soapApi.h"

namespace Morvik {
namespace {

using Fundix::Ref;
using TrevaloTesting::ThrownMessage;
namespace Api = TrevaloTesting::SoapApi;
using Field = SerializationVisitor::Field;

// Records every call as "Operation(place[, value])", the place being the
// field's name with "[index]" for array elements, "root" for no field.
class Recorder : public SerializationVisitor, public Fundix::ObjectImpl {
public:
   // The version given here is what BeginSerialize hands back to the walk, so one recorder can
   // play a visitor of one version or, with the default null, a visitor that filters nothing.
   explicit Recorder(Version* version = nullptr) : _version(version) {}

   // One entry per visitor call, in call order. Tests compare whole entries or prefixes of them,
   // so a change to the text Add builds changes the expected strings of every test below.
   std::vector<std::string> calls;

   Version* BeginSerialize(const Field* f, Any*) override {
      Add("BeginSerialize", f);
      return _version;
   }
   void EndSerialize(const Field* f) override { Add("EndSerialize", f); }
   // The name comes from the object itself and not from the field's declared type, so a value of a
   // derived type shows up under its own name.
   void BeginDataObject(const Field* f, DataObject* o) override {
      Add("BeginDataObject", f, o->GetType()->GetName());
   }
   void EndDataObject(const Field* f) override { Add("EndDataObject", f); }
   void BeginArray(const Field* f, Any* a) override {
      Add("BeginArray", f, a->GetType()->GetName());
   }
   void EndArray(const Field* f) override { Add("EndArray", f); }
   void BeginFault(const Field* f, MethodFault* fault) override {
      Add("BeginFault", f, fault->GetType()->GetName());
   }
   void EndFault(const Field* f) override { Add("EndFault", f); }
   void SerializeBool(const Field* f, bool v) override { Add("SerializeBool", f, v ? "true" : "false"); }
   // std::to_string has no overload for signed char; the value is promoted to int and recorded as
   // a number, so 65 gives "65" and not "A".
   void SerializeByte(const Field* f, signed char v) override {
      Add("SerializeByte", f, std::to_string(v));
   }
   void SerializeShort(const Field* f, short v) override {
      Add("SerializeShort", f, std::to_string(v));
   }
   void SerializeInt(const Field* f, int32_t v) override { Add("SerializeInt", f, std::to_string(v)); }
   void SerializeLong(const Field* f, int64_t v) override {
      Add("SerializeLong", f, std::to_string(v));
   }
   // std::to_string writes floating-point values with six decimals: 1.5 is recorded as "1.500000".
   void SerializeFloat(const Field* f, float v) override {
      Add("SerializeFloat", f, std::to_string(v));
   }
   void SerializeDouble(const Field* f, double v) override {
      Add("SerializeDouble", f, std::to_string(v));
   }
   void SerializeString(const Field* f, const std::string& v) override {
      Add("SerializeString", f, v);
   }
   void SerializeDateTime(const Field* f, const Fundix::System::DateTime& v) override {
      Add("SerializeDateTime", f, v.ToIso8601String());
   }
   void SerializeUri(const Field* f, const std::string& v) override { Add("SerializeUri", f, v); }
   // The bytes are taken over one by one as characters; building from a range keeps zero bytes,
   // where a C string would end at the first.
   void SerializeBinary(const Field* f, const std::vector<uint8_t>& v) override {
      Add("SerializeBinary", f, std::string(v.begin(), v.end()));
   }
   void SerializeMoRef(const Field* f, MoRef* v) override { Add("SerializeMoRef", f, v->ToString()); }
   void SerializeLinkKey(const Field* f, const std::string& key) override {
      Add("SerializeLinkKey", f, key);
   }
   // Type and value name share one entry, separated by a space, as in "soaptest.Color blue".
   void SerializeEnum(const Field* f, EnumType* type, const std::string& name) override {
      Add("SerializeEnum", f, type->GetName() + " " + name);
   }
   void SerializePropertyPath(const Field* f, const std::string& v) override {
      Add("SerializePropertyPath", f, v);
   }
   void SerializeTypeName(const Field* f, const std::string& v) override {
      Add("SerializeTypeName", f, v);
   }
   void SerializeMethodName(const Field* f, const std::string& v) override {
      Add("SerializeMethodName", f, v);
   }
   void SerializeUnset(const Field* f) override { Add("SerializeUnset", f); }

private:
   // The default value "\x01" marks a call that carries no value. An empty string is therefore
   // still a value: an empty text in field a gives "SerializeString(a, )", while an unset a gives
   // "SerializeUnset(a)".
   void Add(const char* operation, const Field* f, const std::string& value = "\x01") {
      std::string place = "root";
      if (f != nullptr) {
         // A description can exist without a field, as for the elements of an array walked as a
         // root. The dash keeps such a place apart from "root", which stands for a null
         // description.
         place = f->_field != nullptr ? f->_field->GetName() : "-";
         // Index 0 is a real element and -1 means outside arrays, so the test is for not negative;
         // the first element of b is recorded as "b[0]".
         if (f->_arrayIndex >= 0) {
            place += "[" + std::to_string(f->_arrayIndex) + "]";
         }
         // The suffix appears only when a root's description itself reaches the visitor. Where the
         // walk hands null instead, the place is plain "root", so the expected strings tell the
         // two apart.
         if (f->_isRoot) {
            place += " (root)";
         }
      }
      calls.push_back(std::string(operation) + "(" + place +
                      (value != "\x01" ? ", " + value : "") + ")");
   }

   // A plain pointer that the recorder never releases; the version has to outlive the walk.
   Version* _version;
};

// The calls the walk makes for value as field (null: as a root).
std::vector<std::string> Walk(Any* value, DataField* field = nullptr, Version* version = nullptr,
                              int32_t flags = 0) {
   // The Ref keeps the recorder alive while the walk uses the bare pointer. If the walk throws,
   // the recorder goes with it, so tests of failing walks see the exception and not the calls made
   // before it.
   Ref<Recorder> recorder = new Recorder(version);
   // The two overloads are different entry points: a null field selects the root walk and is never
   // passed on as a field.
   if (field != nullptr) {
      SerializeWithVisitor(field, value, recorder.Get(), flags);
   } else {
      SerializeWithVisitor(value, recorder.Get(), flags);
   }
   // Returns a copy, because the recorder is released when this function ends.
   return recorder->calls;
}

// Whether calls holds an entry that starts with prefix.
bool HasCallStarting(const std::vector<std::string>& calls, const std::string& prefix) {
   for (const std::string& call : calls) {
      // compare looks at no more than prefix.size() characters and copes with shorter entries,
      // which simply do not match. A prefix without closing parenthesis, such as
      // "SerializeString(added", matches whatever value follows.
      if (call.compare(0, prefix.size(), prefix) == 0) {
         return true;
      }
   }
   return false;
}

// An empty list gives an array without elements, not a null one. Callers that use Get() on the
// result directly rely on the temporary Ref living until the end of that full expression.
Ref<Array<std::string>> Strings(std::initializer_list<const char*> texts) {
   Ref<Array<std::string>> array = new Array<std::string>();
   for (const char* text : texts) {
      array->GetVector().emplace_back(text);
   }
   return array;
}

class SerializeWalkTest : public testing::Test {
protected:
   // Runs before each test of the fixture, so the registration is called repeatedly within one
   // process and has to bear that.
   void SetUp() override { Api::RegisterSoapApi(); }
};

TEST_F(SerializeWalkTest, CallsComeInWireOrderWithClosingVisitsLast) {
   Ref<Api::Pair> pair = new Api::Pair(5, Strings({"x", "y"}).Get());
   Ref<DataField> p = Api::Field("p", &Api::gSoaptestPairTypeInfo);
   // The whole list is compared, so an extra, missing or swapped call fails. Order is worth
   // pinning because pending work sits on a stack, which gives back the last push first: pushing a
   // before b would report b first.
   EXPECT_EQ((std::vector<std::string>{
                "BeginSerialize(p)", "BeginDataObject(p, soaptest.Pair)", "SerializeInt(a, 5)",
                "BeginArray(b, string[])", "SerializeString(b[0], x)",
                "SerializeString(b[1], y)", "EndArray(b)", "EndDataObject(p)", "EndSerialize(p)"}),
             Walk(pair.Get(), p.Get()));
   // Without a field the visitor sees none.
   EXPECT_EQ("BeginSerialize(root)", Walk(pair.Get()).front());
   EXPECT_EQ("BeginDataObject(root, soaptest.Pair)", Walk(pair.Get())[1]);
   // Nothing at all for no value.
   EXPECT_TRUE(Walk(nullptr).empty());
   // Having a field makes no difference for a null value: there is neither a BeginSerialize nor a
   // SerializeUnset call.
   EXPECT_TRUE(Walk(nullptr, p.Get()).empty());
}

TEST_F(SerializeWalkTest, NestedValuesCloseAfterTheirParts) {
   Ref<Api::Sample> sample = Api::NewSample();
   Ref<DataArray<Api::Item>> items = new DataArray<Api::Item>();
   Ref<Api::Item> first = new Api::Item("k1", 3);
   items->Append(first.Get());
   items->Append(nullptr);
   // The empty Optional leaves count unset, which is different from the null element before it:
   // here the object is opened and only its count is reported as unset.
   items->Append(new Api::Item("k3", Optional<int>()));
   sample->SetItems(items.Get());
   sample->SetAnything(new Primitive<int>(7));
   std::vector<std::string> calls = Walk(sample.Get(), nullptr, Api::ChildVersion());
   // The search needs the exact entry. The assertion after it ends the test when there is none, as
   // the end iterator must not be read from.
   auto from = std::find(calls.begin(), calls.end(), "BeginArray(items, soaptest.Item[])");
   ASSERT_NE(calls.end(), from);
   // Elements in index order, each with its index; a null one is unset; the
   // unset optionals of the base type come first in each element.
   std::vector<std::string> expected = {
      "BeginArray(items, soaptest.Item[])",
      "BeginDataObject(items[0], soaptest.Item)", "SerializeUnset(dynamicType)",
      "SerializeUnset(dynamicProperty)", "SerializeString(key, k1)", "SerializeInt(count, 3)",
      "EndDataObject(items[0])",
      "SerializeUnset(items[1])",
      "BeginDataObject(items[2], soaptest.Item)", "SerializeUnset(dynamicType)",
      "SerializeUnset(dynamicProperty)", "SerializeString(key, k3)", "SerializeUnset(count)",
      "EndDataObject(items[2])",
      "EndArray(items)"};
   // Cuts out just the array's own calls: 1 to open, 6 for the first element, 1 for the null one,
   // 6 for the third and 1 to close, 15 in all. What the sample's other properties add before and
   // after stays out of the comparison.
   EXPECT_EQ(expected, std::vector<std::string>(from, from + expected.size()));
   // Any is walked as the value's own type.
   EXPECT_TRUE(HasCallStarting(calls, "SerializeInt(anything, 7)"));
   // The last entry is EndSerialize, so the closing visit of the root object is the one before it.
   EXPECT_EQ("EndDataObject(root)", calls[calls.size() - 2]);
}

TEST_F(SerializeWalkTest, PrimitiveAndEnumerationArraysGiveEachElementItsIndex) {
   using Fundix::System::DateTime;
   Ref<Array<DateTime>> times = new Array<DateTime>();
   // The last argument is an offset in minutes whose sign is opposite to the printed one: -60
   // comes out as "+01:00" and 0 as "Z". The 12.5 seconds check that the fraction is kept.
   times->GetVector() = {DateTime(2024, 2, 29, 23, 45, 12.5, 0), DateTime(1999, 12, 31, 0, 0, 0, -60)};
   Ref<DataField> when = Api::Field("when", &gDateTimeTypeInfo, F_ARRAY);
   EXPECT_EQ((std::vector<std::string>{"BeginSerialize(when)", "BeginArray(when, idlex.DateTime[])",
                                       "SerializeDateTime(when[0], 2024-02-29T23:45:12.5Z)",
                                       "SerializeDateTime(when[1], 1999-12-31T00:00:00+01:00)",
                                       "EndArray(when)", "EndSerialize(when)"}),
             Walk(times.Get(), when.Get()));

   Ref<Array<Api::Color>> colors = new Array<Api::Color>();
   colors->GetVector() = {Api::Color(2), Api::Color(0)};
   // Walked without a field, the array itself is recorded as "root", but its elements have an
   // index and so need a description of their own, with a null field: hence "-[0]" and "-[1]".
   std::vector<std::string> calls = Walk(colors.Get());
   EXPECT_EQ((std::vector<std::string>{"BeginSerialize(root)", "BeginArray(root, soaptest.Color[])",
                                       "SerializeEnum(-[0], soaptest.Color blue)",
                                       "SerializeEnum(-[1], soaptest.Color red)", "EndArray(root)",
                                       "EndSerialize(root)"}),
             calls);
}

TEST_F(SerializeWalkTest, TheVersionFiltersPropertiesAndNarrowsTypes) {
   Ref<Api::Sample> sample = Api::NewSample();
   sample->SetAdded(std::string("new"));
   sample->SetItem(new Api::SpecialItem("k", 1, "extra"));
   std::vector<std::string> parent = Walk(sample.Get(), nullptr, Api::ParentVersion());
   std::vector<std::string> child = Walk(sample.Get(), nullptr, Api::ChildVersion());
   // A property newer than the version gives no call at all, not even an
   // unset one; in the child version it is there.
   EXPECT_FALSE(HasCallStarting(parent, "SerializeString(added"));
   // Checks that the property is skipped altogether; a walk that reported filtered properties as
   // unset would pass the check on added and fail here.
   EXPECT_FALSE(HasCallStarting(parent, "SerializeUnset(info)"));
   EXPECT_TRUE(HasCallStarting(child, "SerializeString(added, new)"));
   EXPECT_TRUE(HasCallStarting(child, "SerializeUnset(info)"));
   // An unset optional property is one unset call.
   EXPECT_EQ(1, std::count(parent.begin(), parent.end(), "SerializeUnset(note)"));
   // A value of a type newer than the version: its properties of the
   // version only (the visitor narrows the type it writes).
   EXPECT_TRUE(HasCallStarting(parent, "SerializeString(key, k)"));
   EXPECT_FALSE(HasCallStarting(parent, "SerializeString(extra"));
   EXPECT_TRUE(HasCallStarting(child, "SerializeString(extra, extra)"));
   // A root whose whole base chain is unknown to the version is dropped.
   Ref<Api::Pair> pair = new Api::Pair(1, Strings({}).Get());
   // The opening and closing calls remain even though the object is dropped: the version is the
   // result of BeginSerialize, so that call must come before anything can be filtered.
   EXPECT_EQ((std::vector<std::string>{"BeginSerialize(root)", "EndSerialize(root)"}),
             Walk(pair.Get(), nullptr, Api::ReflectVersion()));
}

TEST_F(SerializeWalkTest, FaultsEndWithTheirMessageOnlyWhenAsked) {
   Ref<Api::Failure> failure = new Api::Failure("broken", 4);
   failure->message = "it broke";
   std::vector<std::string> withMessage =
      Walk(failure.Get(), nullptr, nullptr, SERIALIZE_FAULT_MESSAGE);
   // The checks below count back from the end, down to size() - 4; the assertion keeps these
   // indexes in range. The last four entries are the fault's code, its message, EndFault and
   // EndSerialize.
   ASSERT_GE(withMessage.size(), 4u);
   EXPECT_EQ("BeginFault(root, soaptest.Failure)", withMessage[1]);
   EXPECT_EQ("SerializeInt(code, 4)", withMessage[withMessage.size() - 4]);
   EXPECT_EQ("SerializeString(msg, it broke)", withMessage[withMessage.size() - 3]);
   EXPECT_EQ("EndFault(root)", withMessage[withMessage.size() - 2]);
   EXPECT_FALSE(HasCallStarting(Walk(failure.Get()), "SerializeString(msg"));
}

TEST_F(SerializeWalkTest, ObjectLinksAreWalkedAsTheirKeys) {
   Ref<Api::Item> item = new Api::Item("k1", 2);
   // F_FLAG3 is what makes this an object-link field. The item's count of 2 is not visited at all,
   // since only the key stands for the object.
   Ref<DataField> link = Api::Field("link", &Api::gSoaptestItemTypeInfo, F_FLAG3);
   EXPECT_EQ((std::vector<std::string>{"BeginSerialize(link)", "SerializeLinkKey(link, k1)",
                                       "EndSerialize(link)"}),
             Walk(item.Get(), link.Get()));
   Ref<DataArray<Api::Item>> items = new DataArray<Api::Item>();
   items->Append(item.Get());
   items->Append(new Api::Item("k2", Optional<int>()));
   // With both flags the array is still opened and closed under its own type name; only the
   // elements change, from objects to keys.
   Ref<DataField> links = Api::Field("links", &Api::gSoaptestItemTypeInfo, F_FLAG3 | F_ARRAY);
   EXPECT_EQ((std::vector<std::string>{"BeginSerialize(links)",
                                       "BeginArray(links, soaptest.Item[])",
                                       "SerializeLinkKey(links[0], k1)",
                                       "SerializeLinkKey(links[1], k2)", "EndArray(links)",
                                       "EndSerialize(links)"}),
             Walk(items.Get(), links.Get()));
   // The same object at the root is an object again.
   EXPECT_EQ("BeginDataObject(root, soaptest.Item)", Walk(item.Get())[1]);
}

TEST_F(SerializeWalkTest, WhatCannotBeWrittenEndsTheWalk) {
   // The template argument fixes which exception is expected, and the lambda passes a null
   // version, so no property is filtered away before it can fail.
   auto thrown = [](Any* value, DataField* field, int32_t flags) {
      return ThrownMessage<Fundix::NotInitializedException>([&] { Walk(value, field, nullptr, flags); });
   };
   // A required property without value, named by its declared type.
   Ref<KeyAnyValue> pair = new KeyAnyValue();
   // With the key set, value is the property left without a value, and it is the one the message
   // names.
   pair->SetKey("k");
   EXPECT_EQ("Not initialized: anyType value", thrown(pair.Get(), nullptr, 0));
   // A required array is absent only when the caller asks for required arrays.
   Ref<Api::Pair> noArray = new Api::Pair();
   EXPECT_EQ("Not initialized: string[] b",
             thrown(noArray.Get(), nullptr, SERIALIZE_REQUIRED_ARRAYS));
   // The same object without the flag: the absent b does not throw but is opened like an empty
   // array.
   std::vector<std::string> calls = Walk(noArray.Get());
   EXPECT_TRUE(HasCallStarting(calls, "BeginArray(b, string[])"));
   // An enumeration value outside its enumeration, with and without field.
   Ref<Primitive<Api::Color>> outside = new Primitive<Api::Color>(Api::Color(7));
   Ref<DataField> color = Api::Field("color", &Api::gSoaptestColorTypeInfo);
   EXPECT_EQ("Not initialized: soaptest.Color color", thrown(outside.Get(), color.Get(), 0));
   // The message ends with a space because the field's name, which would follow it, is empty for a
   // root.
   EXPECT_EQ("Not initialized: soaptest.Color ", thrown(outside.Get(), nullptr, 0));
   // The same inside an enumeration array is the SystemError fault.
   Ref<Array<Api::Color>> colors = new Array<Api::Color>();
   // The first element is valid, so the walk has to fail on the second one, with a negative value
   // this time.
   colors->GetVector() = {Api::Color(1), Api::Color(-1)};
   // Caught by hand because the reason is read from the fault object the exception carries, not
   // from the message text. ADD_FAILURE is reached only if the walk returns normally.
   try {
      Walk(colors.Get());
      ADD_FAILURE() << "no exception";
   } catch (const Fault::SystemError::Exception& e) {
      EXPECT_EQ("soaptest.Color", e.GetFault()->GetReason());
   }
   // An object link without key.
   Ref<Api::Item> keyless = new Api::Item();
   Ref<DataField> link = Api::Field("link", &Api::gSoaptestItemTypeInfo, F_FLAG3);
   EXPECT_EQ("DO link key", thrown(keyless.Get(), link.Get(), 0));
   // A value of another class than its field's type is the narrowing's.
   Ref<Primitive<long>> wrongClass = new Primitive<long>(1);
   Ref<DataField> number = Api::Field("number", &gIntTypeInfo);
   // rfind with position 0 can match only at the start, so a result of 0 means that the message
   // begins with this text; the rest of it is left open.
   EXPECT_EQ(0u, ThrownMessage<Fundix::TypeMismatchException>([&] {
                    Walk(wrongClass.Get(), number.Get());
                 }).rfind("Type Mismatch: expected: ", 0));
}

// The walk runs on a thread whose whole stack is 64 KiB: a recursive walk
// would need several frames per level of the 3,000.
TEST_F(SerializeWalkTest, DeepNestingCostsNoCallStack) {
   // 64 KiB shared among 3,000 levels leaves about 21 bytes for each, far too little for even one
   // call frame per level.
   const int kDepth = 3000;
   Ref<Api::Chain> top = new Api::Chain(0, nullptr);
   Api::Chain* last = top.Get();
   for (int depth = 1; depth < kDepth; depth++) {
      Ref<Api::Chain> next = new Api::Chain(depth, nullptr);
      // The next link must be attached before the loop moves on: next gives up its reference at
      // the end of each turn, and last is a bare pointer that stays valid only because the chain,
      // held from top, owns the object.
      last->SetNext(next.Get());
      last = next.Get();
   }
   // Carries the input to the thread and the results back. It lives on this test's stack and holds
   // a bare pointer to the chain, which is fine because the thread is joined before either goes
   // away.
   struct Job {
      Any* value;
      size_t calls = 0;
      std::string failure;
   } job{top.Get(), 0, ""};
   pthread_attr_t attributes;
   ASSERT_EQ(0, pthread_attr_init(&attributes));
   // The size must not be below the system's minimum thread stack, or the call returns an error
   // and the test stops here instead of running on a default stack.
   ASSERT_EQ(0, pthread_attr_setstacksize(&attributes, 64 * 1024));
   pthread_t thread;
   // pthread_create takes a plain function pointer, to which only a lambda without captures
   // converts; everything it needs therefore goes through the void pointer.
   ASSERT_EQ(0, pthread_create(&thread, &attributes,
                               [](void* argument) -> void* {
                                  Job* job = static_cast<Job*>(argument);
                                  // An exception leaving a thread's start function would end the
                                  // whole process, so its text is stored and checked after the
                                  // join.
                                  try {
                                     job->calls = Walk(job->value).size();
                                  } catch (const std::exception& e) {
                                     job->failure = e.what();
                                  }
                                  return nullptr;
                               },
                               &job));
   // The join also makes the thread's writes to job visible here, so the results may be read only
   // after it.
   ASSERT_EQ(0, pthread_join(thread, nullptr));
   pthread_attr_destroy(&attributes);
   EXPECT_EQ("", job.failure);
   // Per level: begin, depth, end; the last level's next is unset; the
   // walk's own begin and end.
   EXPECT_EQ(static_cast<size_t>(3 * kDepth + 1 + 2), job.calls);
}

}  // namespace
}  // namespace Morvik
