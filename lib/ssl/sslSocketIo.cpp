// The descriptor I/O under the TLS sockets: plain reads and writes, and the
// BIO that OpenSSL reads and writes through once TLS runs. Writes never
// raise SIGPIPE (a peer that went away fails the write with EPIPE), and
// with a deadline set every wait ends at it.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "lib/misc/hostinfo.h"
#include "lib/ssl/ssl.h"
#include "lib/ssl/sslBioMethod.h"
#include "lib/ssl/sslEntry.h"
#include "lib/ssl/sslInternal.h"
#include "lib/ssl/sslSettingsTesting.h"

namespace {

constexpr int kBioType = 0x21 | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR;

std::atomic<uint64_t> g_readinessWaits{0};

uint64_t NowNs() { return Hostinfo_SystemTimerNS(); }

bool HasDeadline(const SSLSocket* socket) { return socket->deadlineNs != 0; }

// False once the deadline has passed, with errno ETIMEDOUT and the socket
// marked.
bool BeforeDeadline(SSLSocket* socket, uint64_t now) {
   if (now < socket->deadlineNs) {
      return true;
   }
   socket->timedOut = true;
   errno = ETIMEDOUT;
   return false;
}

// Waits until the descriptor is ready for the events (or reports an error
// the next call will see); false once the deadline has passed.
bool AwaitReady(SSLSocket* socket, short events) {
   while (true) {
      uint64_t now = NowNs();
      if (!BeforeDeadline(socket, now)) {
         return false;
      }
      uint64_t leftMs = (socket->deadlineNs - now + 999999) / 1000000;
      struct pollfd ready = {socket->fd, events, 0};
      g_readinessWaits.fetch_add(1, std::memory_order_relaxed);
      int count = poll(&ready, 1, leftMs > INT_MAX ? INT_MAX : static_cast<int>(leftMs));
      if (count > 0 || (count < 0 && errno != EINTR)) {
         return true;
      }
   }
}

// One send or receive (socketCall with its flags) as write(2) or read(2)
// answers. Under the record's deadline each try does not block and comes
// first: a caller that polled already (the Kopi transport polls before
// every read and write) finds the descriptor ready, so only a try that
// finds nothing ready waits, up to the deadline, and is tried again. A
// descriptor that is no socket (a pipe) takes the plain call (fileCall)
// instead, once it is ready.
template <typename SocketCall, typename FileCall>
ssize_t Transfer(SSLSocket* socket, short events, int flags, const SocketCall& socketCall,
                 const FileCall& fileCall) {
   const bool bounded = HasDeadline(socket);
   while (true) {
      if (bounded && !BeforeDeadline(socket, NowNs())) {
         return -1;
      }
      ssize_t done = socketCall(bounded ? flags | MSG_DONTWAIT : flags);
      if (done < 0 && errno == ENOTSOCK) {
         return !bounded || AwaitReady(socket, events) ? fileCall() : -1;
      }
      if (done < 0 && bounded && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
         if (!AwaitReady(socket, events)) {
            return -1;
         }
         continue;
      }
      return done;
   }
}

// What OpenSSL's socket BIO retries rather than fails.
bool ShouldRetry(int error) {
   return error == EINTR || error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS ||
          error == EALREADY || error == ENOTCONN || error == EPROTO;
}

SSLSocket* SocketOf(BIO* bio) { return static_cast<SSLSocket*>(Ossl::BIO_get_data(bio)); }

int ClampLength(int length) { return length < 0 ? 0 : length; }

int SocketBioWrite(BIO* bio, const char* data, int length) {
   Ossl::BIO_clear_flags(bio, SSLBIO_RETRY_FLAGS);
   ssize_t written = SSLSocketSend(SocketOf(bio), data, static_cast<size_t>(ClampLength(length)));
   if (written < 0 && ShouldRetry(errno)) {
      Ossl::BIO_set_flags(bio, SSLBIO_RETRY_WRITE);
   }
   return static_cast<int>(written);
}

int SocketBioRead(BIO* bio, char* buffer, int length) {
   Ossl::BIO_clear_flags(bio, SSLBIO_RETRY_FLAGS);
   ssize_t got = SSLSocketRecv(SocketOf(bio), buffer, static_cast<size_t>(ClampLength(length)));
   if (got < 0 && ShouldRetry(errno)) {
      Ossl::BIO_set_flags(bio, SSLBIO_RETRY_READ);
   } else if (got == 0 && length > 0) {
      // OpenSSL asks for this to tell a peer's plain close from an error.
      Ossl::BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
   }
   return static_cast<int>(got);
}

long SocketBioCtrl(BIO* bio, int command, long, void* pointer) {
   switch (command) {
      case BIO_CTRL_EOF:
         return Ossl::BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
      case BIO_C_GET_FD:
         if (pointer != nullptr) {
            *static_cast<int*>(pointer) = SocketOf(bio)->fd;
         }
         return SocketOf(bio)->fd;
      case BIO_CTRL_FLUSH:
      case BIO_CTRL_DUP:
         return 1;
      default:
         // Pending bytes, kernel TLS and the close flag: none (the socket
         // record decides whether the descriptor is closed).
         return 0;
   }
}

// One method for the process, made on first use and never freed (every BIO
// of it points to it).
BIO_METHOD* SocketBioMethod() {
   static BIO_METHOD* method = SSLNewBioMethod(kBioType, "procedural TLS socket", SocketBioWrite,
                                               SocketBioRead, SocketBioCtrl);
   return method;
}

}  // namespace

void SSL_SetDeadline(SSLSocket* socket, int64_t milliseconds) {
   socket->deadlineNs =
       milliseconds > 0 ? NowNs() + static_cast<uint64_t>(milliseconds) * 1000000 : 0;
}

uint64_t SSLTestSeam_ReadinessWaits() { return g_readinessWaits.load(); }

int64_t SSL_DeadlineRemainingMs(const SSLSocket* socket) {
   if (!HasDeadline(socket)) {
      return -1;
   }
   uint64_t now = NowNs();
   return now >= socket->deadlineNs
              ? 0
              : static_cast<int64_t>((socket->deadlineNs - now + 999999) / 1000000);
}

ssize_t SSLSocketSend(SSLSocket* socket, const void* data, size_t length) {
   return Transfer(
       socket, POLLOUT, MSG_NOSIGNAL,
       [&](int flags) { return send(socket->fd, data, length, flags); },
       // A pipe: only the process's own disposition of SIGPIPE applies.
       [&] { return write(socket->fd, data, length); });
}

ssize_t SSLSocketRecv(SSLSocket* socket, void* buffer, size_t length) {
   return Transfer(
       socket, POLLIN, 0, [&](int flags) { return recv(socket->fd, buffer, length, flags); },
       [&] { return read(socket->fd, buffer, length); });
}

BIO* SSLNewSocketBio(SSLSocket* socket) {
   BIO_METHOD* method = SocketBioMethod();
   BIO* bio = method != nullptr ? Ossl::BIO_new(method) : nullptr;
   if (bio != nullptr) {
      Ossl::BIO_set_data(bio, socket);
      Ossl::BIO_set_init(bio, 1);
   }
   return bio;
}
