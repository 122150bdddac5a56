// An in-process keep-alive HTTPS server for the client benchmarks, on plain
// Boost.Asio SSL so that the runtime's own TLS is not what is measured on
// both sides: a free loopback port, an accept loop on a thread of its own
// and a thread per connection, so that the server is not what limits a
// client. Each connection reads one request (its head and Content-Length
// bytes of body), writes the answer chosen for that head in one write, and
// so on until the client goes.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib/ssl/sslEntry.h"

namespace TrevaloBench {

class KeepAliveTlsServer {
public:
   // The whole answer (status line, headers and body) to a request head,
   // the head being everything before its empty line. The bytes must stay
   // as they are while the server runs: large answers are written from
   // where they are, not copied.
   using Answer = std::function<const std::string&(const std::string& head)>;

   // certificate and key: PEM files, as BenchCertificate makes them.
   KeepAliveTlsServer(const std::string& certificate, const std::string& key, Answer answer)
       : _context(boost::asio::ssl::context::tls_server),
         _acceptor(_io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)),
         _answer(std::move(answer)) {
      Ossl::SSL_CTX_use_certificate_file(_context.native_handle(), certificate.c_str(),
                                         SSL_FILETYPE_PEM);
      Ossl::SSL_CTX_use_PrivateKey_file(_context.native_handle(), key.c_str(), SSL_FILETYPE_PEM);
      _thread = std::thread([this] { AcceptLoop(); });
   }
   ~KeepAliveTlsServer() {
      // Wakes the blocked accept; the connection threads end when their
      // clients close.
      shutdown(_acceptor.native_handle(), SHUT_RDWR);
      _thread.join();
      while (_open.load() != 0) {
         std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
   }
   KeepAliveTlsServer(const KeepAliveTlsServer&) = delete;
   KeepAliveTlsServer& operator=(const KeepAliveTlsServer&) = delete;

   int Port() const { return _acceptor.local_endpoint().port(); }
   // Connections accepted so far.
   int Accepted() const { return _accepted.load(); }

private:
   using tcp = boost::asio::ip::tcp;
   static constexpr size_t kReadSize = 64 << 10;

   void AcceptLoop() {
      for (;;) {
         tcp::socket socket(_io);
         boost::system::error_code error;
         _acceptor.accept(socket, error);
         if (error) {
            return;
         }
         socket.set_option(tcp::no_delay(true), error);
         _open++;
         _accepted++;
         std::thread([this, s = std::move(socket)]() mutable {
            Serve(std::move(s));
            _open--;
         }).detach();
      }
   }

   void Serve(tcp::socket socket) {
      boost::asio::ssl::stream<tcp::socket> stream(std::move(socket), _context);
      boost::system::error_code error;
      stream.handshake(boost::asio::ssl::stream_base::server, error);
      std::string pending;
      std::vector<char> buffer(kReadSize);
      while (!error) {
         size_t end;
         while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            size_t n = stream.read_some(boost::asio::buffer(buffer), error);
            if (error) {
               return;
            }
            pending.append(buffer.data(), n);
         }
         const std::string head = pending.substr(0, end);
         size_t length = 0;
         for (const char* name : {"Content-Length: ", "content-length: "}) {
            size_t at = head.find(name);
            if (at != std::string::npos) {
               length = strtoul(head.c_str() + at + strlen(name), nullptr, 10);
            }
         }
         while (pending.size() < end + 4 + length) {
            size_t n = stream.read_some(boost::asio::buffer(buffer), error);
            if (error) {
               return;
            }
            pending.append(buffer.data(), n);
         }
         pending.erase(0, end + 4 + length);
         boost::asio::write(stream, boost::asio::buffer(_answer(head)), error);
      }
   }

   boost::asio::io_context _io;
   boost::asio::ssl::context _context;
   tcp::acceptor _acceptor;
   const Answer _answer;
   std::thread _thread;
   std::atomic<int> _open{0};
   std::atomic<int> _accepted{0};
};

}  // namespace TrevaloBench
