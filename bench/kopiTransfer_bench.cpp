// Kopi transfers over loopback TLS against the same bytes over one plain
// OpenSSL TLS connection. The Kopi client puts a 64 MiB file to, and gets
// one from, a minimal receiver built on the transport's server side (its
// session answers put and get, dropping or sending the bytes from memory);
// the plain connection moves 64 MiB each way with SSL_write and SSL_read.
// Both connections use the contexts of the procedural TLS sockets, so they
// agree on the cipher (printed). Prints the two ratios at the end; each
// should be at least 0.8.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/recordingReporter.h"
#include "lib/kopilib/kopiInternal.h"
#include "lib/log/log.h"
#include "lib/ssl/ssl.h"
#include "lib/ssl/sslEntry.h"
#include "lib/ssl/sslSettingsTesting.h"
#include "lib/ssl/sslVerify.h"

namespace {

constexpr size_t kTotal = 64 * 1024 * 1024;
constexpr size_t kChunk = KOPI_BLOCK_SIZE;

void Discard(int, const char*) {}

[[noreturn]] void Fail(const char* what) {
   std::fprintf(stderr, "kopiTransfer_bench: %s\n", what);
   std::exit(1);
}

// A scratch folder with the server's certificate and the file to put.
struct Scratch {
   std::string dir;
   std::string certificate;
   std::string key;
   std::string thumbprint;
   std::string source;

   Scratch() {
      char pattern[] = "/dev/shm/kopiTransfer_bench.XXXXXX";
      char pattern2[] = "/tmp/kopiTransfer_bench.XXXXXX";
      char* made = mkdtemp(pattern);
      if (made == nullptr) made = mkdtemp(pattern2);
      if (made == nullptr) Fail("no scratch folder");
      dir = made;
      certificate = dir + "/rui.crt";
      key = dir + "/rui.key";
      std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=bench "
                            "-keyout " + key + " -out " + certificate + " >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) Fail("openssl req failed");
      std::string fingerprint = dir + "/fingerprint";
      command = "openssl x509 -in " + certificate + " -noout -fingerprint -sha1 > " + fingerprint;
      if (std::system(command.c_str()) != 0) Fail("openssl x509 failed");
      std::ifstream in(fingerprint);
      std::getline(in, thumbprint);
      thumbprint = thumbprint.substr(thumbprint.find('=') + 1);
      source = dir + "/source";
      std::ofstream out(source, std::ios::binary);
      std::vector<char> block(kChunk);
      for (size_t at = 0; at < kTotal; at += kChunk) {
         for (size_t i = 0; i < kChunk; i += 64) block[i] = static_cast<char>(at + i);
         out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
   }
   ~Scratch() { std::system(("rm -rf " + dir).c_str()); }
};

Scratch& GetScratch() {
   static Scratch scratch;
   return scratch;
}

// A connected loopback TCP pair.
void LoopbackPair(int* client, int* server) {
   int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
   struct sockaddr_in address = {};
   address.sin_family = AF_INET;
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t length = sizeof address;
   if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
       listen(listener, 1) != 0 ||
       getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      Fail("no listener");
   }
   *client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (connect(*client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      Fail("no connection");
   }
   *server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
   close(listener);
}

SSLVerifyParam Record() {
   SSLVerifyParam record = {};
   GetScratch().thumbprint.copy(record.expectedThumbprint, sizeof record.expectedThumbprint - 1);
   return record;
}

std::string CipherOf(SSLSocket* socket) {
   return Ossl::SSL_CIPHER_get_name(Ossl::SSL_get_current_cipher(socket->ssl));
}

// The Kopi pair: the client's session and the receiver's, whose thread
// answers puts (dropping the bytes) and gets (sending them from memory).
struct KopiPair {
   KopiSession* client = nullptr;
   KopiSession* server = nullptr;
   std::vector<char> data = std::vector<char>(kChunk, 'k');

