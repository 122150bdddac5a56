// Keep-alive HTTPS through the user agent beside libcurl, in one run, both
// against one in-process keep-alive HTTPS server on plain Boost.Asio SSL
// with a thread of its own per connection (a 2048-bit certificate made at
// start, a free loopback port: bench/keepAliveTlsServer.h), so that the
// server is not what limits either client:
//   - 2 KiB POSTs with 2 KiB answers, one after the other on one connection
//     (the SOAP client's set-up: a pool of one connection), and from 8
//     threads on 8 connections (the tool's set-up: the default pool);
//   - reading a 64 MiB body with a Content-Length, and a 64 MiB chunked
//     body in 16 KiB chunks.
// Both clients check the server's certificate (ours by its thumbprint,
// libcurl against it as its CA file) and read the bodies 64 KiB at a time.
// The ratios printed at the end compare throughputs, the user agent's over
// libcurl's (goals: 0.8 on one connection, 1.0 on eight, 0.8 for each body).
// The openssl program must be on the path.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/benchCertificate.h"
#include "bench/benchClient.h"
#include "bench/keepAliveTlsServer.h"
#include "bench/processSwitches.h"
#include "bench/recordingReporter.h"
#include "fundix/http/clientRequest.h"
#include "fundix/http/clientResponse.h"
#include "fundix/http/userAgent.h"
#include "fundix/ssl/ssl.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/threadPool.h"

namespace {

using TrevaloBench::ProcessSwitches;

constexpr size_t kPostSize = 2048;
constexpr size_t kBodySize = 64 << 20;
constexpr size_t kChunkSize = 16 << 10;
constexpr size_t kReadSize = 64 << 10;
constexpr int kThreads = 8;
const char* const kServerName = TrevaloBench::BenchCertificate::kServerName;

// The answers of the HTTP/1.1 keep-alive server: "/post" answers 2 KiB,
// "/sized" and "/chunked" the 64 MiB bodies, each answer in one write.
class Answers {
public:
   Answers() {
      std::string body(kBodySize, '\0');
      for (size_t i = 0; i < body.size(); i++) {
         body[i] = static_cast<char>('a' + i % 26);
      }
      _post = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
              std::to_string(kPostSize) + "\r\n\r\n" + body.substr(0, kPostSize);
      _sized =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodySize) + "\r\n\r\n" + body;
      _chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
      char size[32];
      snprintf(size, sizeof size, "%zx\r\n", kChunkSize);
      for (size_t at = 0; at < body.size(); at += kChunkSize) {
         _chunked += size + body.substr(at, kChunkSize) + "\r\n";
      }
      _chunked += "0\r\n\r\n";
   }
   const std::string& For(const std::string& head) const {
      return head.find(" /sized ") != std::string::npos     ? _sized
             : head.find(" /chunked ") != std::string::npos ? _chunked
                                                            : _post;
   }

private:
   std::string _post;
   std::string _sized;
   std::string _chunked;
};

TrevaloBench::KeepAliveTlsServer* g_server = nullptr;
std::string g_certificate;
std::string g_thumbprint;
Fundix::Ref<Fundix::System::ThreadPool> g_pool;
Fundix::Ref<Fundix::Http::UserAgent> g_oneConnection;  // on a pool of one connection
Fundix::Ref<Fundix::Http::UserAgent> g_default;        // on the default pool
const std::string g_postBody(kPostSize, 'p');

std::string Url(const char* path) {
   return "https://" + std::string(kServerName) + ":" + std::to_string(g_server->Port()) + path;
}

// Benchmark threads take part in the runtime's thread pool, as the
// callers of the user agent do.
class Enlisted {
public:
   Enlisted() : _enlisted(!Fundix::System::IsThreadPoolThread()) {
      if (_enlisted) {
         g_pool->EnlistThread();
      }
   }
   ~Enlisted() {
      if (_enlisted) {
         g_pool->DelistThread();
      }
   }

private:
   bool _enlisted;
};

// One request through agent; the body's size, or -1 when it failed.
int64_t OursOnce(Fundix::Http::UserAgent* agent, const char* path, std::vector<char>& buffer) {
   Fundix::Ref<Fundix::Http::ClientRequest> request;
   const bool post = path[1] == 'p';
   Fundix::Http::CreateClientRequest(post ? Fundix::Http::HTTP_POST : Fundix::Http::HTTP_GET, path,
                                     request);
   if (post) {
      request->SetHeader("Content-Type", "text/xml; charset=utf-8");
      request->SetHeader("Content-Length", std::to_string(g_postBody.size()));
      request->Write(g_postBody.data(), static_cast<int32_t>(g_postBody.size()));
   }
   int64_t total = 0;
   try {
      Fundix::Ref<Fundix::Http::ClientResponse> response;
      agent->SendRequest(request.Get(), response);
      for (int32_t n; (n = response->Read(buffer.data(), static_cast<int32_t>(buffer.size()))) != -1;) {
         total += n;
      }
      response->Close();
   } catch (const Fundix::Exception& e) {
      fprintf(stderr, "user agent: %s\n", e.what());
      return -1;
   }
   return total;
}

