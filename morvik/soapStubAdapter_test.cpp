// The SOAP stub adapter against the simulated host's SOAP side: what goes on
// the wire (from the host's request records), what comes back for each kind
// of answer, closing, and the service-state pings.
#include "morvik/soapStubAdapter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fundix/http/connectionSpec.h"
#include "fundix/http/cookie.h"
#include "fundix/http/httpClientPool.h"
#include "fundix/main/app.h"
#include "fundix/main/exception.h"
#include "fundix/ssl/sslTestSupport.h"
#include "idlex/core/types.h"
#include "morvik/soapStubAdapterImpl.h"
#include "testing/hostsim/hostsim.h"
#include "testing/logCapture.h"
#include "testing/soapApi/widgetStub.h"
#include "testing/soapApi/wirePeers.h"

namespace {

using Fundix::Ref;
using Morvik::SoapStubAdapter;
using Morvik::SoapStubAdapterImpl;
using TrevaloTesting::HostSim;
using TrevaloTesting::WaitFor;
namespace Api = TrevaloTesting::SoapApi;
using Ping = SoapStubAdapterImpl::Ping;

constexpr int64_t kNoPings = -1;
constexpr int64_t kLongInterval = 600'000'000;

const char kSetup[] = R"({"hosts": [{"name": "h1", "soap": {"instanceId": "inst-1",
   "answers": {"Rename": {"content": "<returnval>renamed</returnval>"},
               "Reset": {"content": ""}}}}]})";

// What a call ended with: "ok <result>" or the exception's class and text.
template <class F>
std::string Outcome(F call) {
   try {
      return "ok " + call();
   } catch (const Api::Failure::Exception& e) {
      return "Failure " + e.GetFault()->GetDataType()->GetName();
   } catch (const Fundix::Soap::InvalidResponseException& e) {
      return std::string("InvalidResponse ") + e.what();
   } catch (const Fundix::TimeoutException& e) {
      return std::string("Timeout ") + e.what();
   } catch (const Fundix::CanceledException& e) {
      return std::string("Canceled ") + e.what();
   } catch (const Fundix::InvalidStateException& e) {
      return std::string("InvalidState ") + e.what();
   } catch (const Fundix::Exception& e) {
      return std::string("Exception ") + e.what();
   }
}

int Occurrences(const std::string& text, const std::string& part) {
   int count = 0;
   for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      count++;
   }
   return count;
}

std::string FileText(const std::string& path) {
   std::ifstream in(path, std::ios::binary);
   std::stringstream text;
   text << in.rdbuf();
   return text.str();
}

// A thread of the process's pool family, as the tool's host checks run on.
std::thread PoolThread(std::function<void()> work) {
   return std::thread([work = std::move(work)] {
      Ref<Fundix::System::ThreadPool> pool = Fundix::Service::GetApp()->GetThreadPool();
      pool->EnlistThread();
      work();
      pool->DelistThread();
   });
}

class SoapAdapterTest : public TrevaloTesting::SslTest {
protected:
   void SetUp() override {
      SslTest::SetUp();
      Api::RegisterSoapApi();
   }
   void TearDown() override {
      for (Ref<SoapStubAdapter>& adapter : _adapters) adapter->CloseNow();
      _adapters.clear();
      SslTest::TearDown();
   }

   bool Start(const std::string& setup = kSetup) {
      sim = std::make_unique<HostSim>(setup);
      if (!sim->Started()) {
         ADD_FAILURE() << sim->StartOutput();
         return false;
      }
      host = sim->Host("h1");
      return true;
   }

   // An agent for the host's SOAP side (TLS checked by thumbprint) on a pool
   // of its own, with cookies (a cookie text) in its store.
   Ref<Fundix::Http::UserAgent> NewAgent(const std::string& cookies = "") {
      Ref<Fundix::Http::ConnectionSpec> tcp, tls;
      Fundix::Http::CreateTCPConnectionSpec(host.address, host.soapPort, tcp);
      if (!_context) {
         _context = TrevaloTesting::TestContext(TrevaloTesting::TestKeyStore("", "").Get(), true);
      }
      Fundix::Http::CreateSSLConnectionSpec(tcp.Get(), _context.Get(), "", host.thumbprint, tls);
      Ref<Fundix::Http::HttpConnectionPool> pool;
      Fundix::Http::CreateHttpConnectionPool(8, 900000000, 8, pool);
      Ref<Fundix::Http::CookieStore> store;
      Fundix::Http::CreateCookieStore(cookies, store);
      Ref<Fundix::Http::UserAgent> agent;
      Fundix::Http::CreateUserAgent(tls.Get(), store.Get(), pool.Get(), agent);
      return agent;
   }