   KopiPair() {
      // The receiver accepts through the transport's listener (which turns
      // Nagle off on the accepted socket) and then runs its TLS server side.
      KopiNetAddress address = {0, nullptr};
      void* listener = nullptr;
      if (KopiNetTcpCreateListener(&address, &listener) != 0) Fail("no listener");
      int clientFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      struct sockaddr_in peer = {};
      peer.sin_family = AF_INET;
      peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      peer.sin_port = htons(static_cast<uint16_t>(address.port));
      if (connect(clientFd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
         Fail("no connection");
      }
      if (KopiNetTcpWaitForAccept(&address, listener, nullptr, 10000) != 0) Fail("no accept");
      KopiNetHandle* accepted = static_cast<KopiNetHandle*>(listener);
      int serverFd = KopiNetTcpGetSockFd(accepted);
      accepted->ssl->ownsFd = false;
      KopiNetTcpClose(accepted);
      std::thread accept([&] {
         if (KopiSessionFromSocket(&server, true, true, serverFd, nullptr, nullptr) != 0) {
            Fail("no receiver session");
         }
      });
      SSLVerifyParam record = Record();
      if (KopiSessionFromSocket(&client, true, false, clientFd, nullptr, &record) != 0) {
         Fail("no client session");
      }
      accept.join();
      if (record.result != SSL_VERIFY_RESULT_THUMBPRINT) Fail("receiver not verified");
      std::thread(&KopiPair::Serve, this).detach();
   }

   std::string Cipher() const {
      return CipherOf(static_cast<KopiNetHandle*>(client->net)->ssl);
   }

   bool ReadText(uint32_t length) {
      std::vector<char> text(length);
      return length == 0 || KopiNet_Recv(server, text.data(), length) == 0;
   }

   void Serve() {
      KopiMessage message;
      std::vector<char> buffer(kChunk);
      while (KopiGetMessage(server, &message) == 0) {
         uint32_t type = KopiMsg_GetU32(&message, KOPI_MSG_TYPE);
         if (type == KOPI_PUT_FILE) {
            if (!ReadText(KopiMsg_GetU32(&message, KOPI_PUT_PATH_LENGTH))) return;
            while (KopiGetMessage(server, &message) == 0 &&
                   KopiMsg_GetU32(&message, KOPI_MSG_TYPE) == KOPI_FILE_DATA) {
               uint32_t length = kChunk;
               if (KopiFile_RecvMessage(server, buffer.data(), &length) != 0) return;
               if (length == 0) break;
            }
            KopiInitMessage(&message, KOPI_PUTFILE_DONE);
            KopiSendMessage(server, &message);
         } else if (type == KOPI_GET_FILE) {
            if (!ReadText(KopiMsg_GetU32(&message, KOPI_GET_PATH_LENGTH))) return;
            KopiInitMessage(&message, KOPI_PUT_FILE);
            KopiMsg_SetU64(&message, KOPI_PUT_SIZE, kTotal);
            KopiMsg_SetU64(&message, KOPI_PUT_SPACE_USED, kTotal);
            KopiSendMessage(server, &message);
            for (size_t at = 0; at < kTotal; at += kChunk) {
               KopiFile_SendMessage(server, data.data(), kChunk);
            }
            KopiFile_SendMessage(server, nullptr, 0);
         }
      }
   }
};

// The plain pair: one TLS connection with the same contexts.
struct PlainPair {
   SSLSocket* client = nullptr;
   SSLSocket* server = nullptr;
   std::vector<char> data = std::vector<char>(kChunk, 'p');

