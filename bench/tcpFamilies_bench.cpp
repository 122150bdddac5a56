// Loopback TCP echo through the system factory's TCP sockets, POSIX family
// ("useAsio" false) against the asynchronous family: a factory server
// echoes every connection, and 1 or 256 factory clients each run 64-byte
// round trips driven by completions (write, read until the echo is back,
// next write). The family is chosen once per process, so each runs in a
// child of its own ("--family=posix" or "--family=asio") that prints its
// time per round trip for each connection count; the parent prints the
// ratio (round trips/s of the POSIX family over the asynchronous family).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fundix/main/app.h"
#include "fundix/main/config.h"
#include "fundix/system/processExit.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/tcpSocket.h"

namespace {

using Fundix::Exception;
using Fundix::Ref;
using Fundix::System::Stream;

constexpr int kMessage = 64;
constexpr int kTotalRoundTrips = 40000;

// The server's side of one connection: read what comes, write it back.
class Echo {
public:
   explicit Echo(Stream* stream) : _stream(stream) {}
   void Read() {
      _stream->AsyncRead(_buffer, sizeof _buffer,
                         Stream::ReadCompletion([this](Stream*, Exception* e, int32_t n) {
                            if (e != nullptr || n <= 0) {
                               _stream->Close();
                               return;
                            }
                            _stream->AsyncWrite(_buffer, n,
                                                Stream::WriteCompletion([this](Stream*, Exception* w) {
                                                   if (w != nullptr) {
                                                      _stream->Close();
                                                      return;
                                                   }
                                                   Read();
                                                }));
                         }));
   }

private:
   Ref<Stream> _stream;
   char _buffer[4096];
};

// One client connection running its share of the round trips.
class Pinger {
public:
   Pinger(Stream* stream, int roundTrips, std::atomic<int>* finished)
      : _stream(stream), _left(roundTrips), _finished(finished) {
      memset(_out, 'x', sizeof _out);
   }
   void Send() {
      _got = 0;
      _stream->AsyncWrite(_out, kMessage, Stream::WriteCompletion([this](Stream*, Exception* e) {
                             if (e != nullptr) {
                                Finish(false);
                                return;
                             }
                             Receive();
                          }));
   }

private:
   void Receive() {
      _stream->AsyncRead(_in + _got, kMessage - _got,
                         Stream::ReadCompletion([this](Stream*, Exception* e, int32_t n) {
                            if (e != nullptr || n <= 0) {
                               Finish(false);
                               return;
                            }
                            _got += n;
                            if (_got < kMessage) {
                               Receive();
                            } else if (--_left > 0) {
                               Send();
                            } else {
                               Finish(true);
                            }
                         }));
   }
   void Finish(bool ok) {
      if (!ok) {
         std::fprintf(stderr, "a connection failed\n");
      }
      _finished->fetch_add(1);
   }

   Ref<Stream> _stream;
   char _out[kMessage];
   char _in[kMessage];
   int _got = 0;
   int _left;
   std::atomic<int>* _finished;
};

// Nanoseconds per round trip over connections clients; 0 on failure.
double Run(int port, int connections) {
   std::vector<Ref<Fundix::System::TCPClientSocket>> clients;
   for (int i = 0; i < connections; i++) {
      Ref<Fundix::System::TCPClientSocket> client;
      Fundix::System::GetSystemFactory()->CreateTCPClientSocket(client);
      client->Connect("127.0.0.1", port);
      clients.push_back(client);
   }
   int each = kTotalRoundTrips / connections;
   std::atomic<int> finished{0};
   std::vector<Pinger*> pingers;
   for (auto& client : clients) {
      pingers.push_back(new Pinger(client.Get(), each, &finished));
   }
   auto start = std::chrono::steady_clock::now();
   for (Pinger* pinger : pingers) {
      pinger->Send();
   }
   while (finished.load() < connections) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
   }
   auto elapsed = std::chrono::steady_clock::now() - start;
   for (auto& client : clients) {
      client->Close();
   }
   return std::chrono::duration<double, std::nano>(elapsed).count() / (each * connections);
}

int RunFamily(const std::string& family) {
   Ref<Fundix::Service::Config> config;
   Fundix::Service::CreateScratchConfig(config);
   Ref<Fundix::Service::Config::View> root;
   config->GetRootView(root);
   root->Set("log/outputToConsole", false);
   root->Set("log/outputToFiles", false);
   root->Set("fundix/sysCommand/enable", false);
   root->Set("fundix/alertOnMissingQuickExit", false);
   root->Set("fundix/threadPool/useAsio", family == "asio");
   Fundix::Service::InitAppFromConfig(config.Get());

   Ref<Fundix::System::TCPServerSocket> server;
   Fundix::System::GetSystemFactory()->CreateTCPServerSocket(server);
   // The asynchronous server reports the port it was asked for: ask for a
   // free one.
   int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
   sockaddr_in address{};
   address.sin_family = AF_INET;
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t length = sizeof address;
   bind(probe, reinterpret_cast<sockaddr*>(&address), length);
   getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
   close(probe);
   int port = ntohs(address.sin_port);
   server->Listen("127.0.0.1", port);
   // Every accept starts the next one.
   std::function<void()> acceptNext;
   acceptNext = [&] {
      server->AsyncAccept([&](Fundix::System::ServerSocket*, Exception* e, Stream* stream) {
         if (e != nullptr) {
            return;
         }
         (new Echo(stream))->Read();
         acceptNext();
      });
   };
   acceptNext();
   for (int connections : {1, 256}) {
      std::printf("%.1f\n", Run(port, connections));
   }
   std::fflush(stdout);
   Fundix::System::ExitProcess(0);
}

// The times per round trip a child of the family printed, for 1 and 256
// connections; zeros on failure.
std::vector<double> Child(const char* self, const std::string& family) {
   std::string command = std::string(self) + " --family=" + family;
   FILE* child = popen(command.c_str(), "r");
   std::vector<double> times(2, 0.0);
   if (child != nullptr) {
      for (double& time : times) {
         if (std::fscanf(child, "%lf", &time) != 1) time = 0;
      }
      pclose(child);
   }
   return times;
}

}  // namespace

int main(int argc, char** argv) {
   if (argc == 2 && std::strncmp(argv[1], "--family=", 9) == 0) {
      return RunFamily(argv[1] + 9);
   }
   char self[4096] = {};
   if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
      std::snprintf(self, sizeof self, "%s", argv[0]);
   }
   std::vector<double> posix = Child(self, "posix");
   std::vector<double> asio = Child(self, "asio");
   const int counts[] = {1, 256};
   for (int i = 0; i < 2; i++) {
      if (posix[i] > 0 && asio[i] > 0) {
         std::printf(
            "loopback TCP echo, %d connection(s), %d round trips of %d bytes: round trips/s, "
            "useAsio false / useAsio true = %.2f (%.0f ns / %.0f ns per round trip; goal >= "
            "0.8)\n",
            counts[i], kTotalRoundTrips, kMessage, asio[i] / posix[i], posix[i], asio[i]);
      } else {
         std::printf("%d connection(s): a family failed (posix %.1f ns, asio %.1f ns)\n",
                     counts[i], posix[i], asio[i]);
      }
   }
   return 0;
}
