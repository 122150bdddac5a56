// The service-state pings of the SOAP stub adapter against the simulated
// host: when pings go out, what each kind of answer does in each ping state,
// the resets they cause, and what they carry.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "fundix/asio/poolTesting.h"
#include "fundix/main/app.h"
#include "fundix/main/config.h"
#include "fundix/main/exception.h"
#include "fundix/system/timerThread.h"
#include "public/fundix/scopeGuard.h"
#include "morvik/responseBounds.h"
#include "testing/logCapture.h"
#include "testing/soapApi/soapHostTest.h"

namespace {

using Fundix::Ref;
using Morvik::SoapStubAdapter;
using TrevaloTesting::WaitFor;
using TrevaloTesting::SoapApi::CompletionInto;
using TrevaloTesting::SoapApi::Ending;
using TrevaloTesting::SoapApi::kLongInterval;
using TrevaloTesting::SoapApi::Occurrences;
using TrevaloTesting::SoapApi::Outcome;
using TrevaloTesting::SoapApi::Ping;
using TrevaloTesting::SoapApi::PoolThread;
using TrevaloTesting::SoapApi::WidgetStub;

// A setting of the application's configuration while it lives.
class SettingScope {
public:
   SettingScope(const char* key, const std::string& value) : _key(key) {
      Fundix::Service::GetApp()->GetConfig()->GetRootView(_root);
      _root->Set(_key, value);
   }
   ~SettingScope() { _root->Remove(_key); }
   SettingScope(const SettingScope&) = delete;
   SettingScope& operator=(const SettingScope&) = delete;

private:
   const char* _key;
   Ref<Fundix::Service::Config::View> _root;
};

int OpenDescriptors() {
   int count = 0;
   for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      count++;
   }
   return count;
}

class SoapPingTest : public TrevaloTesting::SoapApi::SoapHostTest {
protected:
   // Rename answers nothing from now on: a call of it stays in flight.
   void SilenceRename(const std::string& serviceAction = "") {
      sim->SetFaults("h1", R"({"soap:Rename": "silence")" +
                              (serviceAction.empty() ? "" : ", \"soap:service\": " + serviceAction) +
                              "}");
   }
};

TEST_F(SoapPingTest, OneCallArmsTheTimerASecondPingsAtOnceWithTheMainCookies) {
   ASSERT_TRUE(Start());
   sim->SetFaults("h1", R"({"soap:service": {"headers": [["Set-Cookie", "pingcookie=1"]]}})");
   Ref<Fundix::Http::UserAgent> agent = NewAgent("jex_session=\"s-1\"");
   Ref<SoapStubAdapter> adapter = NewAdapter({}, kLongInterval, {}, agent.Get());
   Ref<WidgetStub> widget = new WidgetStub("w-1", adapter.Get());

   widget->Reset();
   auto state = State(adapter.Get());
   EXPECT_TRUE(state.pingIntervalTimer);
   EXPECT_TRUE(state.firstInterval);
   EXPECT_FALSE(state.pingRequest);
   EXPECT_EQ(0, Count("soap:request:service"));

   // Within the first interval: a ping at once.
   widget->Reset();
   ASSERT_TRUE(WaitFor([&] { return State(adapter.Get()).ping == Ping::active; }));
   state = State(adapter.Get());
   EXPECT_EQ("inst-1", state.instanceId);
   EXPECT_FALSE(state.pingIntervalTimer);
   EXPECT_TRUE(state.firstInterval);
   EXPECT_EQ(1, Count("soap:request:service"));

   // The ping carried the main cookie; its own cookie never reached the
   // main store.
   std::string records = Records();
   EXPECT_NE(std::string::npos, records.find(R"("path": "/sdk/jexService/service")"));
   EXPECT_EQ(3, Occurrences(records, R"(["Cookie", "jex_session=\"s-1\"; $Path=/"])")) << records;
   Ref<Fundix::Http::Cookie> cookie;
   EXPECT_FALSE(agent->GetCookieStore()->GetCookie("pingcookie", cookie));
}

