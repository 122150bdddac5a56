#include "common/qorUtilData.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "idlex/test/links/types.h"
#include "idlex/test/shapes/types.h"
#include "public/morvik/managedObject.h"
#include "testing/deathTest.h"
#include "testing/logCapture.h"
#include "testing/morvik/testTypes.h"
#include "testing/testApp.h"

namespace {

using Fundix::Ref;
using Morvik::Any;
using Morvik::DataArray;
using Morvik::KeyAnyValue;
using Morvik::LocalizableMessage;
using Morvik::MoRef;
using TrevaloTesting::LogCapture;
using TrevaloTesting::TestBase;
using TrevaloTesting::TestSample;

Ref<Any> Text(const std::string& text) { return new Morvik::Primitive<std::string>(text); }

class DataUtilities : public testing::Test {
protected:
   void SetUp() override {
      TrevaloTesting::RegisterTestTypes();
      TrevaloTesting::TestAppRoot();
   }
};

TEST_F(DataUtilities, CopyDoPropertyValuesCopiesNamedPropertiesAndSharesObjects) {
   Ref<TestSample> source = new TestSample();
   source->key = "src";
   source->name = "alpha";
   source->count = 7;
   source->child = new TestBase();
   Ref<TestSample> destination = new TestSample();
   destination->maybeName = "old";
   destination->count = 1;

   LogCapture log;
   CopyDoPropertyValues(source.Get(), destination.Get(), {"name", "child", "maybeName", "key"});
   EXPECT_EQ("alpha", destination->name);
   EXPECT_EQ(source->child.Get(), destination->child.Get());  // shared, not cloned
   EXPECT_FALSE(destination->maybeName.has_value());          // unset is written as unset
   EXPECT_EQ("src", destination->key);
   EXPECT_EQ(1, destination->count);  // not named
   EXPECT_EQ(
       "[trivia] [CopyDoPropertyValues] Copied name from test.Sample to test.Sample\n"
       "[trivia] [CopyDoPropertyValues] Copied child from test.Sample to test.Sample\n"
       "[trivia] [CopyDoPropertyValues] Copied maybeName from test.Sample to test.Sample\n"
       "[trivia] [CopyDoPropertyValues] Copied key from test.Sample to test.Sample\n",
       log.Records());
}

TEST_F(DataUtilities, CopyDoPropertyValuesLogsAndSkipsWhatItCannotCopy) {
   Ref<TestBase> base = new TestBase();
   Ref<TestSample> sample = new TestSample();
   sample->count = 3;
   {
      LogCapture log;
      CopyDoPropertyValues(nullptr, sample.Get(), {"key"});
      CopyDoPropertyValues(sample.Get(), nullptr, {"key"});
      CopyDoPropertyValues(sample.Get(), base.Get(), {});
      // Only in the destination, then only in the source.
      CopyDoPropertyValues(base.Get(), sample.Get(), {"count"});
      CopyDoPropertyValues(sample.Get(), base.Get(), {"count", "nothing"});
      EXPECT_EQ(
          "[error] [CopyDoPropertyValues] An input parameter was null\n"
          "[error] [CopyDoPropertyValues] An input parameter was null\n"
          "[error] [CopyDoPropertyValues] propNames is empty\n"
          "[error] [CopyDoPropertyValues] Failed to find property count in source test.Base\n"
          "[error] [CopyDoPropertyValues] Failed to find property count in destination "
          "test.Base\n"
          "[error] [CopyDoPropertyValues] Failed to find property nothing in source "
          "test.Sample\n",
          log.Records());
      EXPECT_EQ(3, sample->count);
   }

   // The same name with another type: logged, and the next name still goes.
   namespace Shapes = TrevaloTesting::Shapes;
   Ref<Shapes::Numbered> numbered = new Shapes::Numbered(4, "four");
   Ref<Shapes::Named> named = new Shapes::Named("test.Base", "");
   LogCapture log;
   CopyDoPropertyValues(numbered.Get(), named.Get(), {"key", "text"});
   EXPECT_EQ("test.Base", named->GetKey());
   EXPECT_EQ("four", named->GetText());
   const std::string records = log.Records();
   EXPECT_EQ(0u, records.find("[error] [CopyDoPropertyValues] Failed to copy key from "
                              "test.shapes.Numbered to test.shapes.Named: "))
       << records;
   EXPECT_NE(std::string::npos, records.find("\n[trivia] [CopyDoPropertyValues] Copied text from "
                                             "test.shapes.Numbered to test.shapes.Named\n"))
       << records;
}

TEST_F(DataUtilities, RemapReachesReferencesAtAnyDepthOfTheGivenTypeOnly) {
   Morvik::ManagedObjectType* checker = TrevaloTesting::TestCheckerType();
   Morvik::ManagedObjectType* derived = TrevaloTesting::TestDerivedCheckerType();
   // An array of data objects; two levels down a reference in a data object
   // held by a data object, and one in an array of references.
   Ref<TestSample> inner = new TestSample();
   inner->target = new MoRef(checker, "vm-2", "server-1");
   Ref<TestSample> outer = new TestSample();
   outer->target = new MoRef(checker, "vm-1");
   outer->anything = inner;
   Ref<DataArray<MoRef>> references = new DataArray<MoRef>();
   Ref<MoRef> otherType = new MoRef(derived, "vm-5");
   references->Append(Ref<MoRef>(new MoRef(checker, "vm-4")).Get());
   references->Append(otherType.Get());
   references->Append(nullptr);
   Ref<TestSample> second = new TestSample();
   Ref<MoRef> secondTarget = new MoRef(derived, "vm-3");
   second->target = secondTarget;
   second->anything = references;
   second->name = "vm-9";
   Ref<DataArray<TestSample>> array = new DataArray<TestSample>();
   array->Append(outer.Get());
   array->Append(second.Get());
   array->Append(nullptr);

   std::vector<std::string> asked;
   auto mapper = [&](MoRef* reference) {
      asked.push_back(reference->GetMoId());
      return "new-" + reference->GetMoId();
   };
   Ref<Any> value = array;
   QorUtil_RemapMoRefIds(checker, mapper, value);
   EXPECT_EQ(array.Get(), value.Get());
   // Each object's properties in its type's order: "anything" before "target".
   EXPECT_EQ((std::vector<std::string>{"vm-2", "vm-1", "vm-4"}), asked);
   EXPECT_EQ("new-vm-1", outer->target->GetMoId());
   EXPECT_EQ(checker, outer->target->GetMoType());
   EXPECT_EQ("new-vm-2", inner->target->GetMoId());
   EXPECT_FALSE(inner->target->HasServerGuid());
   EXPECT_EQ("new-vm-4", references->GetAt(0)->GetMoId());
   EXPECT_EQ(otherType.Get(), references->GetAt(1));
   EXPECT_EQ(nullptr, references->GetAt(2));
   EXPECT_EQ(secondTarget.Get(), second->target.Get());
   EXPECT_EQ("vm-9", second->name);
   EXPECT_EQ(nullptr, array->GetAt(2));

   // A reference itself is replaced; other values and null stay.
   Ref<Any> single = new MoRef(checker, "host-1", "server-2");
   QorUtil_RemapMoRefIds(checker, mapper, single);
   EXPECT_EQ("new-host-1", Morvik::Narrow<MoRef>(single.Get())->GetMoId());
   Ref<Any> text = Text("vm-1");
   Any* before = text.Get();
   QorUtil_RemapMoRefIds(checker, mapper, text);
   EXPECT_EQ(before, text.Get());
   Ref<Any> none;
   QorUtil_RemapMoRefIds(checker, mapper, none);
   EXPECT_TRUE(none.IsNull());

   // An empty mapper is called only for a reference of the type.
   QorUtil_RemapMoRefIds(derived, QorUtilMoRefMapper(), text);
   EXPECT_THROW(QorUtil_RemapMoRefIds(derived, QorUtilMoRefMapper(), value),
                std::bad_function_call);
}

TEST_F(DataUtilities, FindKeyAnyValueTakesTheFirstExactKey) {
   Ref<Any> first = Text("1");
   Ref<Any> second = Text("2");
   Ref<Any> upper = Text("3");
   Ref<DataArray<KeyAnyValue>> array = new DataArray<KeyAnyValue>();
   array->Append(Ref<KeyAnyValue>(new KeyAnyValue("host", first.Get())).Get());
   array->Append(nullptr);
   array->Append(Ref<KeyAnyValue>(new KeyAnyValue("host", second.Get())).Get());
   array->Append(Ref<KeyAnyValue>(new KeyAnyValue("Port", upper.Get())).Get());
   const int32_t references = first->GetRefCount();
   EXPECT_EQ(first.Get(), QorUtil_FindKeyAnyValue(array.Get(), "host"));
   EXPECT_EQ(references, first->GetRefCount());
   EXPECT_EQ(upper.Get(), QorUtil_FindKeyAnyValue(array.Get(), "Port"));
   EXPECT_EQ(nullptr, QorUtil_FindKeyAnyValue(array.Get(), "port"));
   EXPECT_EQ(nullptr, QorUtil_FindKeyAnyValue(array.Get(), "host "));
   EXPECT_EQ(nullptr, QorUtil_FindKeyAnyValue(array.Get(), ""));
   EXPECT_EQ(nullptr, QorUtil_FindKeyAnyValue(nullptr, "host"));
}

// "key(name=value, ...)" of a message whose values are texts.
std::string Describe(LocalizableMessage* message) {
   std::string text = message->GetKey() + "(";
   DataArray<KeyAnyValue>* args = message->GetArg();
   for (int32_t i = 0; i < args->GetLength(); i++) {
      auto* value = Morvik::Narrow<Morvik::Primitive<std::string>>(args->GetAt(i)->GetValue());
      text += (i > 0 ? ", " : "") + args->GetAt(i)->GetKey() + "=" + value->GetValue();
   }
   return text + ")";
}

TEST_F(DataUtilities, MessagesAndFaultMessages) {
   Ref<LocalizableMessage> previous = new LocalizableMessage();
   Ref<LocalizableMessage> out = previous;
   QorUtil_MakeLocalizableMessage("msg.plain", out);
   EXPECT_EQ(1, previous->GetRefCount());  // out let it go
   EXPECT_EQ("msg.plain()", Describe(out.Get()));

   QorUtil_MakeLocalizableMessageArgs("msg.two", {{"host", Text("h1")}, {"port", Text("902")}},
                                      out);
   EXPECT_EQ("msg.two(host=h1, port=902)", Describe(out.Get()));
   QorUtil_MakeLocalizableMessageArgs("msg.none", {}, out);
   EXPECT_EQ(0, out->GetArg()->GetLength());
   Ref<Any> value = Text("vm-7");
   QorUtil_MakeLocalizableMessage1("vm", value.Get(), "msg.one", out);
   EXPECT_EQ("msg.one(vm=vm-7)", Describe(out.Get()));
   EXPECT_EQ(value.Get(), out->GetArg()->GetAt(0)->GetValue());

   Ref<Morvik::MethodFault> fault = new Morvik::Fault::SystemError();
   QorUtil_AddFaultMessage(fault.Get(), "msg.first");
   const QorUtilMessageArgs args = {{"path", Text("/a")}};
   QorUtil_AddFaultMessage(fault.Get(), "msg.second", &args);
   DataArray<LocalizableMessage>* messages = fault->GetFaultMessage();
   ASSERT_EQ(2, messages->GetLength());
   EXPECT_EQ("msg.first()", Describe(messages->GetAt(0)));
   EXPECT_EQ("msg.second(path=/a)", Describe(messages->GetAt(1)));
}

TEST_F(DataUtilities, ThreadsAddingToOneFaultKeepEveryMessage) {
   constexpr int kThreads = 16;
   constexpr int kEach = 40;
   Ref<Morvik::MethodFault> fault = new Morvik::Fault::SystemError();
   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([&fault, t] {
         for (int i = 0; i < kEach; i++) {
            QorUtil_AddFaultMessage(fault.Get(), std::to_string(t) + "." + std::to_string(i));
         }
      });
   }
   for (std::thread& thread : threads) {
      thread.join();
   }
   DataArray<LocalizableMessage>* messages = fault->GetFaultMessage();
   ASSERT_EQ(kThreads * kEach, messages->GetLength());
   // Each thread's messages, in its own order.
   std::vector<int> next(kThreads, 0);
   for (int32_t i = 0; i < messages->GetLength(); i++) {
      const std::string key = messages->GetAt(i)->GetKey();
      const int thread = std::stoi(key.substr(0, key.find('.')));
      EXPECT_EQ(std::to_string(thread) + "." + std::to_string(next[thread]), key);
      next[thread]++;
   }
}