   Ref<SoapStubAdapter> NewAdapter(std::optional<int64_t> blocking, std::optional<int64_t> interval,
                                   std::optional<int64_t> timeout,
                                   Fundix::Http::UserAgent* agent = nullptr) {
      Ref<Fundix::Http::UserAgent> made = agent != nullptr ? agent : NewAgent();
      Ref<SoapStubAdapter> adapter;
      Morvik::CreateSoapStubAdapter(made.Get(), "/sdk/jexService", Api::ChildVersion(), nullptr,
                                    nullptr, blocking, interval, timeout, adapter);
      _adapters.push_back(adapter);
      return adapter;
   }

   static SoapStubAdapterImpl::Snapshot State(SoapStubAdapter* adapter) {
      return Narrow<SoapStubAdapterImpl>(adapter)->GetSnapshot();
   }

   std::string Records() { return FileText(host.folder + "/soap-requests.jsonl"); }
   std::string Body(int index) {
      char name[32];
      snprintf(name, sizeof name, "/soap/%06d.body", index);
      return FileText(host.folder + name);
   }
   int Count(const std::string& event) { return sim->Count("h1", event); }

   std::unique_ptr<HostSim> sim;
   TrevaloTesting::SimHost host;

private:
   Ref<Fundix::Ssl::SSLContextImpl> _context;
   std::vector<Ref<SoapStubAdapter>> _adapters;
};

TEST_F(SoapAdapterTest, ACallReturnsItsResultAndTheRequestIsAsWritten) {
   ASSERT_TRUE(Start());
   Ref<SoapStubAdapter> adapter = NewAdapter({}, kNoPings, {});
   Ref<Api::WidgetStub> widget = new Api::WidgetStub("w-1", adapter.Get());
   EXPECT_EQ("renamed", widget->Rename("new name"));
   widget->Reset();
   EXPECT_EQ("renamed", widget->Rename("other"));

   std::string records = Records();
   EXPECT_EQ(3, Occurrences(records, R"(["Content-Type", "text/xml; charset=utf-8"])"));
   EXPECT_EQ(3, Occurrences(records, R"(["SOAPAction", "\"urn:jex25/test2.5\""])"));
   std::vector<std::string> bodies;
   for (int i = 1; i <= 3; i++) {
      bodies.push_back(Body(i));
      SCOPED_TRACE(i);
      EXPECT_EQ(Api::kEnvelopeOpening, bodies.back().substr(0, 276));
      EXPECT_EQ("</soapenv:Envelope>", bodies.back().substr(bodies.back().size() - 19));
   }
   EXPECT_NE(std::string::npos, bodies[0].find("<name>new name</name>"));
   EXPECT_EQ("", Api::XmllintErrors(bodies));
   // Keep-alive: every call on one connection.
   EXPECT_EQ(1, Count("soap:connection"));
}

TEST_F(SoapAdapterTest, AnswersThatAreNoResultsComeBackAsTheirExceptions) {
   ASSERT_TRUE(Start());
   Ref<SoapStubAdapter> adapter = NewAdapter({}, kNoPings, {});
   Ref<Api::WidgetStub> widget = new Api::WidgetStub("w-1", adapter.Get());
   struct Case {
      const char* fault;
      const char* outcome;
   } cases[] = {
      {R"({"fault": {"type": "Failure", "faultstring": "went wrong", "content": "<reason>r</reason>"}})",
       "Failure soaptest.Failure"},
      {R"({"status": 404})", "InvalidResponse Invalid response code: 404 Not Found"},
      {R"({"status": 503})", "InvalidResponse Invalid response code: 503 Service Unavailable"},
      {R"({"status": 500, "body": "<?xml version=\"1.0\"?>\n<a><b></a>"})",
       "InvalidResponse at line number 2, mismatched tag"},
      {R"({"status": 500, "body": "<Envelope><Header/></Envelope>"})",
       "InvalidResponse Missing Body"},
      {R"({"status": 500, "body": "<Envelope><Body><x/></Body></Envelope>"})",
       "InvalidResponse Missing Fault"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.fault);
      sim->SetFaults("h1", std::string(R"({"soap:Rename": )") + c.fault + "}");
      EXPECT_EQ(c.outcome, Outcome([&] { return widget->Rename("x"); }));
      // The adapter stays open and usable.
      sim->SetFaults("h1", "{}");
      EXPECT_EQ("ok renamed", Outcome([&] { return widget->Rename("x"); }));
   }
   // A status-200 body that is no response: the reader's text.
   sim->SetFaults("h1", R"({"soap:Rename": {"malformed": true}})");
   EXPECT_EQ(0u, Outcome([&] { return widget->Rename("x"); }).find("InvalidResponse "));
   // A dropped connection: the HTTP client's own exception.
   sim->SetFaults("h1", R"({"soap:Rename": "close"})");
   std::string dropped = Outcome([&] { return widget->Rename("x"); });
   EXPECT_EQ(0u, dropped.find("Exception Server closed connection after 0 response bytes read"))
      << dropped;
   EXPECT_TRUE(WaitFor([&] { return State(adapter.Get()).requests == 0; }));
}

