// Synchronous SOAP stub calls against raw HTTP POSTs of the same envelope,
// in one run: both go through the same user agent (a pool of one
// connection, as the check tool's adapters have) to the same in-process
// keep-alive HTTPS responder, which answers every POST with one canned
// RenameResponse of the test API. The stub call adds what the SOAP client
// costs over the HTTP client: writing the envelope, the table of calls in
// flight and reading the response into a value. The ratio printed at the
// end is the raw POSTs' time over the stub calls' (goal: at least 0.8).
// The openssl program must be on the path.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/benchCertificate.h"
#include "bench/benchClient.h"
#include "bench/keepAliveTlsServer.h"
#include "bench/processSwitches.h"
#include "bench/recordingReporter.h"
#include "fundix/http/clientRequest.h"
#include "fundix/http/clientResponse.h"
#include "fundix/http/userAgent.h"
#include "fundix/main/writeReadBuffer.h"
#include "fundix/ssl/ssl.h"
#include "fundix/system/systemFactory.h"
#include "morvik/soapStubAdapterImpl.h"
#include "testing/soapApi/responses.h"
#include "testing/soapApi/widgetStub.h"

namespace {

namespace Api = TrevaloTesting::SoapApi;

Fundix::Ref<Fundix::Http::UserAgent> g_agent;
Fundix::Ref<Morvik::SoapStubAdapter> g_adapter;
Fundix::Ref<Api::WidgetStub> g_widget;
std::string g_envelope;  // what the stub call writes

// Voluntary thread switches of the whole process per call.
void CountSwitches(benchmark::State& state, int64_t before) {
   if (state.iterations() > 0) {
      state.counters["switches"] =
         static_cast<double>(TrevaloBench::ProcessSwitches() - before) /
         static_cast<double>(state.iterations());
   }
}

void BM_StubCall(benchmark::State& state) {
   const int64_t switches = TrevaloBench::ProcessSwitches();
   for (auto _ : state) {
      if (g_widget->Rename("new name") != "renamed") {
         state.SkipWithError("wrong answer");
         break;
      }
   }
   CountSwitches(state, switches);
   state.SetItemsProcessed(state.iterations());
}

void BM_RawPost(benchmark::State& state) {
   char buffer[16384];
   const int64_t switches = TrevaloBench::ProcessSwitches();
   for (auto _ : state) {
      Fundix::Ref<Fundix::Http::ClientRequest> request;
      Fundix::Http::CreateClientRequest(Fundix::Http::HTTP_POST, "/sdk/jexService", request);
      request->SetHeader("Content-Type", "text/xml; charset=utf-8");
      request->SetHeader("SOAPAction", "\"urn:jex25/test2.5\"");
      request->Write(g_envelope.data(), static_cast<int32_t>(g_envelope.size()));
      Fundix::Ref<Fundix::Http::ClientResponse> response;
      g_agent->SendRequest(request.Get(), response);
      while (response->Read(buffer, sizeof buffer) != -1) {
      }
      response->Close();
   }
   CountSwitches(state, switches);
   state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_StubCall)->UseRealTime()->Repetitions(5)->MinTime(1.0);
BENCHMARK(BM_RawPost)->UseRealTime()->Repetitions(5)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
   if (!TrevaloBench::InitInterleavedBenchmarks(argc, argv)) {
      return 1;
   }
   TrevaloBench::BenchCertificate made;
   if (!made.Made()) {
      return 1;
   }
   Fundix::Ref<Fundix::System::ThreadPool> pool;
   Fundix::System::GetSystemFactory()->CreateThreadPool(nullptr, pool);
   pool->EnlistThread();
   Fundix::InitSSL(std::string());
   Api::RegisterSoapApi();
   Fundix::Ref<Fundix::Ssl::SSLContextImpl> context = TrevaloBench::ClientTlsContext();

   TrevaloBench::RecordingReporter reporter;
   {
      // Every request has the same answer.
      const std::string body =
          Api::ResponseDocument("RenameResponse", "<returnval>renamed</returnval>");
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body;
      TrevaloBench::KeepAliveTlsServer responder(
          made.certificate, made.key,
          [&answer](const std::string&) -> const std::string& { return answer; });
      Fundix::Ref<Fundix::Http::ConnectionSpec> tls =
          TrevaloBench::LoopbackTlsSpec(responder.Port(), context.Get(), made.thumbprint);
      g_agent = TrevaloBench::OneConnectionAgent(tls.Get());
      // No pings: both sides send exactly one request per operation.
      Morvik::CreateSoapStubAdapter(g_agent.Get(), "/sdk/jexService", Api::ChildVersion(), nullptr,
                                    nullptr, {}, -1, {}, g_adapter);
      g_widget = new Api::WidgetStub("w-1", g_adapter.Get());
      {
         // The raw side posts exactly the stub call's envelope.
         Fundix::Ref<Morvik::SoapBinding> binding =
            new Morvik::SoapBinding(Api::ChildVersion(), nullptr, "", "");
         Fundix::Ref<Fundix::Http::ClientRequest> request;
         Morvik::BuildHttpRequest("/sdk/jexService", request);
         Fundix::Ref<Fundix::WriteReadBuffer> envelope;
         Fundix::CreateWriteReadBuffer(envelope);
         Morvik::BuildSoapRequest(binding.Get(), g_widget->GetMoRef(),
                                  Api::WidgetMethod(Api::kRename),
                                  Api::ChildVersion(), {Api::Box(std::string("new name")), nullptr},
                                  nullptr, true, nullptr, request.Get());
         char buffer[16384];
         std::string wire;
         for (int32_t n; (n = request->Read(buffer, sizeof buffer)) > 0;) wire.append(buffer, n);
         g_envelope = wire.substr(wire.find("\r\n\r\n") + 4);
      }

      TrevaloBench::RunBenchmarks(reporter);

      g_adapter->CloseNow();
      g_widget = nullptr;
      g_adapter = nullptr;
      g_agent->CloseIdleConnections();
      g_agent = nullptr;
   }
   double stub = reporter.MedianReal("BM_StubCall/min_time:1.000/repeats:5/real_time");
   double raw = reporter.MedianReal("BM_RawPost/min_time:1.000/repeats:5/real_time");
   if (stub > 0 && raw > 0) {
      std::printf("stub calls %.0f/s, raw POSTs %.0f/s, ratio %.2f (goal >= 0.8)\n", 1e9 / stub,
                  1e9 / raw, raw / stub);
   }
   context = nullptr;
   pool->DelistThread();
   return 0;
}
