// The Kopi transport: a TCP connection (inside TLS when asked) under the
// operation table tcpNetOps, and the session's exact-length send and
// receive with the keep-alive PING, the optional bandwidth limit and the
// deadline of a whole transfer.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/connect/cnxInternal.h"
#include "lib/err/err.h"
#include "lib/kopilib/kopiInternal.h"
#include "lib/kopilib/kopiNetTesting.h"
#include "lib/log/log.h"
#include "lib/misc/hostinfo.h"
#include "lib/misc/util.h"
#include "lib/ssl/ssl.h"
#include "lib/ssl/sslEntry.h"
#include "lib/ssl/sslVerify.h"
#include "lib/string/str.h"

namespace {

// Counts calls of KopiNet_Send, failed ones included, for the test seam below. Relaxed ordering is
// enough because no other data is published through either counter.
std::atomic<uint64_t> g_sends{0};
// Counts the polls made by PollDescriptor. The accept loop polls on its own and does not show up
// here.
std::atomic<uint64_t> g_transportWaits{0};

KopiNetHandle* Handle(void* handle) { return static_cast<KopiNetHandle*>(handle); }

// The transport's one wait for its descriptor.
int PollDescriptor(SSLSocket* socket, short events, int waitMs) {
   struct pollfd ready = {SSL_GetFd(socket), events, 0};
   g_transportWaits.fetch_add(1, std::memory_order_relaxed);
   return poll(&ready, 1, waitMs);
}

// The text goes through a "%s" format, so a percent sign in a resolver or system message is not
// read as a conversion.
void SetErrorText(KopiNetHandle* handle, const char* text) {
   Str_Strcpy(handle->errorText, "", sizeof handle->errorText);
   Str_Snprintf(handle->errorText, sizeof handle->errorText, "%s", text);
}

// Must run while errno still holds the failure being reported; a close() in between could replace
// it.
void SetSystemError(KopiNetHandle* handle) { SetErrorText(handle, Err_ErrString()); }

uint64_t NowUs() { return Hostinfo_SystemTimerNS() / 1000; }

// The wait of one poll: the caller's, cut to what is left of the
// transfer's deadline; -1 once that has passed (the handle's error text
// then says so).
int PollWaitMs(KopiNetHandle* handle, int32_t waitMs) {
   int64_t left = SSL_DeadlineRemainingMs(handle->ssl);
   // A negative remainder means that no deadline is set, so the caller's wait stands unchanged.
   if (left < 0) {
      return waitMs;
   }
   if (left == 0) {
      SetErrorText(handle, Err_Errno2String(ETIMEDOUT));
      return -1;
   }
   // A negative wait would block without end, so a deadline replaces it. With 1200 ms left, a wait
   // of 5000 becomes 1200, a wait of -1 becomes 1200, and a wait of 500 stays 500.
   return waitMs < 0 || left < waitMs ? static_cast<int>(left) : waitMs;
}

// Zeroed memory gives a null socket record and an empty error text, so the close and error calls
// work on a handle whose setup stopped half way.
KopiNetHandle* NewHandle(const char* self) {
   KopiNetHandle* handle = static_cast<KopiNetHandle*>(calloc(1, sizeof(KopiNetHandle)));
   if (handle == nullptr) {
      KopiLogError("%s: calloc failed\n", self);
      return nullptr;
   }
   // Zero is a valid descriptor number, and KopiNetTcpClose closes any listenFd from 0 up, so "no
   // listener" has to be -1.
   handle->listenFd = -1;
   return handle;
}

}  // namespace

// The entries are matched to the struct's fields by position, so their order must follow its
// declaration. The table's address also serves as an identity: TcpSocketOf compares against it
// before it treats a session's handle as a KopiNetHandle.
const KopiNetOps tcpNetOps = {
    KopiNetTcpCreateListener, KopiNetTcpWaitForAccept, KopiNetTcpConnect,
    KopiNetTcpWrite,          KopiNetTcpRead,          KopiNetTcpClose,
    KopiNetTcpGetError,       KopiNetTcpGetSockFd,     KopiNetTcpSetWriteTimeout,
};