TEST_F(SoapAdapterTest, ASlowAnswerPastTheBlockingTimeOutTimesTheCallOut) {
   ASSERT_TRUE(Start());
   Ref<SoapStubAdapter> adapter = NewAdapter(1'000'000, kNoPings, {});
   Ref<Api::WidgetStub> widget = new Api::WidgetStub("w-1", adapter.Get());
   sim->SetFaults("h1", R"({"soap:Rename": "silence"})");
   EXPECT_EQ("Timeout Operation timed out", Outcome([&] { return widget->Rename("x"); }));
   EXPECT_TRUE(WaitFor([&] { return State(adapter.Get()).requests == 0; }));
   sim->SetFaults("h1", "{}");
   EXPECT_EQ("ok renamed", Outcome([&] { return widget->Rename("x"); }));
}

TEST_F(SoapAdapterTest, ClosingEndsCallsAndRefusesNewOnes) {
   ASSERT_TRUE(Start());
   // Before the adapter: its logger takes the level when it is made.
   TrevaloTesting::LogCapture log("verbose");
   Ref<SoapStubAdapter> adapter = NewAdapter({}, kNoPings, {});
   Ref<Api::WidgetStub> widget = new Api::WidgetStub("w-1", adapter.Get());
   sim->SetFaults("h1", R"({"soap:Rename": "silence"})");
   std::string waiting;
   std::thread caller = PoolThread([&] { waiting = Outcome([&] { return widget->Rename("x"); }); });
   ASSERT_TRUE(WaitFor([&] { return State(adapter.Get()).requests == 1; }));
   adapter->CloseNow();
   caller.join();
   EXPECT_EQ("Canceled Operation was canceled", waiting);
   EXPECT_EQ(1, Occurrences(log.Records(), "Terminating invocation: server="));
   EXPECT_NE(std::string::npos, log.Records().find(", moref=soaptest.Widget:w-1, method=rename"));
   EXPECT_NE(std::string::npos, log.Records().find("[info] Resetting stub adapter for server ")) << log.Records();

   adapter->CloseNow();
   EXPECT_EQ("InvalidState Invalid state", Outcome([&] { return widget->Rename("x"); }));
   Ref<Fundix::System::ScheduledItem> item;
   EXPECT_EQ("InvalidState Invalid state", Outcome([&] {
                widget->RenameScheduled("x", {}, item);
                return std::string();
             }));
   EXPECT_EQ(nullptr, item.Get());
   Ref<Fundix::Http::UserAgent> agent;
   adapter->GetUserAgent(agent);
   EXPECT_EQ(nullptr, agent.Get());
}

TEST_F(SoapAdapterTest, ACloseReasonReachesTheCallsInFlight) {
   ASSERT_TRUE(Start());
   Ref<SoapStubAdapter> adapter = NewAdapter({}, kNoPings, {});
   Ref<Api::WidgetStub> widget = new Api::WidgetStub("w-1", adapter.Get());
   sim->SetFaults("h1", R"({"soap:Rename": "silence"})");
   std::string waiting;
   std::thread caller = PoolThread([&] { waiting = Outcome([&] { return widget->Rename("x"); }); });
   ASSERT_TRUE(WaitFor([&] { return State(adapter.Get()).requests == 1; }));
   Fundix::TimeoutException reason;
   adapter->Close(&reason);
   caller.join();
   EXPECT_EQ("Timeout Operation timed out", waiting);
}

}  // namespace
