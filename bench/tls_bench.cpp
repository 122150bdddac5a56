// TLS over loopback. Bulk transfer through the runtime's TLS stream over the
// I/O service (context, stream base, TLS I/O object on its strand) against
// a plain Boost.Asio ssl::stream on the same I/O service with the same calls
// and the same cipher (AES-128-GCM, TLS 1.2), both into one in-process sink
// (the runtime's TLS server socket; openssl s_server reads too slowly to
// tell the clients apart). Then client handshakes per second (connect,
// handshake verified by thumbprint, close) against one openssl s_server,
// beside `openssl s_time -new` on the same server. The ratios printed at
// the end compare throughputs (goal: at least 0.9 for bulk, 0.8 for
// handshakes). The openssl program must be on the path.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchCertificate.h"
#include "bench/recordingReporter.h"
#include "fundix/asio/threadPoolAsio.h"
#include "fundix/crypto/cryptoFile.h"
#include "fundix/crypto/keyStore.h"
#include "fundix/ssl/contextImpl.h"
#include "fundix/ssl/ssl.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/tcpSocket.h"
#include "fundix/system/threadPool.h"
#include "lib/ssl/sslEntry.h"
#include "testing/execArgs.h"

namespace {

constexpr size_t kBulkChunk = 256 * 1024;
constexpr const char* kBulkCipher = "ECDHE-RSA-AES128-GCM-SHA256";

int FreePort() {
   int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
   sockaddr_in address{};
   address.sin_family = AF_INET;
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t length = sizeof address;
   bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
   getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
   close(fd);
   return ntohs(address.sin_port);
}

// openssl s_server on a loopback port, its output thrown away, serving
// connections one after the other until it is killed.
class SServer {
public:
   explicit SServer(const std::vector<std::string>& extra) : _port(FreePort()) {
      std::vector<std::string> args = {"openssl", "s_server", "-quiet", "-accept",
                                       "127.0.0.1:" + std::to_string(_port)};
      args.insert(args.end(), extra.begin(), extra.end());
      const TrevaloTesting::ExecArgs program(std::move(args));
      _pid = fork();
      if (_pid == 0) {
         int null = open("/dev/null", O_WRONLY);
         dup2(null, STDOUT_FILENO);
         dup2(null, STDERR_FILENO);
         program.Exec();
      }
      // Listening once a connection is taken.
      for (int i = 0; i < 500; i++) {
         int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_in address{};
         address.sin_family = AF_INET;
         address.sin_port = htons(static_cast<uint16_t>(_port));
         address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         close(fd);
         if (up) {
            break;
         }
         usleep(10000);
      }
   }
   ~SServer() {
      kill(_pid, SIGKILL);
      waitpid(_pid, nullptr, 0);
   }
   int Port() const { return _port; }

private:
   int _port;
   pid_t _pid = -1;
};

// Accepts TLS connections and throws away what they bring.
class Sink {
public:
   Sink(Fundix::Ssl::SSLContext* context) : _port(FreePort()) {
      Fundix::Ref<Fundix::System::TCPServerSocket> tcp;
      Fundix::System::GetSystemFactory()->CreateTCPServerSocket(tcp);
      tcp->Listen("127.0.0.1", _port);
      context->CreateSSLServerSocket(tcp.Get(), _server);
      AcceptNext();
   }
   ~Sink() { _server->Close(); }
   int Port() const { return _port; }

private:
   struct Connection {
      Fundix::Ref<Fundix::System::Stream> stream;
      std::vector<char> buffer = std::vector<char>(kBulkChunk);
      void ReadNext() {
         stream->AsyncRead(buffer.data(), static_cast<int32_t>(buffer.size()),
                           [this](Fundix::System::Stream*, Fundix::Exception* e, int32_t bytes) {
                              if (e != nullptr || bytes == 0) {
                                 stream->Close();
                                 delete this;
                                 return;
                              }
                              ReadNext();
                           });
      }
   };