// Wraps a descriptor that is already connected. Null comes back only when the handle or its socket
// record cannot be made; a failed TLS handshake still returns a handle, so a non-null result does
// not prove that the handshake succeeded. The verify record is used only on the client side.
KopiNetHandle* KopiNet_MakeHandleFromFdEx(bool useTls, bool isServer, int fd,
                                          SSLVerifyParam* verifyRecord) {
   KopiNetHandle* handle = NewHandle("KopiNet_MakeHandleFromFdEx");
   if (handle == nullptr) {
      return nullptr;
   }
   handle->ssl = SSL_New(fd, true);
   if (handle->ssl == nullptr) {
      free(handle);
      return nullptr;
   }
   // A message and the text after it go out as two small writes while the
   // peer waits for both: with Nagle's delay on, the second would wait for
   // the peer's delayed acknowledgement. (Not a TCP socket: nothing to do.)
   int on = 1;
   setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
   if (!useTls) {
      return handle;
   }
   SSL_CTX* context = SSL_NewContext();
   // TLS compression off (OpenSSL 3 sets options through their own call).
   Ossl::SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION);
   // A failed handshake leaves the record in its error state: the session's
   // first read or write fails.
   if (isServer) {
      if (SSL_LoadServerCertificate(context)) {
         SSL_AcceptWithContext(handle->ssl, context);
      } else {
         // No handshake is tried without a certificate. Setting the error state by hand gives this
         // case the same outcome as a failed handshake, instead of a session that carries on
         // without TLS.
         handle->ssl->errorState = true;
      }
   } else {
      // Without the caller's record the peer is checked against an empty
      // one, which refuses it: a TLS session never goes unverified. The
      // whole handshake has the deadline of an authd step.
      SSLVerifyParam empty = {};
      SSL_SetDeadline(handle->ssl, CnxIoTimeoutMs());
      SSL_ConnectAndVerifyWithContext(handle->ssl, verifyRecord != nullptr ? verifyRecord : &empty,
                                      context);
      // Zero takes the handshake's deadline off again. Left in place, it would go on running and
      // cut short the session's later reads and writes.
      SSL_SetDeadline(handle->ssl, 0);
   }
   SSL_FreeContext(context);
   return handle;
}

// Once the handle exists it is handed out even if a later step fails, so that the caller can read
// the error text from it; the caller then still has to release it with KopiNetTcpClose. Only
// KOPI_NO_MEMORY leaves outHandle untouched.
int32_t KopiNetTcpCreateListener(KopiNetAddress* address, void** outHandle) {
   const char* self = "KopiNetTcpCreateListener";
   KopiNetHandle* handle = NewHandle(self);
   if (handle == nullptr) {
      return KOPI_NO_MEMORY;
   }
   *outHandle = handle;
   int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
   if (fd < 0) {
      KopiLogError("%s: socked failed\n", self);
      SetSystemError(handle);
      return KOPI_NETWORK_ERROR;
   }
   int on = 1;
   struct sockaddr_in local = {};
   socklen_t length = sizeof local;
   const char* failure = nullptr;
   // Allows the port to be bound again while old connections on it are still in TIME_WAIT.
   if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
      failure = "KopiNetTcpCreateListener: setsockopt() so_reuseaddr failed";
   } else {
      local.sin_family = AF_INET;
      local.sin_addr.s_addr = htonl(INADDR_ANY);
      local.sin_port = htons(static_cast<uint16_t>(address->port));
      if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
         // Binding to port 0 lets the kernel choose a free port. That is why getsockname follows
         // and its answer, not the requested number, is written back to the address for the caller
         // to pass on.
         failure = "%s: bind failed\n";
      } else if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
         failure = "%s: getsockname failed\n";
      } else if (listen(fd, 0) != 0) {
         failure = "%s: listed failed\n";
      }
   }
   if (failure != nullptr) {
      KopiLogError(failure, self);
      SetSystemError(handle);
      close(fd);
      return KOPI_NETWORK_ERROR;
   }
   address->port = ntohs(local.sin_port);
   KopiLogDebug("Bound to port %d\n", address->port);
   handle->listenFd = fd;
   return KOPI_SUCCESS;
}

