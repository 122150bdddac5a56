// Kopi transfers over loopback TLS against the same bytes over one plain
// OpenSSL TLS connection. The Kopi client puts a 64 MiB file to, and gets
// one into a file of the scratch folder from, a minimal receiver built on
// the transport's server side (its session answers put and get, dropping
// or sending the bytes from memory); the plain connection moves 64 MiB each
// way with SSL_write and SSL_read, its client writing what it receives
// into a file too. Both connections use the contexts of the procedural TLS
// sockets, so they agree on the cipher (printed). Prints the two ratios at
// the end; each should be at least 0.8. A step that fails ends the program
// with its error: the peer's thread would otherwise go on with a transfer
// that no one reads, and the next step would wait for it.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

[[noreturn]] void Fail(const std::string& what) {
   std::fprintf(stderr, "kopiTransfer_bench: %s\n", what.c_str());
   std::exit(1);
}

// A Kopi step's failure: its code and the session's last error.
[[noreturn]] void FailKopi(const char* step, int32_t code, KopiSession* session) {
   char text[256];
   KopiGetLastError(session, text, sizeof text);
   Fail(std::string(step) + " failed: " + Kopi_ErrCodeToName(code) + " (" + text + ")");
}

// A scratch folder with the server's certificate and the file to put.
struct Scratch {
   std::string dir;
   std::string certificate;
   std::string key;
   std::string thumbprint;
   std::string source;
   std::string kopiGot;   // what the Kopi get writes
   std::string plainGot;  // what the plain receive writes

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
      kopiGot = dir + "/kopiGot";
      plainGot = dir + "/plainGot";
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

   // The receiver's steps end the program when they fail.
   void Check(const char* step, int32_t code) {
      if (code != KOPI_SUCCESS) FailKopi(step, code, server);
   }

   void ReadText(uint32_t length) {
      std::vector<char> text(length);
      if (length > 0) {
         Check("the receiver's read of a path", KopiNet_Recv(server, text.data(), length));
      }
   }

   void Serve() {
      KopiMessage message;
      std::vector<char> buffer(kChunk);
      while (true) {
         Check("the receiver's read of a request", KopiGetMessage(server, &message));
         uint32_t type = KopiMsg_GetU32(&message, KOPI_MSG_TYPE);
         if (type == KOPI_PUT_FILE) {
            ReadText(KopiMsg_GetU32(&message, KOPI_PUT_PATH_LENGTH));
            while (true) {
               Check("the receiver's read of a block", KopiGetMessage(server, &message));
               if (KopiMsg_GetU32(&message, KOPI_MSG_TYPE) != KOPI_FILE_DATA) {
                  Fail("the receiver got a put's block of another type");
               }
               uint32_t length = kChunk;
               Check("the receiver's read of a block",
                     KopiFile_RecvMessage(server, buffer.data(), &length));
               if (length == 0) break;
            }
            KopiInitMessage(&message, KOPI_PUTFILE_DONE);
            Check("the receiver's PUTFILE_DONE", KopiSendMessage(server, &message));
         } else if (type == KOPI_GET_FILE) {
            ReadText(KopiMsg_GetU32(&message, KOPI_GET_PATH_LENGTH));
            KopiInitMessage(&message, KOPI_PUT_FILE);
            KopiMsg_SetU64(&message, KOPI_PUT_SIZE, kTotal);
            KopiMsg_SetU64(&message, KOPI_PUT_SPACE_USED, kTotal);
            Check("the receiver's answer to a get", KopiSendMessage(server, &message));
            for (size_t at = 0; at < kTotal; at += kChunk) {
               Check("the receiver's block of a get",
                     KopiFile_SendMessage(server, data.data(), kChunk));
            }
            Check("the receiver's end of a get", KopiFile_SendMessage(server, nullptr, 0));
         } else {
            Fail("the receiver got a request of type " + std::to_string(type));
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
   // total bytes into the file at path, a block of kChunk at a time, as the
   // Kopi get writes its blocks.
   static bool ReceiveIntoFile(SSLSocket* socket, const std::string& path, size_t total) {
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0) return false;
      std::vector<char> block(kChunk);
      bool received = true;
      while (received && total > 0) {
         size_t size = std::min(block.size(), total);
         received = ReadAll(socket, block.data(), size, size) &&
                    write(fd, block.data(), size) == static_cast<ssize_t>(size);
         total -= size;
      }
      return close(fd) == 0 && received;
   }

   // 'S': the client sends 64 MiB, acknowledged with one byte; 'R': the
   // receiver sends 64 MiB. A failure ends the program.
   void Serve() {
      std::vector<char> buffer(kChunk);
      char request;
      while (true) {
         if (!ReadAll(server, &request, 1, 1)) Fail("the plain receiver's read of a request");
         if (request == 'S') {
            if (!ReadAll(server, buffer.data(), buffer.size(), kTotal) ||
                !WriteAll(server, "k", 1)) {
               Fail("the plain receiver's read of a send");
            }
         } else {
            for (size_t at = 0; at < kTotal; at += kChunk) {
               if (!WriteAll(server, data.data(), kChunk)) Fail("the plain receiver's send");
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
      int32_t result = Kopi_PutFile(pair.client, GetScratch().source.c_str(), "/bench/put", 0, 0x10,
                                    nullptr, nullptr);
      if (result != KOPI_SUCCESS) FailKopi("the put", result, pair.client);
   }
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_KopiPut)->Unit(benchmark::kMillisecond)->Repetitions(9)->Iterations(2);

void BM_PlainTlsSend(benchmark::State& state) {
   PlainPair& pair = GetPlain();
   for (auto _ : state) {
      char ack;
      bool sent = PlainPair::WriteAll(pair.client, "S", 1);
      for (size_t at = 0; sent && at < kTotal; at += kChunk) {
         sent = PlainPair::WriteAll(pair.client, pair.data.data(), kChunk);
      }
      if (!sent || !PlainPair::ReadAll(pair.client, &ack, 1, 1)) Fail("the plain send");
   }
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_PlainTlsSend)->Unit(benchmark::kMillisecond)->Repetitions(9)->Iterations(2);

void BM_KopiGet(benchmark::State& state) {
   KopiPair& pair = GetKopi();
   for (auto _ : state) {
      int32_t result = Kopi_GetFile(pair.client, "/bench/get", GetScratch().kopiGot.c_str(), 0,
                                    0x10, nullptr, nullptr, nullptr, nullptr);
      if (result != KOPI_SUCCESS) FailKopi("the get", result, pair.client);
   }
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_KopiGet)->Unit(benchmark::kMillisecond)->Repetitions(9)->Iterations(2);

void BM_PlainTlsReceive(benchmark::State& state) {
   PlainPair& pair = GetPlain();
   for (auto _ : state) {
      if (!PlainPair::WriteAll(pair.client, "R", 1) ||
          !PlainPair::ReceiveIntoFile(pair.client, GetScratch().plainGot, kTotal)) {
         Fail("the plain receive");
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