size_t CountBytes(char*, size_t size, size_t count, void* total) {
   *static_cast<int64_t*>(total) += static_cast<int64_t>(size * count);
   return size * count;
}

// A libcurl handle with its own connection, checking the server against
// the bench certificate; the answers' bytes are counted into *total.
class Curl {
public:
   explicit Curl(const char* path, int64_t* total) : _easy(curl_easy_init()) {
      _resolve = curl_slist_append(nullptr, (std::string(kServerName) + ":" +
                                             std::to_string(g_server->Port()) + ":127.0.0.1")
                                                .c_str());
      // No "Expect: 100-continue" before a body (our client sends none).
      _headers = curl_slist_append(nullptr, "Expect:");
      _headers = curl_slist_append(_headers, "Content-Type: text/xml; charset=utf-8");
      curl_easy_setopt(_easy, CURLOPT_URL, Url(path).c_str());
      curl_easy_setopt(_easy, CURLOPT_RESOLVE, _resolve);
      curl_easy_setopt(_easy, CURLOPT_CAINFO, g_certificate.c_str());
      curl_easy_setopt(_easy, CURLOPT_BUFFERSIZE, static_cast<long>(kReadSize));
      curl_easy_setopt(_easy, CURLOPT_WRITEFUNCTION, CountBytes);
      curl_easy_setopt(_easy, CURLOPT_WRITEDATA, total);
      if (path[1] == 'p') {
         curl_easy_setopt(_easy, CURLOPT_HTTPHEADER, _headers);
         curl_easy_setopt(_easy, CURLOPT_POSTFIELDS, g_postBody.data());
         curl_easy_setopt(_easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(g_postBody.size()));
      }
   }
   ~Curl() {
      curl_easy_cleanup(_easy);
      curl_slist_free_all(_resolve);
      curl_slist_free_all(_headers);
   }
   bool Perform() {
      CURLcode code = curl_easy_perform(_easy);
      if (code != CURLE_OK) {
         fprintf(stderr, "libcurl: %s\n", curl_easy_strerror(code));
         return false;
      }
      return true;
   }

private:
   CURL* _easy;
   curl_slist* _resolve;
   curl_slist* _headers = nullptr;
};

void RunOurs(benchmark::State& state, Fundix::Http::UserAgent* agent, const char* path,
             size_t expected) {
   Enlisted enlisted;
   std::vector<char> buffer(kReadSize);
   int64_t switches = state.thread_index() == 0 ? ProcessSwitches() : 0;
   for (auto _ : state) {
      if (OursOnce(agent, path, buffer) != static_cast<int64_t>(expected)) {
         state.SkipWithError("the user agent's answer was not whole");
         break;
      }
   }
   if (state.thread_index() == 0 && state.iterations() > 0) {
      // Per request of this thread; with several threads, of all of them.
      state.counters["switches"] = static_cast<double>(ProcessSwitches() - switches) /
                                   static_cast<double>(state.iterations() * state.threads());
   }
   state.SetItemsProcessed(state.iterations());
   state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(expected));
}

void RunCurl(benchmark::State& state, const char* path, size_t expected) {
   int64_t total = 0;
   Curl curl(path, &total);
   for (auto _ : state) {
      total = 0;
      if (!curl.Perform() || total != static_cast<int64_t>(expected)) {
         state.SkipWithError("libcurl's answer was not whole");
         break;
      }
   }
   state.SetItemsProcessed(state.iterations());
   state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(expected));
}

void BM_UserAgentPost(benchmark::State& state) {
   RunOurs(state, g_oneConnection.Get(), "/post", kPostSize);
}
void BM_CurlPost(benchmark::State& state) { RunCurl(state, "/post", kPostSize); }
void BM_UserAgentPost8(benchmark::State& state) {
   RunOurs(state, g_default.Get(), "/post", kPostSize);
}
void BM_CurlPost8(benchmark::State& state) { RunCurl(state, "/post", kPostSize); }
void BM_UserAgentSized(benchmark::State& state) {
   RunOurs(state, g_oneConnection.Get(), "/sized", kBodySize);
}
void BM_CurlSized(benchmark::State& state) { RunCurl(state, "/sized", kBodySize); }
void BM_UserAgentChunked(benchmark::State& state) {
   RunOurs(state, g_oneConnection.Get(), "/chunked", kBodySize);
}
void BM_CurlChunked(benchmark::State& state) { RunCurl(state, "/chunked", kBodySize); }