TEST_F(DataUtilities, ThrowSystemErrorLogsAndThrowsTheReason) {
   LogCapture log;
   for (const char* prefix : {"[QorDisk]", ""}) {
      try {
         QorUtil_ThrowSystemError(prefix, "disk 100%1 full");
         ADD_FAILURE() << "no exception";
      } catch (const Morvik::Fault::SystemError::Exception& e) {
         EXPECT_EQ("disk 100%1 full", e.GetFault()->GetReason());
         EXPECT_STREQ("idlex.fault.SystemError", e.what());
      }
   }
   EXPECT_EQ("[error] [QorDisk] disk 100%1 full\n[error] disk 100%1 full\n", log.Records());
}

// A managed object that records the changes it is asked to, and refuses
// the chosen paths with InvalidProperty.
class RecordingObject : public Morvik::ManagedObject, public Fundix::ObjectImpl {
public:
   explicit RecordingObject(std::set<std::string> refused)
       : _moRef(new MoRef(TrevaloTesting::TestCheckerType(), "vm-42")),
         _refused(std::move(refused)) {}
   Morvik::ManagedObjectType* GetType() const override { return _moRef->GetMoType(); }
   MoRef* GetMoRef() const override { return _moRef.Get(); }
   void RecordPropertyChange(int32_t changeOp, const std::string& path) override {
      if (_refused.count(path) != 0) {
         throw Morvik::Core::InvalidProperty::Exception(path);
      }
      recorded.push_back(std::to_string(changeOp) + " " + path);
   }