TEST_F(SoapPingTest, ASingleShortCallSendsNoPingAndTheRunEnds) {
   ASSERT_TRUE(Start());
   constexpr int64_t kIntervalMicros = 1'000'000;
   Ref<SoapStubAdapter> adapter = NewAdapter({}, kIntervalMicros, {});
   Ref<WidgetStub> widget = new WidgetStub("w-1", adapter.Get());
   auto started = std::chrono::steady_clock::now();
   widget->Reset();
   // A call still in flight when the timer fires is a long call, which is
   // pinged for: on a machine this slow the case cannot be shown.
   if (std::chrono::steady_clock::now() - started >= std::chrono::microseconds(kIntervalMicros)) {
      GTEST_SKIP() << "the call outlasted the ping interval";
   }
   // The timer fires, finds no call and ends the run.
   ASSERT_TRUE(WaitFor([&] { return !State(adapter.Get()).pingIntervalTimer; }));
   EXPECT_TRUE(State(adapter.Get()).firstInterval);
   EXPECT_EQ(0, Count("soap:request:service"));
}

TEST_F(SoapPingTest, NoPingsAtAllWithAnIntervalOfMinusOne) {
   ASSERT_TRUE(Start());
   Ref<SoapStubAdapter> adapter = NewAdapter({}, -1, {});
   Ref<WidgetStub> widget = new WidgetStub("w-1", adapter.Get());
   for (int i = 0; i < 3; i++) widget->Reset();
   auto state = State(adapter.Get());
   EXPECT_EQ(Ping::disabled, state.ping);
   EXPECT_FALSE(state.pingIntervalTimer);
   EXPECT_FALSE(state.pingAgent);
}

TEST_F(SoapPingTest, NotFoundOnTheFirstPingDisablesPingsWithAVerboseLine) {
   ASSERT_TRUE(Start());
   sim->SetFaults("h1", R"({"soap:service": {"status": 404}})");
   TrevaloTesting::LogCapture log("verbose");
   Ref<SoapStubAdapter> adapter = NewAdapter({}, kLongInterval, {});
   Ref<WidgetStub> widget = new WidgetStub("w-1", adapter.Get());
   widget->Reset();
   widget->Reset();
   ASSERT_TRUE(WaitFor([&] { return State(adapter.Get()).ping == Ping::disabled; }));
   EXPECT_NE(std::string::npos,
             log.Records().find("[verbose] initial service state request failed, disabling "
                                "pings. error=HTTP Status:404 'Not Found'"))
      << log.Records();
   // Calls go on; no ping follows.
   for (int i = 0; i < 3; i++) EXPECT_EQ("ok renamed", Outcome([&] { return widget->Rename("x"); }));
   EXPECT_EQ(1, Count("soap:request:service"));
   EXPECT_FALSE(State(adapter.Get()).pingAgent);
}

// The main agent of an adapter, whose connection specification goes
// missing once lost is set: the ping agent, made over it at the first
// ping, then cannot be made.
class SpecLosingAgent : public Fundix::Http::UserAgent, public Fundix::ObjectImpl {
public:
   explicit SpecLosingAgent(Fundix::Http::UserAgent* inner) : _inner(inner) {}

   void SendRequest(Fundix::Http::ClientRequest* request,
                    Ref<Fundix::Http::ClientResponse>& response) override {
      _inner->SendRequest(request, response);
   }
   void AsyncSendRequest(Fundix::Http::ClientRequest* request, const ResponseCallback& callback,
                         Ref<Fundix::Http::PendingRequestItem>& pending) override {
      _inner->AsyncSendRequest(request, callback, pending);
   }
   void WaitForResponse(Fundix::Http::PendingRequestItem* pending,
                        Ref<Fundix::Http::ClientResponse>& response) override {
      _inner->WaitForResponse(pending, response);
   }
   void WaitForResponse(Fundix::Http::PendingRequestItem* pending, int64_t timeoutMicros,
                        Ref<Fundix::Http::ClientResponse>& response) override {
      _inner->WaitForResponse(pending, timeoutMicros, response);
   }
   void CloseIdleConnections() override { _inner->CloseIdleConnections(); }
   Fundix::Http::HttpConnectionPool* GetConnectionPool() override {
      return _inner->GetConnectionPool();
   }
   Fundix::Http::ConnectionSpec* GetConnectionSpec() override {
      return lost ? nullptr : _inner->GetConnectionSpec();
   }
   Fundix::Http::CookieStore* GetCookieStore() override { return _inner->GetCookieStore(); }
   void GetBindingInfo(const std::type_info& type, Ref<Fundix::System::BindingInfo>& first,
                       Ref<Fundix::System::BindingInfo>& second) override {
      _inner->GetBindingInfo(type, first, second);
   }