// Takes a single connection and then closes the listener, so a handle can be accepted on once. The
// wait is cut into 50 ms polls so that the cancel flag and the time limit are looked at regularly;
// a time limit of 0 means none. A connection that is already waiting wins over a cancel request,
// because the flag is read only after an empty poll.
int32_t KopiNetTcpWaitForAccept(KopiNetAddress*, void* opaque, const volatile uint8_t* cancelFlag,
                                int32_t timeoutMs) {
   const char* self = "KopiNetTcpWaitForAccept";
   KopiNetHandle* handle = Handle(opaque);
   uint64_t start = NowUs();
   while (true) {
      struct pollfd ready = {handle->listenFd, POLLIN, 0};
      int count = poll(&ready, 1, 50);
      if (count < 0 && errno == EINTR) {
         continue;
      }
      if (count < 0) {
         KopiLogError("%s: Select failed\n", self);
         SetSystemError(handle);
         return KOPI_NETWORK_ERROR;
      }
      if (count > 0) {
         KopiLogDebug("%s: ready to accept!\n", self);
         int fd = accept4(handle->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
         if (fd < 0) {
            KopiLogError("%s: accept failed\n", self);
            SetSystemError(handle);
            return KOPI_NETWORK_ERROR;
         }
         int on = 1;
         if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
            KopiLogError("%s: setsockopt failed\n", self);
            SetSystemError(handle);
            close(fd);
            close(handle->listenFd);
            // Every close of the listener here is paired with -1. Otherwise KopiNetTcpClose would
            // close the same number again, and by then it might belong to another open file.
            handle->listenFd = -1;
            return KOPI_NETWORK_ERROR;
         }
         close(handle->listenFd);
         handle->listenFd = -1;
         handle->ssl = SSL_New(fd, true);
         return KOPI_SUCCESS;
      }
      if (cancelFlag != nullptr && *cancelFlag != 0) {
         KopiLogError("%s: termination requsted\n", self);
         close(handle->listenFd);
         handle->listenFd = -1;
         return KOPI_CANCELLED;
      }
      // The limit is in milliseconds and the clock in microseconds: a limit of 2000 ends the wait
      // at the first empty poll after 2,000,000 us.
      if (timeoutMs != 0 && NowUs() - start >= static_cast<uint64_t>(timeoutMs) * 1000) {
         Warning("Timeout waiting for accept\n");
         SetErrorText(handle, "Timeout waiting for accept");
         close(handle->listenFd);
         handle->listenFd = -1;
         return KOPI_NETWORK_ERROR;
      }
   }
}