BENCHMARK(BM_UserAgentPost)->UseRealTime()->Repetitions(5)->MinTime(1.0);
BENCHMARK(BM_CurlPost)->UseRealTime()->Repetitions(5)->MinTime(1.0);
BENCHMARK(BM_UserAgentPost8)->Threads(kThreads)->UseRealTime()->Repetitions(5)->MinTime(1.0);
BENCHMARK(BM_CurlPost8)->Threads(kThreads)->UseRealTime()->Repetitions(5)->MinTime(1.0);
BENCHMARK(BM_UserAgentSized)->UseRealTime()->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlSized)->UseRealTime()->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UserAgentChunked)->UseRealTime()->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlChunked)->UseRealTime()->Repetitions(5)->Unit(benchmark::kMillisecond);

// Ours over libcurl's throughput: the inverse ratio of the median real
// times per operation (the two ran with the same number of threads).
void PrintRatio(const TrevaloBench::RecordingReporter& reporter, const std::string& ours,
                const std::string& curl, const char* what, const char* unit, double perOperation,
                double goal) {
   double oursTime = reporter.MedianReal(ours);
   double curlTime = reporter.MedianReal(curl);
   if (oursTime <= 0 || curlTime <= 0) {
      return;
   }
   std::printf("%s: user agent %.1f %s, libcurl %.1f %s, ratio %.2f (goal >= %.1f)\n", what,
               perOperation / oursTime, unit, perOperation / curlTime, unit, curlTime / oursTime,
               goal);
}

}  // namespace

int main(int argc, char** argv) {
   if (!TrevaloBench::InitInterleavedBenchmarks(argc, argv)) {
      return 1;
   }
   TrevaloBench::BenchCertificate made;
   if (!made.Made()) {
      return 1;
   }
   g_certificate = made.certificate;
   g_thumbprint = made.thumbprint;

   Fundix::System::GetSystemFactory()->CreateThreadPool(nullptr, g_pool);
   g_pool->EnlistThread();  // the context and sockets live on this thread's pool
   Fundix::InitSSL(std::string());
   curl_global_init(CURL_GLOBAL_DEFAULT);
   Fundix::Ref<Fundix::Ssl::SSLContextImpl> context = TrevaloBench::ClientTlsContext();

   TrevaloBench::RecordingReporter reporter;
   {
      const Answers answers;
      TrevaloBench::KeepAliveTlsServer server(
          made.certificate, made.key,
          [&answers](const std::string& head) -> const std::string& { return answers.For(head); });
      g_server = &server;
      Fundix::Ref<Fundix::Http::ConnectionSpec> tls =
          TrevaloBench::LoopbackTlsSpec(server.Port(), context.Get(), g_thumbprint);
      g_oneConnection = TrevaloBench::OneConnectionAgent(tls.Get());
      Fundix::Http::CreateDefaultUserAgent(tls.Get(), g_default);

      TrevaloBench::RunBenchmarks(reporter);
      std::printf("connections accepted: %d\n", server.Accepted());

      // The server's connection threads end with their clients' closes.
      g_oneConnection->CloseIdleConnections();
      g_default->CloseIdleConnections();
      g_oneConnection = nullptr;
      g_default = nullptr;
   }
   const double post = 1.0e9;  // real times are in nanoseconds
   const double mib = 1.0e3 * static_cast<double>(kBodySize) / (1 << 20);  // in milliseconds
   PrintRatio(reporter, "BM_UserAgentPost/min_time:1.000/repeats:5/real_time",
              "BM_CurlPost/min_time:1.000/repeats:5/real_time",
              "2 KiB POSTs on one connection", "requests/s", post, 0.8);
   PrintRatio(reporter, "BM_UserAgentPost8/min_time:1.000/repeats:5/real_time/threads:8",
              "BM_CurlPost8/min_time:1.000/repeats:5/real_time/threads:8",
              "2 KiB POSTs on 8 connections from 8 threads", "requests/s", post, 1.0);
   PrintRatio(reporter, "BM_UserAgentSized/repeats:5/real_time", "BM_CurlSized/repeats:5/real_time",
              "64 MiB sized body", "MiB/s", mib, 0.8);
   PrintRatio(reporter, "BM_UserAgentChunked/repeats:5/real_time",
              "BM_CurlChunked/repeats:5/real_time", "64 MiB chunked body in 16 KiB chunks", "MiB/s",
              mib, 0.8);
   curl_global_cleanup();
   context = nullptr;
   g_pool->DelistThread();
   g_pool->Shutdown();
   g_pool->WaitForShutdown(10000000);
   return 0;
}
