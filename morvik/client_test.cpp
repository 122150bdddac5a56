#include "morvik/client.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "fundix/main/exception.h"
#include "public/morvik/Primitive.h"
#include "testing/morvik/recordingAdapter.h"
#include "testing/morvik/testTypes.h"

namespace {

using Fundix::Ref;
using Morvik::Any;
using Morvik::Primitive;
using Morvik::RequestContext;
using TrevaloTesting::RecordingAdapter;
using TrevaloTesting::TestCheckerStub;

Ref<RequestContext> NewContext(std::initializer_list<std::pair<std::string, std::string>> values) {
   Ref<RequestContext> context;
   Morvik::CreateRequestContext(nullptr, context);
   for (const auto& [key, value] : values) {
      context->SetValue(key, Ref<Any>(new Primitive<std::string>(value)).Get());
   }
   return context;
}

// The context's value of key as text; "-" when absent.
std::string ValueOf(RequestContext* context, const std::string& key) {
   if (context == nullptr) return "(no context)";
   Ref<Any> value;
   context->GetValue(key, value);
   return value ? Narrow<Primitive<std::string>>(value.Get())->GetValue() : "-";
}

size_t KeyCount(RequestContext* context) {
   std::set<std::string> keys;
   context->GetKeys(keys);
   return keys.size();
}

class ClientTest : public ::testing::Test {
protected:
   void SetUp() override {
      TrevaloTesting::RegisterTestTypes();
      Morvik::SetThreadRequestContext(nullptr);
      adapter = new RecordingAdapter();
   }
   void TearDown() override { Morvik::SetThreadRequestContext(nullptr); }

   Morvik::ManagedMethod* Method() { return TrevaloTesting::gTestCheckerMethodObjects[0]; }