// Blocks through the name lookup and the connect, IPv4 only. As with the listener, the handle is
// handed out before the steps that can fail, so the caller can fetch the error text and must close
// it.
int32_t KopiNetTcpConnect(KopiNetAddress* address, void** outHandle) {
   const char* self = "KopiNetTcpConnect";
   KopiNetHandle* handle = NewHandle(self);
   if (handle == nullptr) {
      return KOPI_NO_MEMORY;
   }
   *outHandle = handle;
   int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
   if (fd < 0) {
      KopiLogError("%s: socket() failed\n", self);
      SetSystemError(handle);
      return KOPI_NETWORK_ERROR;
   }
   int on = 1;
   if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
      KopiLogError("%s: setsockopt() so_keepalive failed", self);
      SetSystemError(handle);
      close(fd);
      return KOPI_NETWORK_ERROR;
   }
   struct hostent entry;
   struct hostent* found = nullptr;
   // Backs the strings and addresses that the lookup result points to, so it has to stay alive
   // until the address is copied out below. An answer too big for it counts as a failed lookup.
   char work[1024];
   int lookupError = 0;
   // A lookup can return 0 and still find nothing, hence the separate test of the result pointer.
   // The family test guards the memcpy below, which copies exactly one IPv4 address.
   if (gethostbyname_r(address->host != nullptr ? address->host : "", &entry, work, sizeof work,
                       &found, &lookupError) != 0 ||
       found == nullptr || found->h_addrtype != AF_INET || found->h_addr_list[0] == nullptr) {
      KopiLogError("%s: gethostbyname failed\n", self);
      // The resolver reports through its own error code, not errno, so the text comes from
      // hstrerror.
      SetErrorText(handle, hstrerror(lookupError));
      close(fd);
      return KOPI_NETWORK_ERROR;
   }
   struct sockaddr_in peer = {};
   peer.sin_family = AF_INET;
   peer.sin_port = htons(static_cast<uint16_t>(address->port));
   memcpy(&peer.sin_addr, found->h_addr_list[0], sizeof peer.sin_addr);
   if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
      KopiLogError("%s: connect failed\n", self);
      SetSystemError(handle);
      close(fd);
      return KOPI_NETWORK_ERROR;
   }
   handle->ssl = SSL_New(fd, true);
   return KOPI_SUCCESS;
}

// Sends everything or fails: the result is the full length or -1, never a partial count. After -1
// some bytes may already have gone out.
ssize_t KopiNetTcpWrite(void* opaque, const void* data, size_t length) {
   const char* self = "KopiNetTcpWrite";
   KopiNetHandle* handle = Handle(opaque);
   if (length == 0) {
      return 0;
   }
   int32_t pollMs = KopiTimeout(KOPI_TIMEOUT_SEND_POLL);
   int allowed = 100;
   if (handle->writeTimeoutMs > 0 && pollMs > 0) {
      // Turns the write time limit into a number of empty polls. With a limit of 10000 ms and
      // polls of 3000 ms it is 10000 / 3000 + 1 = 4, so the fifth empty poll gives up, after about
      // 15 seconds. Without a limit, 100 empty polls are allowed.
      allowed = handle->writeTimeoutMs / pollMs + 1;
   }
   // Time-outs count over the whole call, not per write.
   int timeouts = 0;
   const char* bytes = static_cast<const char*>(data);
   size_t done = 0;
   while (done < length) {
      int waitMs = PollWaitMs(handle, pollMs);
      if (waitMs < 0) {
         KopiLogError("%s: the transfer's deadline passed\n", self);
         return -1;
      }
      int count = PollDescriptor(handle->ssl, POLLOUT, waitMs);
      if (count < 0) {
         if (errno == EINTR) {
            continue;
         }
         KopiLogError("%s: numFdsReady: %d, errno: %d.\n", self, count, errno);
         SetSystemError(handle);
         return -1;
      }
      // Going round again lets PollWaitMs see the expired deadline, set the matching error text
      // and end the call in one place.
      if (count == 0 && SSL_DeadlineRemainingMs(handle->ssl) == 0) {
         continue;  // the deadline, not a poll time-out
      }
      if (count == 0) {
         timeouts++;
         KopiLogDebug("%s: timed out waiting for socket to be ready (%d)\n", self, timeouts);
         if (timeouts > allowed) {
            KopiLogError("%s: timed out waiting for socket to be ready (%d)\n", self, timeouts);
            SetErrorText(handle, "Timed out waiting for the socket to be ready");
            return -1;
         }
         continue;
      }
      ssize_t written = SSL_Write(handle->ssl, bytes + done, length - done);
      if (written < 0) {
         // The descriptor can be reported ready and the write still find no room, since TLS has
         // records of its own to move. Nothing was accepted then, so the same bytes are offered
         // again after another poll.
         if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
            continue;
         }
         KopiLogError("%s: bWritten: %d\n", self, static_cast<int>(written));
         SetSystemError(handle);
         return -1;
      }
      done += static_cast<size_t>(written);
   }
   return static_cast<ssize_t>(length);
}

