// The generated client stubs over an adapter that records what they send.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fundix/main/exception.h"
#include "idlex/core/types.h"
#include "idlex/jex/types.h"
#include "idlex/test/check/types.h"
#include "idlex/test/shapes/types.h"
#include "morvik/managedType.h"
#include "morvik/typeMap.h"
#include "testing/morvik/recordingAdapter.h"
#include "testing/morvik/testTypes.h"

namespace {

using Morvik::MoRef;
using TrevaloTesting::RecordingAdapter;
using PC = Morvik::Core::PropertyCollector;

Morvik::ManagedObjectType* TypeOf(const char* name) {
   return Morvik::Narrow<Morvik::ManagedObjectType>(Morvik::GetTypeMap()->GetType(name));
}

// A stub of the type for the object id over adapter, made by its factory.
template <class Interface>
Fundix::Ref<Interface> MakeStub(const char* id, RecordingAdapter* adapter) {
   Fundix::Ref<Morvik::Stub> stub;
   Morvik::GetTypeHelper<Interface, Morvik::ManagedObjectType>()->CreateStub(id, adapter, stub);
   return Morvik::Narrow<Interface>(stub.Get());
}

// The text of a boxed text entry, "null" for a null one.
std::string Text(const Fundix::Ref<Morvik::Any>& entry) {
   return entry.IsNull() ? "null"
                         : Morvik::Narrow<Morvik::Primitive<std::string>>(entry.Get())->GetValue();
}

TEST(Stubs, ArgumentsTravelBoxedOrAsThemselves) {
   Fundix::Ref<RecordingAdapter> adapter = new RecordingAdapter();
   Fundix::Ref<PC> collector = MakeStub<PC>("propertyCollector", adapter.Get());
   Fundix::Ref<PC::FilterSpec> spec = new PC::FilterSpec();
   Fundix::Ref<MoRef> filter = new MoRef(TypeOf("idlex.query.PropertyCollector.Filter"), "f-1");
   adapter->answer = filter.Get();

   Fundix::Ref<MoRef> created;
   collector->CreateFilter(spec.Get(), false, created);
   EXPECT_EQ(filter.Get(), created.Get());
   adapter->answer = nullptr;
   Fundix::Ref<PC::UpdateSet> updates;
   collector->CheckForUpdates(Morvik::Optional<std::string>(), updates);
   collector->CheckForUpdates(Morvik::Optional<std::string>("3"), updates);

   std::vector<RecordingAdapter::Call> calls = adapter->Calls();
   ASSERT_EQ(3u, calls.size());
   // The object itself, and false boxed rather than left out.
   EXPECT_EQ(Morvik::Core::gIdlexQueryPropertyCollectorMethodObjects[0], calls[0].method);
   ASSERT_EQ(2u, calls[0].arguments.size());
   EXPECT_EQ(spec.Get(), calls[0].arguments[0].Get());
   EXPECT_FALSE(Morvik::Narrow<Morvik::Primitive<bool>>(calls[0].arguments[1].Get())->GetValue());
   EXPECT_EQ("idlex.query.PropertyCollector:propertyCollector", calls[0].moRef->ToString());
   EXPECT_TRUE(calls[0].asTask);
   // An unset optional text is a null entry.
   EXPECT_EQ("null", Text(calls[1].arguments.at(0)));
   EXPECT_EQ("3", Text(calls[2].arguments.at(0)));

   // Only vm given: five entries, four of them null.
   Fundix::Ref<Jex::Vm::Check::ProvisioningChecker> checker =
      MakeStub<Jex::Vm::Check::ProvisioningChecker>("checker", adapter.Get());
   Fundix::Ref<MoRef> vm = new MoRef(TypeOf("jex.VirtualMachine"), "vm-1");
   Fundix::Ref<MoRef> task = new MoRef(TypeOf("jex.Task"), "task-1");
   adapter->answer = task.Get();
   Fundix::Ref<MoRef> started;
   checker->CheckMigrate(vm.Get(), nullptr, nullptr, Morvik::Optional<int32_t>(), nullptr,
                         started);
   EXPECT_EQ(task.Get(), started.Get());
   const RecordingAdapter::Call migrate = adapter->Calls().back();
   EXPECT_EQ("CheckMigrate_Task", migrate.method->GetWsdlName());
   ASSERT_EQ(5u, migrate.arguments.size());
   EXPECT_EQ(vm.Get(), migrate.arguments[0].Get());
   for (size_t i = 1; i < 5; i++) {
      EXPECT_TRUE(migrate.arguments[i].IsNull()) << i;
   }
}

TEST(Stubs, ReadOperationsUseTheEntriesAfterTheMethods) {
   Fundix::Ref<RecordingAdapter> adapter = new RecordingAdapter();
   Fundix::Ref<PC::Filter> filter = MakeStub<PC::Filter>("f-1", adapter.Get());
   filter->Destroy();
   Fundix::Ref<PC::FilterSpec> spec = new PC::FilterSpec();
   adapter->answer = spec.Get();
   Fundix::Ref<PC::FilterSpec> read;
   filter->GetSpec(read);
   EXPECT_EQ(spec.Get(), read.Get());
   adapter->answer = new Morvik::Primitive<bool>(true);
   EXPECT_TRUE(filter->IsPartialUpdates());

   std::vector<RecordingAdapter::Call> calls = adapter->Calls();
   ASSERT_EQ(3u, calls.size());
   for (size_t i = 0; i < 3; i++) {
      EXPECT_EQ(Morvik::Core::gIdlexQueryPropertyCollectorFilterMethodObjects[i], calls[i].method);
      EXPECT_TRUE(calls[i].arguments.empty());
   }
}

TEST(Stubs, ArrayResultsAreNeverNull) {
   Fundix::Ref<RecordingAdapter> adapter = new RecordingAdapter();
   Fundix::Ref<PC> collector = MakeStub<PC>("propertyCollector", adapter.Get());
   Fundix::Ref<Morvik::DataArray<PC::ObjectContent>> contents;
   collector->RetrieveContents(nullptr, contents);
   ASSERT_FALSE(contents.IsNull());
   EXPECT_EQ(0, contents->GetLength());
   Fundix::Ref<Morvik::DataArray<MoRef>> filters;
   collector->GetFilter(filters);
   ASSERT_FALSE(filters.IsNull());
   EXPECT_EQ(0, filters->GetLength());
}

TEST(Stubs, FailuresPassAndBadAnswersAreRefused) {
   Fundix::Ref<RecordingAdapter> adapter = new RecordingAdapter();
   Fundix::Ref<PC> collector = MakeStub<PC>("propertyCollector", adapter.Get());
   Fundix::Ref<PC::Filter> filter = MakeStub<PC::Filter>("f-1", adapter.Get());

   // The host's fault passes unchanged; the out argument keeps its value.
   adapter->failure.reset(new Jex::Fault::NoPermission::Exception());
   Fundix::Ref<PC::UpdateSet> kept = new PC::UpdateSet();
   Fundix::Ref<PC::UpdateSet> updates = kept;
   EXPECT_THROW(collector->WaitForUpdates(Morvik::Optional<std::string>(), updates),
                Jex::Fault::NoPermission::Exception);
   EXPECT_EQ(kept.Get(), updates.Get());
   adapter->failure.reset();

   // A result of the wrong class.
   adapter->answer = new Morvik::Primitive<int>(1);
   EXPECT_THROW(collector->WaitForUpdates(Morvik::Optional<std::string>(), updates),
                Fundix::TypeMismatchException);
   EXPECT_EQ(kept.Get(), updates.Get());

   // A result for a method that declares none: a fault, not the end of the
   // process.
   try {
      collector->CancelWaitForUpdates();
      ADD_FAILURE() << "no exception";
   } catch (const Morvik::Fault::SystemError::Exception& e) {
      EXPECT_EQ("a result for idlex.query.PropertyCollector.cancelWaitForUpdates, which declares "
                "none",
                e.GetFault()->GetReason());
   }

   // No value where the operation returns a primitive or a text.
   adapter->answer = nullptr;
   Fundix::Ref<Jex::AgentManager> agent = MakeStub<Jex::AgentManager>("ha-agent", adapter.Get());
   const struct {
      const char* what;
      std::function<void()> call;
   } missing[] = {
      {"a boolean", [&] { filter->IsPartialUpdates(); }},
      {"a text", [&] { agent->PrepareToUpgrade(); }},
   };
   for (const auto& c : missing) {
      SCOPED_TRACE(c.what);
      try {
         c.call();
         ADD_FAILURE() << "no exception";
      } catch (const Fundix::NotInitializedException& e) {
         EXPECT_NE(std::string::npos, std::string(e.what()).find(" is missing")) << e.what();
      }
   }
}

// What a local probe answers: every value, or none.
class LocalProbe : public TrevaloTesting::Shapes::Probe, public Fundix::ObjectImpl {
public:
   MoRef* GetMoRef() const override { return nullptr; }
   Morvik::Optional<int> ReadCount(const std::string&) override {
      return answers ? Morvik::Optional<int>(3) : Morvik::Optional<int>();
   }
   Morvik::Optional<Fundix::System::DateTime> ReadSince() override {
      return answers ? Morvik::Optional<Fundix::System::DateTime>(Fundix::System::DateTime())
                     : Morvik::Optional<Fundix::System::DateTime>();
   }
   Morvik::Optional<std::string> ReadNote() override {
      return answers ? Morvik::Optional<std::string>("n") : Morvik::Optional<std::string>();
   }
   Morvik::Optional<int32_t> ReadColor() override {
      return answers ? Morvik::Optional<int32_t>(2) : Morvik::Optional<int32_t>();
   }
   bool answers = false;
};

// An optional result that the answer leaves out is an unset holder, on the
// stub's side and on the dispatcher's.
TEST(Stubs, AbsentOptionalResultsAreUnset) {
   TrevaloTesting::RegisterTestTypes();
   namespace Shapes = TrevaloTesting::Shapes;
   Fundix::Ref<RecordingAdapter> adapter = new RecordingAdapter();
   Fundix::Ref<Shapes::Probe> probe = MakeStub<Shapes::Probe>("probe", adapter.Get());
   EXPECT_FALSE(probe->ReadCount("c").IsSet());
   EXPECT_FALSE(probe->ReadSince().IsSet());
   EXPECT_FALSE(probe->ReadNote().IsSet());
   EXPECT_FALSE(probe->ReadColor().IsSet());
   adapter->answer = new Morvik::Primitive<int>(7);
   EXPECT_EQ(7, probe->ReadCount("c").GetValue());
   Fundix::System::DateTime when(2024, 1, 2, 3, 4, 5, 0);
   adapter->answer = new Morvik::Primitive<Fundix::System::DateTime>(when);
   EXPECT_EQ(when, probe->ReadSince().GetValue());
   adapter->answer = new Morvik::Primitive<std::string>("");
   EXPECT_EQ("", probe->ReadNote().GetValue());
   adapter->answer = new Morvik::Primitive<Shapes::Color>(Shapes::Color(1));
   EXPECT_EQ(1, probe->ReadColor().GetValue());
   ASSERT_EQ(8u, adapter->Calls().size());
   EXPECT_EQ("ReadCount", adapter->Calls()[0].method->GetWsdlName());

   Fundix::Ref<LocalProbe> local = new LocalProbe();
   Morvik::ArgumentList args = {new Morvik::Primitive<std::string>("c")};
   for (bool answers : {false, true}) {
      local->answers = answers;
      std::vector<std::string> results;
      for (int32_t index = 0; index < 4; index++) {
         Fundix::Ref<Morvik::Any> result = new Morvik::Primitive<int>(-1);
         Shapes::gTestShapesProbeDescriptor.dispatch(local.Get(), index,
                                                     index == 0 ? args : Morvik::ArgumentList(),
                                                     result);
         results.push_back(result.IsNull() ? "null" : result->GetType()->GetName());
      }
      const std::vector<std::string> set = {"int", "idlex.DateTime", "string",
                                            "test.shapes.Color"};
      EXPECT_EQ(answers ? set : std::vector<std::string>(4, "null"), results);
   }
}

TEST(Stubs, TheToolsApi) {
   Fundix::Ref<RecordingAdapter> adapter = new RecordingAdapter();
   Fundix::Ref<Morvik::Stub> stub;
   Morvik::GetTypeHelper<Jex::ServiceInstance, Morvik::ManagedObjectType>()->CreateStub(
      "ServiceInstance", adapter.Get(), stub);
   Fundix::Ref<Jex::ServiceInstance> instance = Morvik::Narrow<Jex::ServiceInstance>(stub.Get());
   Fundix::Ref<Jex::ServiceInstanceContent> content = new Jex::ServiceInstanceContent();
   adapter->answer = content.Get();
   Fundix::Ref<Jex::ServiceInstanceContent> retrieved;
   instance->RetrieveContent(retrieved);
   EXPECT_EQ(content.Get(), retrieved.Get());
   RecordingAdapter::Call call = adapter->Calls().back();
   EXPECT_EQ("retrieveContent", call.method->GetName());
   EXPECT_EQ("RetrieveServiceContent", call.method->GetWsdlName());
   EXPECT_EQ("jex.ServiceInstance:ServiceInstance", call.moRef->ToString());

   Fundix::Ref<Jex::SessionManager> sessions =
      MakeStub<Jex::SessionManager>("SessionManager", adapter.Get());
   adapter->answer = new Jex::UserSession();
   Fundix::Ref<Jex::UserSession> session;
   sessions->Login("root", "secret", Morvik::Optional<std::string>(), session);
   call = adapter->Calls().back();
   ASSERT_EQ(3u, call.arguments.size());
   EXPECT_EQ("root", Text(call.arguments[0]));
   EXPECT_EQ("secret", Text(call.arguments[1]));
   EXPECT_EQ("null", Text(call.arguments[2]));
   std::vector<Fundix::Ref<Morvik::DataField>> parameters;
   call.method->GetParameters(parameters);
   EXPECT_TRUE(parameters[1]->IsSecret());
   EXPECT_TRUE(parameters[2]->IsOptional());

   Fundix::Ref<Jex::AgentManager> agent = MakeStub<Jex::AgentManager>("ha-agent", adapter.Get());
   adapter->answer = new Morvik::Primitive<std::string>("/var/tmp/upgrade");
   EXPECT_EQ("/var/tmp/upgrade", agent->PrepareToUpgrade());
   EXPECT_EQ("Host.Local.InstallAgent",
             adapter->Calls().back().method->GetPrivId(agent->GetType()));
   adapter->answer = nullptr;
   agent->Upgrade(Morvik::Optional<std::string>(), Morvik::Optional<std::string>());
   call = adapter->Calls().back();
   EXPECT_EQ("Upgrade", call.method->GetWsdlName());
   EXPECT_EQ("null", Text(call.arguments.at(0)));
   EXPECT_EQ("null", Text(call.arguments.at(1)));
}

TEST(Stubs, OneStubServesSeveralThreadsAtOnce) {
   Fundix::Ref<RecordingAdapter> adapter = new RecordingAdapter();
   Fundix::Ref<PC> collector = MakeStub<PC>("propertyCollector", adapter.Get());
   const int kThreads = 8;
   const int kCalls = 50;
   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([&collector, t] {
         for (int i = 0; i < kCalls; i++) {
            Fundix::Ref<PC::UpdateSet> updates;
            collector->CheckForUpdates(Morvik::Optional<std::string>(std::to_string(t)), updates);
         }
      });
   }
   for (std::thread& thread : threads) {
      thread.join();
   }
   std::vector<RecordingAdapter::Call> calls = adapter->Calls();
   ASSERT_EQ(size_t(kThreads * kCalls), calls.size());
   // Each call carried its own argument list; all named the one reference.
   std::vector<int> perThread(kThreads);
   for (const RecordingAdapter::Call& call : calls) {
      perThread.at(std::stoi(Text(call.arguments.at(0))))++;
      EXPECT_EQ(calls[0].moRef.Get(), call.moRef.Get());
   }
   EXPECT_EQ(std::vector<int>(kThreads, kCalls), perThread);
}

}  // namespace