   Ref<RecordingAdapter> adapter;
};

TEST_F(ClientTest, EachInvokeFormReachesItsAdapterOperationWithTheStubsReference) {
   Ref<TestCheckerStub> stub = new TestCheckerStub("vm-1", adapter.Get(), nullptr);
   adapter->answer = new Primitive<int>(7);
   Morvik::ArgumentList args = {new Primitive<int>(1), nullptr};
   Ref<Any> result;
   stub->InvokeMethod(Method(), args, result);
   EXPECT_EQ(7, Narrow<Primitive<int>>(result.Get())->GetValue());
   stub->InvokeMethodNoTask(Method(), args, result);
   Ref<Fundix::System::ScheduledItem> item;
   stub->InvokeMethodScheduled(Method(), args, {}, item);
   stub->InvokeMethodScheduledNoTask(Method(), args, {}, item);

   std::vector<RecordingAdapter::Call> calls = adapter->Calls();
   ASSERT_EQ(4u, calls.size());
   const bool expected[4][2] = {{true, false}, {false, false}, {true, true}, {false, true}};
   for (size_t i = 0; i < calls.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(expected[i][0], calls[i].asTask);
      EXPECT_EQ(expected[i][1], calls[i].scheduled);
      EXPECT_EQ(stub->GetMoRef(), calls[i].moRef.Get());
      EXPECT_EQ(Method(), calls[i].method);
      EXPECT_EQ(args, calls[i].arguments);
      EXPECT_EQ(nullptr, calls[i].context.Get());
   }
   EXPECT_EQ("test.Checker:vm-1", stub->GetMoRef()->ToString());
   EXPECT_FALSE(stub->GetMoRef()->HasServerGuid());
}

TEST_F(ClientTest, TheAdaptersExceptionReachesTheCallerUnchanged) {
   Ref<TestCheckerStub> stub = new TestCheckerStub("vm-1", adapter.Get(), nullptr);
   adapter->failure.reset(new Fundix::TimeoutException());
   Ref<Any> result;
   EXPECT_THROW(stub->InvokeMethod(Method(), {}, result), Fundix::TimeoutException);
}

TEST_F(ClientTest, TheCallCarriesTheThreadsContextOverTheStubsOwn) {
   Ref<RequestContext> own = NewContext({{"a", "stub"}, {"b", "stub"}});
   Ref<RequestContext> thread = NewContext({{"b", "thread"}, {"c", "thread"}});
   struct Case {
      const char* name;
      RequestContext* own;
      RequestContext* thread;
      const char* a;
      const char* b;
      const char* c;
   } cases[] = {
      {"neither", nullptr, nullptr, "(no context)", "(no context)", "(no context)"},
      {"stub only", own.Get(), nullptr, "stub", "stub", "-"},
      {"thread only", nullptr, thread.Get(), "-", "thread", "thread"},
      {"both", own.Get(), thread.Get(), "stub", "thread", "thread"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Ref<TestCheckerStub> stub = new TestCheckerStub("vm-1", adapter.Get(), c.own);
      Morvik::SetThreadRequestContext(c.thread);
      Ref<Any> result;
      stub->InvokeMethod(Method(), {}, result);
      RequestContext* sent = adapter->Calls().back().context.Get();
      EXPECT_EQ(c.a, ValueOf(sent, "a"));
      EXPECT_EQ(c.b, ValueOf(sent, "b"));
      EXPECT_EQ(c.c, ValueOf(sent, "c"));
      if (c.own != nullptr && c.thread != nullptr) {
         // A fresh merge: neither input is the call's context.
         EXPECT_NE(c.own, sent);
         EXPECT_NE(c.thread, sent);
      } else if (c.own != nullptr || c.thread != nullptr) {
         EXPECT_EQ(c.own != nullptr ? c.own : c.thread, sent);
      }
   }
   // Neither input changed.
   EXPECT_EQ("stub", ValueOf(own.Get(), "b"));
   EXPECT_EQ("-", ValueOf(own.Get(), "c"));
   EXPECT_EQ("-", ValueOf(thread.Get(), "a"));
}

TEST_F(ClientTest, SetRequestContextReplacesTheStubsOwn) {
   Ref<RequestContext> first = NewContext({});
   Ref<RequestContext> second = NewContext({});
   Ref<TestCheckerStub> stub = new TestCheckerStub("vm-1", adapter.Get(), first.Get());
   EXPECT_EQ(2, first->GetRefCount());
   stub->SetRequestContext(second.Get());
   EXPECT_EQ(second.Get(), stub->GetRequestContext());
   EXPECT_EQ(1, first->GetRefCount());
   stub->SetRequestContext(nullptr);
   EXPECT_EQ(nullptr, stub->GetRequestContext());
   EXPECT_EQ(1, second->GetRefCount());
}

TEST_F(ClientTest, ThreadsRacingForTheReferenceGetOneObjectHeldOnce) {
   for (int round = 0; round < 20; ++round) {
      Ref<TestCheckerStub> stub = new TestCheckerStub("vm-2", adapter.Get(), nullptr);
      constexpr int kThreads = 8;
      std::latch start(kThreads);
      std::vector<Morvik::MoRef*> seen(kThreads);
      std::vector<std::thread> threads;
      for (int i = 0; i < kThreads; ++i) {
         threads.emplace_back([&, i] {
            start.arrive_and_wait();
            seen[i] = stub->GetMoRef();
         });
      }
      for (std::thread& thread : threads) thread.join();
      for (Morvik::MoRef* moRef : seen) ASSERT_EQ(seen[0], moRef);
      EXPECT_EQ(1, seen[0]->GetRefCount());
   }
}

TEST_F(ClientTest, AScopeOnAThreadWithoutContextInstallsOneAndEmptiesItAgain) {
   {
      Morvik::ScopedRequestContextValue scope(nullptr, "operationID", "op-1");
      Ref<RequestContext> installed = Morvik::GetThreadRequestContext();
      ASSERT_TRUE(installed);
      EXPECT_EQ("op-1", ValueOf(installed.Get(), "operationID"));
   }
   Ref<RequestContext> after = Morvik::GetThreadRequestContext();
   ASSERT_TRUE(after);
   EXPECT_EQ(0u, KeyCount(after.Get()));
}

TEST_F(ClientTest, AScopeRestoresTheValueItReplaced) {
   Ref<RequestContext> context = NewContext({{"operationID", "outer"}});
   Morvik::SetThreadRequestContext(context.Get());
   Ref<Fundix::Object> held = new Primitive<int>(1);
   {
      Morvik::ScopedRequestContextValue scope(held.Get(), "operationID", "inner");
      EXPECT_EQ("inner", ValueOf(context.Get(), "operationID"));
      EXPECT_EQ(2, held->GetRefCount());
   }
   EXPECT_EQ("outer", ValueOf(context.Get(), "operationID"));
   EXPECT_EQ(1, held->GetRefCount());
   EXPECT_EQ(context.Get(), Morvik::GetThreadRequestContext().Get());
}

TEST_F(ClientTest, AssignChangesInPlaceOrMovesToAnotherKey) {
   Ref<RequestContext> context = NewContext({{"k1", "before1"}, {"k2", "before2"}});
   Morvik::SetThreadRequestContext(context.Get());
   {
      Morvik::ScopedRequestContextValue scope(nullptr, "k1", "a");
      scope.Assign("k1", "b");
      scope.Assign("k1", "c");
      EXPECT_EQ("c", ValueOf(context.Get(), "k1"));
      // Moving restores k1 to what it was before the scope, not to "b".
      scope.Assign("k2", "d");
      EXPECT_EQ("before1", ValueOf(context.Get(), "k1"));
      EXPECT_EQ("d", ValueOf(context.Get(), "k2"));
   }
   EXPECT_EQ("before1", ValueOf(context.Get(), "k1"));
   EXPECT_EQ("before2", ValueOf(context.Get(), "k2"));
   EXPECT_EQ(2u, KeyCount(context.Get()));
}

TEST_F(ClientTest, ScopesNestAndUnwindInOrder) {
   {
      Morvik::ScopedRequestContextValue outer(nullptr, "operationID", "outer");
      {
         Morvik::ScopedRequestContextValue inner(nullptr, "operationID", "inner");
         EXPECT_EQ("inner", ValueOf(Morvik::GetThreadRequestContext().Get(), "operationID"));
      }
      EXPECT_EQ("outer", ValueOf(Morvik::GetThreadRequestContext().Get(), "operationID"));
   }
   EXPECT_EQ("-", ValueOf(Morvik::GetThreadRequestContext().Get(), "operationID"));
}

TEST_F(ClientTest, TheTruncatingWriterPassesWhatFitsThenStops) {
   Ref<Fundix::StringWriter> inner;
   Fundix::CreateStringWriter(inner);
   Ref<Morvik::ThrowingTruncatingWriter> writer =
      new Morvik::ThrowingTruncatingWriter(inner.Get(), 10);
   writer->Write("abcdef", 6);
   writer->Write("ghi", -1);
   EXPECT_THROW(writer->Write("ghijkl", 6), Morvik::StopVisiting);
   EXPECT_EQ("abcdefghij", inner->GetString());
}

}  // namespace