// Succeeds only when the whole length has arrived. The time limit applies to each poll, not to the
// whole read, so a slow but steady peer does not run into it. outCount is kept current on failure
// too, which lets KopiNet_Recv resume after KOPI_TIMEOUT without losing the bytes already stored.
int32_t KopiNetTcpRead(void* opaque, void* buffer, size_t length, int32_t timeoutMs,
                       size_t* outCount) {
   const char* self = "KopiNetTcpRead";
   KopiNetHandle* handle = Handle(opaque);
   *outCount = 0;
   char* bytes = static_cast<char*>(buffer);
   while (*outCount < length) {
      // Plaintext TLS already decrypted is drained without waiting.
      if (SSL_Pending(handle->ssl) == 0) {
         int waitMs = PollWaitMs(handle, timeoutMs);
         if (waitMs < 0) {
            KopiLogError("%s: the transfer's deadline passed\n", self);
            return KOPI_SESSION_ERROR;
         }
         int count = PollDescriptor(handle->ssl, POLLIN, waitMs);
         if (count < 0) {
            if (errno == EINTR) {
               continue;
            }
            KopiLogError("%s: pending: %d, numFdsReady: %d, errno: %d.\n", self, 0, count, errno);
            SetSystemError(handle);
            return KOPI_SESSION_ERROR;
         }
         if (count == 0 && SSL_DeadlineRemainingMs(handle->ssl) == 0) {
            continue;  // the deadline, not a poll time-out
         }
         if (count == 0) {
            KopiLogError("%s: timed out waiting for data\n", self);
            return KOPI_TIMEOUT;
         }
      }
      ssize_t got = SSL_Read(handle->ssl, bytes + *outCount, length - *outCount);
      if (got < 0) {
         if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
            continue;
         }
         SetSystemError(handle);
         KopiLogError("%s: bRead: %d\n", self, static_cast<int>(got));
         return KOPI_SESSION_ERROR;
      }
      // The peer closed the connection while bytes were still owed. The loop runs only while
      // something is missing, so an end of stream here is always an error.
      if (got == 0) {
         SetErrorText(handle, "Unexpected EOF");
         KopiLogError("%s: EOF should not be reached\n", self);
         return KOPI_SESSION_ERROR;
      }
      *outCount += static_cast<size_t>(got);
   }
   return KOPI_SUCCESS;
}

// Accepts null and a handle in any stage of setup: listener only, connection only, or neither. The
// connected descriptor was given to the socket record and is not closed directly here. The handle
// and its error text are gone afterwards.
int32_t KopiNetTcpClose(void* opaque) {
   KopiNetHandle* handle = Handle(opaque);
   if (handle == nullptr) {
      return KOPI_SUCCESS;
   }
   if (handle->ssl != nullptr) {
      SSL_Shutdown(handle->ssl);
   }
   if (handle->listenFd >= 0) {
      close(handle->listenFd);
   }
   memset(handle, 0, sizeof *handle);
   free(handle);
   return KOPI_SUCCESS;
}

// The text lives inside the handle: the next error overwrites it, and it must not be used after
// KopiNetTcpClose.
const char* KopiNetTcpGetError(void* opaque) {
   return opaque != nullptr ? Handle(opaque)->errorText : "Socket not open";
}

// Gives the connected descriptor only. A handle that is still listening has no socket record yet
// and yields -1.
int KopiNetTcpGetSockFd(void* opaque) {
   if (opaque == nullptr || Handle(opaque)->ssl == nullptr) {
      KopiLogError("%s: handle null \n", "KopiNetTcpGetSockFd");
      return -1;
   }
   return SSL_GetFd(Handle(opaque)->ssl);
}

// Read once at the start of each write, so a change applies from the next write. Zero or less
// falls back to the fixed count of polls.
void KopiNetTcpSetWriteTimeout(void* opaque, int32_t milliseconds) {
   Handle(opaque)->writeTimeoutMs = milliseconds;
}

// The session's side.

