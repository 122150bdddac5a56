// The descriptor I/O under the TLS sockets: plain reads and writes, and the
// BIO that OpenSSL reads and writes through once TLS runs. Writes never
// raise SIGPIPE (a peer that went away fails the write with EPIPE), and
// with a deadline set every wait ends at it.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "lib/misc/hostinfo.h"
#include "lib/ssl/ssl.h"
#include "lib/ssl/sslBioMethod.h"
#include "lib/ssl/sslEntry.h"
#include "lib/ssl/sslInternal.h"

namespace {

constexpr int kBioType = 0x21 | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR;

uint64_t NowNs() { return Hostinfo_SystemTimerNS(); }

bool HasDeadline(const SSLSocket* socket) { return socket->deadlineNs != 0; }

// Waits until the descriptor is ready for the events (or reports an error
// the next call will see); false once the deadline has passed, with errno
// ETIMEDOUT and the socket marked.
bool AwaitReady(SSLSocket* socket, short events) {
   while (true) {
      uint64_t now = NowNs();
      if (now >= socket->deadlineNs) {
         socket->timedOut = true;
         errno = ETIMEDOUT;
         return false;
      }
      uint64_t leftMs = (socket->deadlineNs - now + 999999) / 1000000;
      struct pollfd ready = {socket->fd, events, 0};
      int count = poll(&ready, 1, leftMs > INT_MAX ? INT_MAX : static_cast<int>(leftMs));
      if (count > 0 || (count < 0 && errno != EINTR)) {
         return true;
      }
   }
}

// One send or receive (socketCall with its flags) as write(2) or read(2)
// answers. Under the record's deadline each try waits for readiness for
// the events first and does not block, and a try that finds nothing ready
// after all is tried again. A descriptor that is no socket (a pipe) takes
// the plain call (fileCall) instead.
template <typename SocketCall, typename FileCall>
ssize_t Transfer(SSLSocket* socket, short events, int flags, const SocketCall& socketCall,
                 const FileCall& fileCall) {
   while (true) {
      int tryFlags = flags;
      if (HasDeadline(socket)) {
         if (!AwaitReady(socket, events)) {
            return -1;
         }
         tryFlags |= MSG_DONTWAIT;
      }
      ssize_t done = socketCall(tryFlags);
      if (done < 0 && errno == ENOTSOCK) {
         return fileCall();
      }
      if (done < 0 && HasDeadline(socket) &&
          (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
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