   std::vector<std::string> recorded;

private:
   Ref<MoRef> _moRef;
   std::set<std::string> _refused;
};

TEST_F(DataUtilities, RecordPropertyChangesRecordsEachQueueInOrder) {
   Ref<RecordingObject> object = new RecordingObject({"config.bad", "summary.gone"});
   LogCapture log;
   EXPECT_FALSE(RecordPropertyChanges(object.Get(), {}));
   EXPECT_TRUE(object->recorded.empty());

   QorRecordedChanges changes;
   changes.added = {"config.a", "config.bad", "config.b"};
   changes.removed = {"summary.gone"};
   changes.assigned = {"name", "config.bad"};
   EXPECT_TRUE(RecordPropertyChanges(object.Get(), changes));
   EXPECT_EQ((std::vector<std::string>{"0 config.a", "0 config.b", "2 name"}), object->recorded);
   EXPECT_EQ(
       "[error] [RecordPropertyChange] RecordOp Add with path config.bad on object vm-42 caught "
       "InvalidProperty exception\n"
       "[error] [RecordPropertyChange] RecordOp Remove with path summary.gone on object vm-42 "
       "caught InvalidProperty exception\n"
       "[error] [RecordPropertyChange] RecordOp Assign with path config.bad on object vm-42 "
       "caught InvalidProperty exception\n",
       log.Records());

   // Any one queue counts.
   QorRecordedChanges removedOnly;
   removedOnly.removed = {"summary.gone"};
   EXPECT_TRUE(RecordPropertyChanges(object.Get(), removedOnly));
   // Other exceptions pass to the caller.
   struct Throwing : RecordingObject {
      Throwing() : RecordingObject({}) {}
      void RecordPropertyChange(int32_t, const std::string&) override {
         throw Fundix::InvalidArgumentException("no");
      }
   };
   Ref<Throwing> throwing = new Throwing();
   EXPECT_THROW(RecordPropertyChanges(throwing.Get(), changes), Fundix::InvalidArgumentException);
}