namespace {

// The socket record of a session over tcpNetOps; null over any other
// transport (those of the tests never wait).
SSLSocket* TcpSocketOf(KopiSession* session) {
   // Comparing the table comes before the cast, since another transport's handle need not be a
   // KopiNetHandle. The record itself may also be null, before a connection exists.
   if (session->netOps != &tcpNetOps || session->net == nullptr) {
      return nullptr;
   }
   return Handle(session->net)->ssl;
}

bool DeadlinePassed(KopiSession* session) {
   SSLSocket* socket = TcpSocketOf(session);
   // Exactly 0 means that the deadline has run out; a negative value means that none was set and
   // must not count as passed.
   return socket != nullptr && SSL_DeadlineRemainingMs(socket) == 0;
}

}  // namespace

// One deadline bounds reads and writes alike, because both take their wait from PollWaitMs. It
// spans as many sends and receives as follow until it is set again, and does nothing when there is
// no TCP connection.
void KopiNet_SetDeadline(KopiSession* session, int32_t milliseconds) {
   SSLSocket* socket = TcpSocketOf(session);
   if (socket != nullptr) {
      SSL_SetDeadline(socket, milliseconds);
   }
}

// Puts one sample into a ring and keeps window equal to the sum of the bytes in it.
void KopiBandwidthRecord(KopiBandwidth* bandwidth, uint32_t bytes, uint64_t nowUs) {
   KopiBandwidthSample& sample = bandwidth->samples[bandwidth->index];
   // The slot's old bytes must leave the sum before the slot is overwritten. With a window of
   // 5000, an old sample of 1000 and a new one of 300, the window becomes 4300.
   bandwidth->window = bandwidth->window + bytes - sample.bytes;
   sample.bytes = bytes;
   sample.timeUs = nowUs;
   bandwidth->index = (bandwidth->index + 1) % KOPI_BANDWIDTH_SAMPLES;
}

// Gives whole megabits per second over the span of the samples held. 25,000,000 bytes over 2
// seconds are 200 megabits, so 100. The megabits are cut to an integer first: a window under
// 125,000 bytes counts as 0.
uint64_t KopiBandwidthRate(const KopiBandwidth* bandwidth) {
   if (bandwidth->window == 0) {
      return 0;
   }
   // The next slot to be overwritten holds the oldest sample once the ring has filled. A time of 0
   // there means it has not filled yet, and the oldest is then sample 0.
   uint64_t oldest = bandwidth->samples[bandwidth->index].timeUs;
   if (oldest == 0) {
      oldest = bandwidth->samples[0].timeUs;
   }
   // Adding the ring size before subtracting 1 keeps the unsigned index from wrapping below zero:
   // index 0 leads to the last slot.
   uint32_t before = (bandwidth->index + KOPI_BANDWIDTH_SAMPLES - 1) % KOPI_BANDWIDTH_SAMPLES;
   uint64_t newest = bandwidth->samples[before].timeUs;
   // Avoids dividing by an interval of zero.
   if (newest == oldest) {
      return 0;
   }
   uint64_t megabits = bandwidth->window * 8 / 1000000;
   double seconds = static_cast<double>(newest - oldest) / 1000000.0;
   return static_cast<uint64_t>(static_cast<double>(megabits) / seconds);
}

// The limit is in the unit of KopiBandwidthRate. limitB counts only for the socket role with
// useLimitB set; the smaller limit then wins, and a limitA of 0 means unset. With limitA 100 and
// limitB 40 the result is 40, and with limitA 0 it is 40 too.
uint32_t KopiBandwidthLimit(const KopiSession* session) {
   const KopiBandwidth& bandwidth = session->bandwidth;
   if (session->role != KOPI_ROLE_SOCKET || !bandwidth.useLimitB) {
      return bandwidth.limitA;
   }
   if (bandwidth.limitA != 0) {
      return bandwidth.limitA < bandwidth.limitB ? bandwidth.limitA : bandwidth.limitB;
   }
   return bandwidth.limitB;
}

uint64_t KopiTestSeam_Sends() { return g_sends.load(); }