   std::atomic<bool> lost{false};

private:
   Ref<Fundix::Http::UserAgent> _inner;
};

// A ping agent that cannot be made leaves the adapter working without
// pings, and the log says why.
TEST_F(SoapPingTest, APingAgentThatCannotBeMadeDisablesPingsAndCallsGoOn) {
   ASSERT_TRUE(Start());
   TrevaloTesting::LogCapture log("error");
   Ref<SpecLosingAgent> agent = new SpecLosingAgent(NewAgent().Get());
   Ref<SoapStubAdapter> adapter = NewAdapter({}, kLongInterval, {}, agent.Get());
   Ref<WidgetStub> widget = new WidgetStub("w-1", adapter.Get());
   widget->Reset();
   agent->lost = true;
   // Within the first interval: the ping would go out at once.
   EXPECT_EQ("ok renamed", Outcome([&] { return widget->Rename("x"); }));
   auto state = State(adapter.Get());
   EXPECT_EQ(Ping::disabled, state.ping);
   EXPECT_FALSE(state.pingAgent);
   EXPECT_FALSE(state.pingRequest);
   EXPECT_FALSE(state.pingTimeoutTimer);
   EXPECT_NE(std::string::npos,
             log.Records().find("[error] service state agent could not be made, disabling "
                                "pings. error="))
      << log.Records();
   for (int i = 0; i < 3; i++) EXPECT_EQ("ok renamed", Outcome([&] { return widget->Rename("x"); }));
   EXPECT_EQ(0, Count("soap:request:service"));
}