TEST(DataUtilitiesDeathTest, AFailedRecordEndsTheProcessWhenConfigured) {
   TrevaloTesting::RegisterTestTypes();
   QorRecordedChanges changes;
   changes.assigned = {"config.bad", "name"};
   EXPECT_DEATH(
       {
          Ref<RecordingObject> object = new RecordingObject({"config.bad"});
          TrevaloTesting::TestAppRoot()->Set("qord/failOnRecordOpError", true);
          RecordPropertyChanges(object.Get(), changes);
       },
       TrevaloTesting::Literal("Property collector error occurred. Shutting down PLEN."));
}

namespace Links = TrevaloTesting::Links;

// A graph whose single link names no node.
Ref<Links::Graph> DanglingGraph() {
   Ref<Links::Graph> graph = new Links::Graph();
   Ref<DataArray<Links::Node>> nodes = new DataArray<Links::Node>();
   nodes->Append(Ref<Links::Node>(new Links::Node(std::string("a"), std::string("A"))).Get());
   graph->SetNodes(nodes.Get());
   graph->SetFirst(std::string("zzz"));
   return graph;
}

TEST_F(DataUtilities, VerifyLinksIsOffByDefault) {
   Ref<Links::Graph> graph = DanglingGraph();
   TrevaloTesting::RemoveTestAppKey("qord/verifyLinks");
   QorUtil_VerifyLinks(graph.Get());
   TrevaloTesting::TestAppRoot()->Set("qord/verifyLinks", false);
   QorUtil_VerifyLinks(graph.Get());
   // Switched on, a graph whose links resolve passes.
   TrevaloTesting::TestAppRoot()->Set("qord/verifyLinks", true);
   graph->SetFirst(std::string("a"));
   QorUtil_VerifyLinks(graph.Get());
   TrevaloTesting::RemoveTestAppKey("qord/verifyLinks");
}

TEST(DataUtilitiesDeathTest, VerifyLinksEndsTheProcessOnADanglingLink) {
   TrevaloTesting::RegisterTestTypes();
   Ref<Links::Graph> graph = DanglingGraph();
   EXPECT_DEATH(
       {
          TrevaloTesting::TestAppRoot()->Set("qord/verifyLinks", true);
          TrevaloTesting::LogToStandardError();
          QorUtil_VerifyLinks(graph.Get());
       },
       TrevaloTesting::Literal("Unable to resolve link 'zzz'"));
}

}  // namespace