   PlainPair() {
      int clientFd;
      int serverFd;
      LoopbackPair(&clientFd, &serverFd);
      // The socket options of the Kopi pair: Nagle off on both ends.
      int on = 1;
      setsockopt(clientFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      setsockopt(serverFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      server = SSL_New(serverFd, true);
      client = SSL_New(clientFd, true);
      std::thread accept([&] {
         SSL_CTX* context = SSL_NewContext();
         if (!SSL_LoadServerCertificate(context) || !SSL_AcceptWithContext(server, context)) {
            Fail("no plain server");
         }
         SSL_FreeContext(context);
      });
      SSLVerifyParam record = Record();
      SSL_CTX* context = SSL_NewContext();
      if (!SSL_ConnectAndVerifyWithContext(client, &record, context)) Fail("no plain client");
      SSL_FreeContext(context);
      accept.join();
      std::thread(&PlainPair::Serve, this).detach();
   }

   static bool WriteAll(SSLSocket* socket, const char* bytes, size_t length) {
      while (length > 0) {
         int written = Ossl::SSL_write(socket->ssl, bytes, static_cast<int>(length));
         if (written <= 0) return false;
         bytes += written;
         length -= static_cast<size_t>(written);
      }
      return true;
   }
   static bool ReadAll(SSLSocket* socket, char* buffer, size_t size, size_t total) {
      while (total > 0) {
         int got = Ossl::SSL_read(socket->ssl, buffer, static_cast<int>(std::min(size, total)));
         if (got <= 0) return false;
         total -= static_cast<size_t>(got);
      }
      return true;
   }

   // 'S': the client sends 64 MiB, acknowledged with one byte; 'R': the
   // receiver sends 64 MiB.
   void Serve() {
      std::vector<char> buffer(kChunk);
      char request;
      while (ReadAll(server, &request, 1, 1)) {
         if (request == 'S') {
            if (!ReadAll(server, buffer.data(), buffer.size(), kTotal)) return;
            if (!WriteAll(server, "k", 1)) return;
         } else {
            for (size_t at = 0; at < kTotal; at += kChunk) {
               if (!WriteAll(server, data.data(), kChunk)) return;
            }
         }
      }
   }
};

KopiPair& GetKopi() {
   static KopiPair pair;
   return pair;
}

PlainPair& GetPlain() {
   static PlainPair pair;
   return pair;
}

void BM_KopiPut(benchmark::State& state) {
   KopiPair& pair = GetKopi();
   for (auto _ : state) {
      if (Kopi_PutFile(pair.client, GetScratch().source.c_str(), "/bench/put", 0, 0x10, nullptr,
                       nullptr) != 0) {
         state.SkipWithError("put failed");
         break;
      }
   }
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_KopiPut)->Unit(benchmark::kMillisecond)->Repetitions(9)->Iterations(2);

void BM_PlainTlsSend(benchmark::State& state) {
   PlainPair& pair = GetPlain();
   for (auto _ : state) {
      char ack;
      if (!PlainPair::WriteAll(pair.client, "S", 1)) break;
      for (size_t at = 0; at < kTotal; at += kChunk) {
         if (!PlainPair::WriteAll(pair.client, pair.data.data(), kChunk)) break;
      }
      if (!PlainPair::ReadAll(pair.client, &ack, 1, 1)) {
         state.SkipWithError("send failed");
         break;
      }
   }
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_PlainTlsSend)->Unit(benchmark::kMillisecond)->Repetitions(9)->Iterations(2);

void BM_KopiGet(benchmark::State& state) {
   KopiPair& pair = GetKopi();
   for (auto _ : state) {
      if (Kopi_GetFile(pair.client, "/bench/get", "/dev/null", 0, 0x10, nullptr, nullptr, nullptr,
                       nullptr) != 0) {
         state.SkipWithError("get failed");
         break;
      }
   }
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_KopiGet)->Unit(benchmark::kMillisecond)->Repetitions(9)->Iterations(2);

void BM_PlainTlsReceive(benchmark::State& state) {
   PlainPair& pair = GetPlain();
   std::vector<char> buffer(kChunk);
   for (auto _ : state) {
      if (!PlainPair::WriteAll(pair.client, "R", 1) ||
          !PlainPair::ReadAll(pair.client, buffer.data(), buffer.size(), kTotal)) {
         state.SkipWithError("receive failed");
         break;
      }
   }
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_PlainTlsReceive)->Unit(benchmark::kMillisecond)->Repetitions(9)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
   if (!TrevaloBench::InitInterleavedBenchmarks(argc, argv)) {
      return 1;
   }
   signal(SIGPIPE, SIG_IGN);
   Log_SetOutputFunction(Discard);
   const int32_t timeouts[7] = {-1, -1, -1, -1, 0, 0, 0};
   Kopi_Init(3, nullptr, false, nullptr, timeouts);
   Scratch& scratch = GetScratch();
   SSLTestSeam_SetFixedPaths(scratch.certificate.c_str(), scratch.key.c_str(), nullptr, nullptr);
   std::string kopiCipher = GetKopi().Cipher();
   std::string plainCipher = CipherOf(GetPlain().client);
   std::printf("cipher: Kopi %s, plain %s\n", kopiCipher.c_str(), plainCipher.c_str());
   if (kopiCipher != plainCipher) {
      Fail("the two connections use different ciphers");
   }

   TrevaloBench::RecordingReporter reporter;
   TrevaloBench::RunBenchmarks(reporter);
   double put = reporter.MedianReal("BM_KopiPut/iterations:2/repeats:9");
   double send = reporter.MedianReal("BM_PlainTlsSend/iterations:2/repeats:9");
   double get = reporter.MedianReal("BM_KopiGet/iterations:2/repeats:9");
   double receive = reporter.MedianReal("BM_PlainTlsReceive/iterations:2/repeats:9");
   if (put > 0 && send > 0 && get > 0 && receive > 0) {
      std::printf("put: plain TLS time / Kopi time = %.2f (%.1f ms / %.1f ms)\n", send / put, send,
                  put);
      std::printf("get: plain TLS time / Kopi time = %.2f (%.1f ms / %.1f ms)\n", receive / get,
                  receive, get);
   }
   return 0;
}