TEST_F(SoapPingTest, ARefusalAfterAnActivePingResetsAndEndsTheWaitingCall) {
   ASSERT_TRUE(Start());
   TrevaloTesting::LogCapture log("verbose");
   Ref<SoapStubAdapter> adapter = NewAdapter(-1, 100'000, {});
   Ref<WidgetStub> widget = new WidgetStub("w-1", adapter.Get());
   SilenceRename();
   std::string waiting;
   std::thread caller = PoolThread([&] { waiting = Outcome([&] { return widget->Rename("x"); }); });
   ASSERT_TRUE(WaitFor([&] { return State(adapter.Get()).ping == Ping::active; }));
   SilenceRename(R"({"status": 503})");
   caller.join();
   EXPECT_EQ("Canceled Operation was canceled", waiting);
   std::string records = log.Records();
   EXPECT_EQ(1, Occurrences(records, "[warning] Terminating invocation: server="));
   EXPECT_NE(std::string::npos,
             records.find(" : service state request failed: HTTP Status:503 'Service "
                          "Unavailable'"))
      << records;
   auto state = State(adapter.Get());
   EXPECT_EQ(Ping::active, state.ping);
   EXPECT_EQ(0u, state.requests);
   // The adapter goes on.
   sim->SetFaults("h1", "{}");
   EXPECT_EQ("ok renamed", Outcome([&] { return widget->Rename("x"); }));
}

TEST_F(SoapPingTest, AnUnansweredPingTimesOutAndResets) {
   ASSERT_TRUE(Start());
   TrevaloTesting::LogCapture log("verbose");
   Ref<SoapStubAdapter> adapter = NewAdapter(-1, 100'000, 1'000'000);
   Ref<WidgetStub> widget = new WidgetStub("w-1", adapter.Get());
   SilenceRename(R"("silence")");
   std::string waiting;
   std::thread caller = PoolThread([&] { waiting = Outcome([&] { return widget->Rename("x"); }); });
   caller.join();
   EXPECT_EQ("Canceled Operation was canceled", waiting);
   EXPECT_NE(std::string::npos,
             log.Records().find(" : service state request timed out after 1 seconds"));
   EXPECT_EQ(Ping::initial, State(adapter.Get()).ping);
}

TEST_F(SoapPingTest, AChangedInstanceIdIsStoredAndNothingEnds) {
   ASSERT_TRUE(Start());
   TrevaloTesting::LogCapture log("verbose");
   Ref<SoapStubAdapter> adapter = NewAdapter(-1, 20'000, {});
   Ref<WidgetStub> widget = new WidgetStub("w-1", adapter.Get());
   SilenceRename(R"({"instanceId": "changing"})");
   auto ending = std::make_shared<Ending>();
   Ref<Fundix::System::ScheduledItem> item;
   widget->RenameScheduled("x", CompletionInto(ending), item);
   ASSERT_TRUE(WaitFor([&] { return State(adapter.Get()).instanceId == "inst-1-3"; }));
   EXPECT_EQ(0, ending->count.load());
   EXPECT_EQ(std::string::npos, log.Records().find("Terminating invocation"));
   EXPECT_TRUE(item->Cancel());
   ASSERT_TRUE(WaitFor([&] { return ending->count == 1; }));
   EXPECT_EQ("Operation was canceled", ending->text);
}

// Every kind of ping answer in both states that see answers: never an
// invariant or an impossible state, and each ends as the ping rules say.
TEST_F(SoapPingTest, EveryAnswerKindInEveryPingState) {
   ASSERT_TRUE(Start());
   // Trivia: the document texts are formatted too.
   TrevaloTesting::LogCapture log("trivia");
   enum Result { kActive, kDisabled, kResetInitial, kResetActive };
   struct Case {
      const char* name;
      const char* action;  // of the step "soap:service"
      Result fromInitial;
      Result fromActive;
      const char* disabledLevel;  // of the line that disables pings at once
   } cases[] = {
      {"document", R"({"instanceId": "other", "times": 1})", kActive, kActive, nullptr},
      {"no instance id", R"({"body": "<service><version>1</version></service>", "times": 1})",
       kDisabled, kResetActive, "error"},
      {"empty instance id", R"({"body": "<service><instanceId/></service>", "times": 1})",
       kDisabled, kResetActive, "error"},
      {"not XML", R"({"malformed": true, "times": 1})", kDisabled, kResetActive, "error"},
      {"another element", R"({"body": "<state><instanceId>i</instanceId></state>", "times": 1})",
       kDisabled, kResetActive, "error"},
      {"404", R"({"status": 404, "times": 1})", kDisabled, kResetActive, "verbose"},
      {"501", R"({"status": 501, "times": 1})", kDisabled, kResetActive, "verbose"},
      {"503", R"({"status": 503, "times": 1})", kDisabled, kResetActive, "error"},
      {"empty", R"({"body": "", "times": 1})", kDisabled, kResetActive, "error"},
      {"closed", R"("close")", kResetInitial, kResetActive, nullptr},
      {"silent", R"("silence")", kResetInitial, kResetActive, nullptr},
   };
   for (const Case& c : cases) {
      for (bool active : {false, true}) {
         SCOPED_TRACE(std::string(c.name) + (active ? " after an active ping" : " first"));
         Ref<SoapStubAdapter> adapter = NewAdapter(-1, 20'000, 1'000'000);
         Ref<WidgetStub> widget = new WidgetStub("w-1", adapter.Get());
         SilenceRename(active ? "" : c.action);
         auto ending = std::make_shared<Ending>();
         Ref<Fundix::System::ScheduledItem> item;
         widget->RenameScheduled("x", CompletionInto(ending), item);
         if (active) {
            ASSERT_TRUE(WaitFor([&] { return State(adapter.Get()).ping == Ping::active; }));
            SilenceRename(c.action);
         }
         const Result expected = active ? c.fromActive : c.fromInitial;
         const int pings = Count("soap:request:service");
         const size_t logged = log.Records().size();
         switch (expected) {
            case kActive:
               // Two more pings answered, the call untouched.
               ASSERT_TRUE(WaitFor([&] { return Count("soap:request:service") >= pings + 2; }));
               EXPECT_EQ(Ping::active, State(adapter.Get()).ping);
               EXPECT_EQ(0, ending->count.load());
               break;
            case kDisabled: {
               ASSERT_TRUE(WaitFor([&] { return State(adapter.Get()).ping == Ping::disabled; }));
               EXPECT_EQ(0, ending->count.load());
               // Said with its reason, as for a refused first ping.
               const std::string lines = log.Records().substr(logged);
               const std::string line = std::string("[") + c.disabledLevel +
                                        "] initial service state request failed, disabling "
                                        "pings. error=";
               const size_t at = lines.find(line);
               ASSERT_NE(std::string::npos, at) << lines;
               EXPECT_NE('\n', lines[at + line.size()]) << lines;
               break;
            }
            case kResetInitial:
            case kResetActive:
               ASSERT_TRUE(WaitFor([&] { return ending->count == 1; }));
               EXPECT_EQ("Operation was canceled", ending->text);
               EXPECT_EQ(expected == kResetActive ? Ping::active : Ping::initial,
                         State(adapter.Get()).ping);
               break;
         }
         item->Cancel();
         ASSERT_TRUE(WaitFor([&] { return ending->count == 1; }));
         adapter->CloseNow();
         EXPECT_EQ(Ping::disabled, State(adapter.Get()).ping);
      }
   }
}

// The ping's answer is outside input read on a completion thread, with the
// bounds of a call's answer: its body ("maxResponseBytes"), one text in it
// ("maxTextBytes", here the default) and the ping time-out for the whole
// answer. Each ends the reading soon after its bound (what the host sent
// and that it saw the connection go show it) and counts as the ping's
// failure: a first ping's unusable answer switches pings off, one that
// passes the time-out resets the adapter.
TEST_F(SoapPingTest, ThePingsAnswerHasTheBoundsOfACallsAnswer) {
   ASSERT_TRUE(Start());
   struct Case {
      const char* name;
      const char* action;  // of the step "soap:service"
      bool bounded;        // by 4 MiB, else by the default of 64 MiB
      const char* event;   // what the host counts as it sends
      int most;            // of those, by the time the reading ended
      const char* failure;
      bool reset;
   } cases[] = {
       {"endless", R"({"endless": true})", true, "soap:MiB", 12,
        "] is longer than 1048576 bytes (morvik/soapStubAdapter/maxResponseBytes)", false},
       {"endless, chunked", R"({"endless": true, "chunkBytes": 65536})", true, "soap:MiB", 12,
        "] is longer than 1048576 bytes", false},
       {"a huge comment",
        R"({"huge": {"kind": "comment", "bytes": 20971520}, "chunkBytes": 65536})", true,
        "soap:MiB", 12, "] is longer than 1048576 bytes", false},
       // The document's memory is bounded before its text is.
       {"a huge instance id",
        R"({"huge": {"kind": "text", "bytes": 41943040}, "chunkBytes": 65536})", false, "soap:MiB",
        32, "parsing aborted (XML document takes too much memory: ", false},
       {"dripped", R"({"dripMs": 100})", true, "soap:drip", 40,
        "service state request timed out after 1 seconds", true},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      TrevaloTesting::LogCapture log("verbose");
      std::optional<SettingScope> bound;
      if (c.bounded) {
         bound.emplace(Morvik::kMaxResponseBytesKey, "1048576");
      }
      // The time-out only where it is the bound: a slow machine may take
      // a while to read 16 MiB.
      Ref<SoapStubAdapter> adapter = NewAdapter(-1, 20'000, c.reset ? 1'000'000 : 600'000'000);
      Ref<WidgetStub> widget = new WidgetStub("w-1", adapter.Get());
      SilenceRename(c.action);
      const int sent = Count(c.event);
      const int abandoned = Count("soap:abandoned");
      auto ending = std::make_shared<Ending>();
      Ref<Fundix::System::ScheduledItem> item;
      widget->RenameScheduled("x", CompletionInto(ending), item);
      if (c.reset) {
         ASSERT_TRUE(WaitFor([&] { return ending->count == 1; }));
         EXPECT_EQ("Operation was canceled", ending->text);
         EXPECT_EQ(Ping::initial, State(adapter.Get()).ping);
      } else {
         ASSERT_TRUE(WaitFor([&] { return State(adapter.Get()).ping == Ping::disabled; }));
         EXPECT_EQ(0, ending->count.load());
      }
      EXPECT_NE(std::string::npos, log.Records().find(c.failure)) << log.Records();
      EXPECT_FALSE(State(adapter.Get()).pingAnswer);
      // The host saw the connection go, well short of what it had to send.
      ASSERT_TRUE(WaitFor([&] { return Count("soap:abandoned") > abandoned; }));
      EXPECT_LE(Count(c.event) - sent, c.most);
      item->Cancel();
      ASSERT_TRUE(WaitFor([&] { return ending->count == 1; }));
      adapter->CloseNow();
   }
}

// A close (the end of a host's check) ends the ping whose answer is being
// read: its read ends, its connection is closed and the completion thread
// that read it lets the adapter go, although the answer would go on for
// ever and the ping time-out is far.
TEST_F(SoapPingTest, ClosingTheAdapterEndsThePingWhoseAnswerIsRead) {
   ASSERT_TRUE(Start());
   // Asked first: the control connection to the host is then open already.
   const int abandoned = Count("soap:abandoned");
   const int descriptors = OpenDescriptors();
   Ref<SoapStubAdapter> adapter = NewAdapter(-1, 20'000, {});
   Ref<WidgetStub> widget = new WidgetStub("w-1", adapter.Get());
   // Refs of the adapter: this one and the fixture's.
   const int32_t owners = adapter->GetRefCount();
   SilenceRename(R"({"endless": true, "dripMs": 20})");
   auto ending = std::make_shared<Ending>();
   Ref<Fundix::System::ScheduledItem> item;
   widget->RenameScheduled("x", CompletionInto(ending), item);
   // The ping's body is coming.
   ASSERT_TRUE(WaitFor([&] { return Count("soap:drip") > 3; }));
   adapter->CloseNow();
   ASSERT_TRUE(WaitFor([&] { return ending->count == 1; }));
   EXPECT_EQ("Operation was canceled", ending->text);
   ASSERT_TRUE(WaitFor([&] { return Count("soap:abandoned") > abandoned; }));
   EXPECT_TRUE(WaitFor([&] { return adapter->GetRefCount() == owners; }))
       << adapter->GetRefCount() << " refs, " << owners << " expected";
   EXPECT_TRUE(WaitFor([&] { return OpenDescriptors() <= descriptors; }))
       << OpenDescriptors() << " descriptors open, " << descriptors << " before";
   EXPECT_EQ(Ping::disabled, State(adapter.Get()).ping);
}

// A host's text reaches a trivia line cut to a few KiB: a document of 1 MiB
// (its instance id) is not logged whole, nor is the id.
TEST_F(SoapPingTest, TriviaLinesShowTheStartOfALongDocument) {
   ASSERT_TRUE(Start());
   TrevaloTesting::LogCapture log("trivia");
   Ref<SoapStubAdapter> adapter = NewAdapter(-1, 20'000, {});
   Ref<WidgetStub> widget = new WidgetStub("w-1", adapter.Get());
   SilenceRename(R"({"huge": {"kind": "text", "bytes": 1048576}})");
   auto ending = std::make_shared<Ending>();
   Ref<Fundix::System::ScheduledItem> item;
   widget->RenameScheduled("x", CompletionInto(ending), item);
   ASSERT_TRUE(WaitFor([&] { return State(adapter.Get()).ping == Ping::active; }));
   EXPECT_EQ(1048576u, State(adapter.Get()).instanceId.size());
   item->Cancel();
   ASSERT_TRUE(WaitFor([&] { return ending->count == 1; }));
   adapter->CloseNow();
   const std::string records = log.Records();
   const size_t document = records.find("Got service state document\n");
   ASSERT_NE(std::string::npos, document) << records.substr(0, 2000);
   EXPECT_LT(records.find("<service><instanceId>xxx", document) - document, 100u);
   EXPECT_NE(std::string::npos, records.find("xxx... (10486", document));
   EXPECT_NE(std::string::npos,
             records.find("service state setting instance id to " + std::string(4096, 'x') +
                          "... (1048576 bytes in all)\n"));
   EXPECT_LT(records.size(), 64u * 1024) << records.substr(0, 2000);
}

// The ping's timers are no task work: with every task thread held, the
// state of a fleet larger than TaskMax, the interval pings of an honest host
// keep coming during a long call, and a ping that gets no answer ends the
// call in flight at the ping time-out. (As task work, neither timer fired
// until a task thread was free.)
TEST_F(SoapPingTest, ThePingsTimersFireWhileEveryTaskThreadIsHeld) {
   ASSERT_TRUE(Start());
   TrevaloTesting::TaskThreadsHeld held;
   ASSERT_TRUE(held.Holding());
   {
      Ref<SoapStubAdapter> adapter = NewAdapter(-1, 20'000, 600'000'000);
      Ref<WidgetStub> widget = new WidgetStub("w-1", adapter.Get());
      SilenceRename();
      const int pings = Count("soap:request:service");
      std::thread caller = PoolThread([&] { Outcome([&] { return widget->Rename("x"); }); });
      EXPECT_TRUE(WaitFor([&] { return Count("soap:request:service") - pings >= 5; }))
          << Count("soap:request:service") - pings << " pings";
      EXPECT_EQ(Ping::active, State(adapter.Get()).ping);
      adapter->CloseNow();
      caller.join();
   }
   {
      TrevaloTesting::LogCapture log("verbose");
      Ref<SoapStubAdapter> adapter = NewAdapter(-1, 20'000, 1'000'000);
      Ref<WidgetStub> widget = new WidgetStub("w-1", adapter.Get());
      SilenceRename(R"("silence")");
      auto waiting = std::make_shared<std::string>();
      auto ended = std::make_shared<std::atomic<bool>>(false);
      std::thread caller = PoolThread([&widget, waiting, ended] {
         *waiting = Outcome([&] { return widget->Rename("x"); });
         *ended = true;
      });
      EXPECT_TRUE(WaitFor([&] { return ended->load(); }));
      // Let go only now: the call ended while every task thread was held.
      EXPECT_EQ(held.Count(), held.Held());
      held.Release();
      caller.join();
      EXPECT_EQ("Canceled Operation was canceled", *waiting);
      EXPECT_NE(std::string::npos,
                log.Records().find(" : service state request timed out after 1 seconds"));
   }
}

// The ping's answer has its deadline on the thread that reads it: with every
// task thread and the timer thread held, so that no time-out timer can
// fire, an answer that drips is ended at the ping time-out all the same,
// and the adapter reset.
TEST_F(SoapPingTest, ADrippingPingAnswerEndsAtItsDeadlineWhenNoTimerCanFire) {
   ASSERT_TRUE(Start());
   TrevaloTesting::LogCapture log("verbose");
   TrevaloTesting::TaskThreadsHeld held;
   ASSERT_TRUE(held.Holding());
   Ref<SoapStubAdapter> adapter = NewAdapter(-1, 20'000, 3'000'000);
   Ref<WidgetStub> widget = new WidgetStub("w-1", adapter.Get());
   // Some 60 bytes, a byte every 200 ms.
   SilenceRename(R"({"dripMs": 200})");
   auto ending = std::make_shared<Ending>();
   Ref<Fundix::System::ScheduledItem> item;
   widget->RenameScheduled("x", CompletionInto(ending), item);
   ASSERT_TRUE(WaitFor([&] { return Count("soap:drip") > 0; }));

   auto gate = std::make_shared<TrevaloTesting::Gate>();
   auto timerHeld = std::make_shared<std::atomic<bool>>(false);
   Ref<Fundix::System::ScheduledItem> hold;
   Fundix::System::TimerThread::Get()->Schedule(
       Fundix::System::ThreadPool::ScheduledFunctor([gate, timerHeld](Fundix::System::ScheduledItem*) {
          *timerHeld = true;
          gate->Pass();
       }),
       0, hold);
   Fundix::ScopeGuard release(Fundix::Functor<void>([gate] { gate->Open(); }));
   ASSERT_TRUE(WaitFor([&] { return timerHeld->load(); }));

   EXPECT_TRUE(WaitFor([&] {
      return log.Records().find(" : service state request timed out after 3 seconds") !=
             std::string::npos;
   }));
   EXPECT_FALSE(State(adapter.Get()).pingRequest);
   EXPECT_LT(Count("soap:drip"), 40);
   gate->Open();
   held.Release();
   ASSERT_TRUE(WaitFor([&] { return ending->count == 1; }));
   EXPECT_EQ("Operation was canceled", ending->text);
}

}  // namespace