   void AcceptNext() {
      _server->AsyncAccept([this](Fundix::System::ServerSocket*, Fundix::Exception* e,
                                  Fundix::System::Stream* stream) {
         if (e != nullptr && stream == nullptr) {
            return;  // closed
         }
         auto* connection = new Connection();
         connection->stream = stream;
         connection->ReadNext();
         AcceptNext();
      });
   }

   int _port;
   Fundix::Ref<Fundix::System::ServerSocket> _server;
};

std::string g_certificate;
std::string g_key;
std::string g_thumbprint;
Sink* g_bulkServer = nullptr;
SServer* g_handshakeServer = nullptr;
Fundix::Ssl::SSLContextImpl* g_context = nullptr;
boost::asio::io_context* g_service = nullptr;

void WaitFlag(std::atomic<bool>& flag) {
   while (!flag.load(std::memory_order_acquire)) {
      std::this_thread::yield();
   }
   flag.store(false, std::memory_order_relaxed);
}

Fundix::Ref<Fundix::Ssl::SSLStream> FundixTls(int port) {
   Fundix::Ref<Fundix::System::TCPClientSocket> socket;
   Fundix::System::GetSystemFactory()->CreateTCPClientSocket(socket);
   socket->Connect("127.0.0.1", port);
   Fundix::Ref<Fundix::Ssl::SSLStream> stream;
   g_context->CreateSSLStream(socket.Get(), stream);
   stream->ClientHandshake("", g_thumbprint);
   return stream;
}

void BM_FundixTlsBulk(benchmark::State& state) {
   auto stream = FundixTls(g_bulkServer->Port());
   std::vector<char> data(kBulkChunk, 'x');
   std::atomic<bool> done{false};
   for (auto _ : state) {
      stream->AsyncWrite(data.data(), static_cast<int32_t>(data.size()),
                         [&done](Fundix::System::Stream*, Fundix::Exception*) {
                            done.store(true, std::memory_order_release);
                         });
      WaitFlag(done);
   }
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulkChunk));
   stream->Close();
}
BENCHMARK(BM_FundixTlsBulk)->UseRealTime()->Repetitions(5);

void BM_AsioTlsBulk(benchmark::State& state) {
   // OpenSSL checks no peer unless told to.
   boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
   boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(*g_service, context);
   stream.lowest_layer().connect(boost::asio::ip::tcp::endpoint(
       boost::asio::ip::address_v4::loopback(), static_cast<uint16_t>(g_bulkServer->Port())));
   stream.handshake(boost::asio::ssl::stream_base::client);
   std::vector<char> data(kBulkChunk, 'x');
   std::atomic<bool> done{false};
   for (auto _ : state) {
      boost::asio::async_write(stream, boost::asio::buffer(data),
                               [&done](const boost::system::error_code&, std::size_t) {
                                  done.store(true, std::memory_order_release);
                               });
      WaitFlag(done);
   }
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulkChunk));
   stream.lowest_layer().close();
}
BENCHMARK(BM_AsioTlsBulk)->UseRealTime()->Repetitions(5);

void BM_FundixTlsHandshake(benchmark::State& state) {
   for (auto _ : state) {
      FundixTls(g_handshakeServer->Port())->Close();
   }
   state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FundixTlsHandshake)->UseRealTime()->MinTime(5.0);

// Handshakes per second of `openssl s_time -new` over five seconds.
double STimeHandshakesPerSecond(int port) {
   std::string output = TrevaloBench::Run("openssl s_time -new -time 5 -connect 127.0.0.1:" +
                            std::to_string(port) + " 2>&1");
   std::smatch match;
   static const std::regex kLine("(\\d+) connections in (\\d+) real seconds");
   if (!std::regex_search(output, match, kLine) || std::stod(match[2]) <= 0) {
      std::fprintf(stderr, "s_time said:\n%s\n", output.c_str());
      return 0;
   }
   return std::stod(match[1]) / std::stod(match[2]);
}

}  // namespace