uint64_t KopiTestSeam_TransportWaits() { return g_transportWaits.load(); }

// Sends one whole buffer, first waiting if the bandwidth limit is on. The limit is checked before
// the write and the bytes are recorded after it, so a large message can exceed the rate and the
// next send pays for it.
int32_t KopiNet_Send(KopiSession* session, const void* data, size_t length) {
   g_sends.fetch_add(1, std::memory_order_relaxed);
   KopiBandwidth& bandwidth = session->bandwidth;
   if (bandwidth.on) {
      if (!bandwidth.started) {
         bandwidth.index = 0;
         // An empty sample marks the starting time. Without it the first real sample would have no
         // interval to be measured against.
         bandwidth.samples[0] = {0, NowUs()};
         bandwidth.index = 1;
         bandwidth.started = true;
      }
      while (KopiBandwidthRate(&bandwidth) >= KopiBandwidthLimit(session)) {
         Util_Usleep(50 * 1000);
         // The rate is worked out from the samples, not from the clock, so sleeping alone would
         // never lower it. Empty samples move the newest time forward and push old bytes out of
         // the ring.
         KopiBandwidthRecord(&bandwidth, 0, NowUs());
      }
   }
   ssize_t written = session->netOps->write(session->net, data, length);
   if (written == static_cast<ssize_t>(length)) {
      if (bandwidth.on) {
         KopiBandwidthRecord(&bandwidth, static_cast<uint32_t>(length), NowUs());
      }
      return KOPI_SUCCESS;
   }
   // A result of -1 was already logged by the TCP transport; only an odd count is worth a line
   // here.
   if (written != -1) {
      KopiLogError("%s: sending %zd, only %zd bytes made it\n", "KopiNet_Send",
                   static_cast<ssize_t>(length), written);
   }
   // Part of the message may have gone out, so the peer can no longer tell where the next one
   // starts and the stream cannot be resumed.
   session->brokenOff = true;
   // KOPI_TIMEOUT is kept for a passed transfer deadline. A peer that merely stopped taking data
   // is reported as KOPI_NETWORK_ERROR.
   return KopiSetError(session, DeadlinePassed(session) ? KOPI_TIMEOUT : KOPI_NETWORK_ERROR,
                       "Failed to send complete message", session->netOps->errorText(session->net));
}

// Receives exactly the requested length, sending a ping whenever a read times out. The pings are
// counted over the whole call and not reset when data arrives: with a limit of 2, the third
// time-out fails. A passed deadline comes back from the TCP read as a session error, so no ping is
// tried for it.
int32_t KopiNet_Recv(KopiSession* session, void* buffer, size_t length) {
   const char* self = "KopiNet_Recv";
   char* bytes = static_cast<char*>(buffer);
   size_t received = 0;
   int32_t pings = 0;
   while (true) {
      size_t count = 0;
      int32_t result = session->netOps->read(session->net, bytes + received, length - received,
                                             KopiTimeout(KOPI_TIMEOUT_RECV_POLL), &count);
      // Added before the result is looked at, because a read that timed out may have stored some
      // bytes. The next read continues behind them.
      received += count;
      if (result == KOPI_SUCCESS) {
         return KOPI_SUCCESS;
      }
      if (result == KOPI_TIMEOUT && pings < KopiTimeout(KOPI_TIMEOUT_PINGS)) {
         KopiLogDebug("%s: Timed out. Sending ping message\n", self);
         pings++;
         // A ping that cannot be sent ends the receive at once, through the same error path as a
         // failed read.
         if (Kopi_SendPingMsg(session) == KOPI_SUCCESS) {
            continue;
         }
      }
      KopiLogError("%s: requested %zd, recevied only %zd bytes\n", self,
                   static_cast<ssize_t>(length), static_cast<ssize_t>(received));
      session->brokenOff = true;
      return KopiSetError(session, DeadlinePassed(session) ? KOPI_TIMEOUT : KOPI_NETWORK_ERROR,
                          "Failed to receive requested message",
                          session->netOps->errorText(session->net));
   }
}
