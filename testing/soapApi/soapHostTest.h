// The fixture of the SOAP stub adapter's tests against the simulated host:
// a hostsim with one host "h1" whose SOAP side answers Rename and Reset,
// adapters over TLS user agents of their own (closed when the test ends),
// the host's request records, and helpers that tell how a call ended.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fundix/http/connectionSpec.h"
#include "fundix/http/cookie.h"
#include "fundix/http/httpClientPool.h"
#include "fundix/main/app.h"
#include "fundix/main/exception.h"
#include "fundix/ssl/sslTesting.h"
#include "idlex/core/types.h"
#include "morvik/soapStubAdapter.h"
#include "morvik/soapStubAdapterImpl.h"
#include "testing/hostsim/hostsim.h"
#include "testing/soapApi/widgetStub.h"

namespace TrevaloTesting::SoapApi {

using Fundix::Ref;
using Morvik::SoapStubAdapter;
using Morvik::SoapStubAdapterImpl;
using Ping = SoapStubAdapterImpl::Ping;

inline constexpr int64_t kNoPings = -1;
inline constexpr int64_t kLongInterval = 600'000'000;

inline const char kSetup[] = R"({"hosts": [{"name": "h1", "soap": {"instanceId": "inst-1",
   "answers": {"Rename": {"content": "<returnval>renamed</returnval>"},
               "Reset": {"content": ""}}}}]})";

// What a call ended with: "ok <result>", or the exception's class and text
// (a fault's class and its type's name).
template <class F>
std::string Outcome(F call) {
   try {
      return "ok " + call();
   } catch (const Failure::Exception& e) {
      return "Failure " + e.GetFault()->GetDataType()->GetName();
   } catch (const Morvik::MethodFault::Exception& e) {
      return "Fault " + e.GetFault()->GetDataType()->GetName();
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

inline int Occurrences(const std::string& text, const std::string& part) {
   int count = 0;
   for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      count++;
   }
   return count;
}

inline std::string FileText(const std::string& path) {
   std::ifstream in(path, std::ios::binary);
   std::stringstream text;
   text << in.rdbuf();
   return text.str();
}

// A thread of the process's pool family, as the tool's host checks run on.
inline std::thread PoolThread(std::function<void()> work) {
   return std::thread([work = std::move(work)] {
      Ref<Fundix::System::ThreadPool> pool = Fundix::Service::GetApp()->GetThreadPool();
      pool->EnlistThread();
      work();
      pool->DelistThread();
   });
}

// A scheduled call's end, seen from the test; the completion holds it, so a
// test that stops early leaves nothing dangling.
struct Ending {
   std::atomic<int> count{0};
   std::string text;  // written before count
};

inline Morvik::ScheduledCallCompletion CompletionInto(const std::shared_ptr<Ending>& ending) {
   return Morvik::ScheduledCallCompletion(
      [ending](Fundix::System::ScheduledItem*, Fundix::Exception* error, Morvik::Any* result) {
         auto* text = dynamic_cast<Morvik::Primitive<std::string>*>(result);
         ending->text = error != nullptr ? error->what()
                                         : text != nullptr ? "ok " + text->GetValue() : "ok";
         ending->count++;
      });
}

class SoapHostTest : public TrevaloTesting::SslTest {
protected:
   void SetUp() override {
      SslTest::SetUp();
      RegisterSoapApi();
   }
   void TearDown() override {
      for (Ref<SoapStubAdapter>& adapter : _adapters) adapter->CloseNow();
      _adapters.clear();
      SslTest::TearDown();
   }

   bool Start(const std::string& setup = kSetup) {
      sim = std::make_unique<TrevaloTesting::HostSim>(setup);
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
      Morvik::CreateSoapStubAdapter(made.Get(), "/sdk/jexService", ChildVersion(), nullptr,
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

   std::unique_ptr<TrevaloTesting::HostSim> sim;
   TrevaloTesting::SimHost host;

private:
   Ref<Fundix::Ssl::SSLContextImpl> _context;
   std::vector<Ref<SoapStubAdapter>> _adapters;
};

}  // namespace TrevaloTesting::SoapApi