int main(int argc, char** argv) {
   if (!TrevaloBench::InitBenchmarks(argc, argv)) {
      return 1;
   }
   TrevaloBench::BenchCertificate made;
   if (!made.Made()) {
      return 1;
   }
   g_certificate = made.certificate;
   g_key = made.key;
   g_thumbprint = made.thumbprint;

   Fundix::Ref<Fundix::System::ThreadPool> pool;
   Fundix::System::GetSystemFactory()->CreateThreadPool(nullptr, pool);
   pool->EnlistThread();  // the context and sockets live on this thread's pool
   g_service = &Fundix::System::ThreadPoolAsio::GetCurrentPool()->GetIoService();
   Fundix::InitSSL(std::string());
   Fundix::Ref<Fundix::Crypto::KeyStore> none;
   Fundix::Crypto::CreateKeyStore(nullptr, nullptr, Fundix::Crypto::CertificateList(), none);
   Fundix::Ref<Fundix::Ssl::SSLContextImpl> context = new Fundix::Ssl::SSLContextImpl(0, false, true);
   context->LoadCredentials(none.Get());
   g_context = context.Get();
   // The sink's context: the bench certificate, TLS 1.2 with AES-128-GCM.
   Fundix::Ref<Fundix::Crypto::PrivateKey> key;
   Fundix::Crypto::CreatePrivateKey(g_key, std::string(), key);
   Fundix::Ref<Fundix::Crypto::Certificate> certificate;
   Fundix::Crypto::ReadCertificatePEM(g_certificate, std::string(), certificate);
   Fundix::Ref<Fundix::Crypto::KeyStore> credentials;
   Fundix::Crypto::CreateKeyStore(key.Get(), certificate.Get(), Fundix::Crypto::CertificateList(),
                                  credentials);
   Fundix::Ref<Fundix::Ssl::SSLContextImpl> serverContext =
       new Fundix::Ssl::SSLContextImpl(0, false, true);
   serverContext->LoadCredentials(credentials.Get());
   Ossl::SSL_CTX_ctrl(serverContext->GetSslCtx(), SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_2_VERSION,
                      nullptr);
   Ossl::SSL_CTX_set_cipher_list(serverContext->GetSslCtx(), kBulkCipher);

   TrevaloBench::RecordingReporter reporter;
   double sTime = 0;
   {
      Sink bulk(serverContext.Get());
      SServer handshakes({"-cert", g_certificate, "-key", g_key});
      g_bulkServer = &bulk;
      g_handshakeServer = &handshakes;
      TrevaloBench::RunBenchmarks(reporter);
      sTime = STimeHandshakesPerSecond(handshakes.Port());
   }

   double fundix = reporter.MedianReal("BM_FundixTlsBulk/repeats:5/real_time");
   double asio = reporter.MedianReal("BM_AsioTlsBulk/repeats:5/real_time");
   if (fundix > 0 && asio > 0) {
      std::printf("bulk MB/s (%s), TLS stream / plain Boost.Asio ssl::stream = %.2f (goal >= 0.9)\n",
                  kBulkCipher, asio / fundix);
   }
   double perHandshake = reporter.MedianReal("BM_FundixTlsHandshake/min_time:5.000/real_time");
   if (perHandshake > 0 && sTime > 0) {
      // Real time per operation in nanoseconds.
      double ours = 1e9 / perHandshake;
      std::printf("client handshakes/s: TLS stream %.0f, openssl s_time -new %.0f, ratio %.2f "
                  "(goal >= 0.8)\n",
                  ours, sTime, ours / sTime);
   }
   g_context = nullptr;
   context = nullptr;
   pool->DelistThread();
   pool->Shutdown();
   pool->WaitForShutdown(10000000);
   return 0;
}
