// TLS sockets of the procedural libraries: handshakes, reads, writes and
// shutdown over a connected descriptor (its I/O: sslSocketIo.cpp).
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "lib/lock/rankLock.h"
#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/hostinfo.h"
#include "lib/misc/util.h"
#include "lib/ssl/ssl.h"
#include "lib/ssl/sslInternal.h"
#include "lib/ssl/sslSettingsTesting.h"
#include "lib/ssl/sslVerify.h"

namespace {

// How long the client handshake keeps retrying while TLS wants more I/O,
// and how long it sleeps between tries.
std::atomic<int64_t> g_handshakeLimitUs{120 * 1000 * 1000};
constexpr int64_t kRetrySleepUs = 100 * 1000;

int ClampLength(size_t length) { return length > INT_MAX ? INT_MAX : static_cast<int>(length); }

// The peer ended the session: its close_notify, or OpenSSL 3's report of a
// connection that closed without one.
bool IsPeerEnd(int code) {
   if (code == SSL_ERROR_ZERO_RETURN) {
      return true;
   }
   if (code != SSL_ERROR_SSL) {
      return false;
   }
   unsigned long error = Ossl::ERR_peek_error();
   return ERR_GET_LIB(error) == ERR_LIB_SSL &&
          ERR_GET_REASON(error) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

// A handshake that could not go on: the error queue and the warning, and
// the socket fails from now on.
bool FailHandshake(SSLSocket* socket, const char* warning) {
   SSLPrintErrors(LOG_LEVEL_WARNING);
   Warning("%s", warning);
   socket->errorState = true;
   return false;
}

// The socket's SSL object from the context, in place of one an earlier
// handshake left; false after the warning.
bool NewSslObject(SSLSocket* socket, SSL_CTX* context, const char* warning) {
   if (socket->ssl != nullptr) {
      Ossl::SSL_free(socket->ssl);
   }
   socket->ssl = Ossl::SSL_new(context);
   return socket->ssl != nullptr || FailHandshake(socket, warning);
}

// TLS reads and writes the descriptor through the record's own BIO, which
// never raises SIGPIPE and keeps the record's deadline.
bool BindDescriptor(SSLSocket* socket) {
   BIO* bio = SSLNewSocketBio(socket);
   if (bio == nullptr) {
      return FailHandshake(socket, "Error setting fd for SSL connection\n");
   }
   Ossl::SSL_set_bio(socket->ssl, bio, bio);
   return true;
}

// A TLS call that failed at the deadline reports it, whatever OpenSSL did
// with errno on the way out.
ssize_t Failed(SSLSocket* socket) {
   if (socket->timedOut && SSL_DeadlineRemainingMs(socket) == 0) {
      errno = ETIMEDOUT;
   }
   return -1;
}

}  // namespace

int64_t SSLHandshakeLimitUs() { return g_handshakeLimitUs.load(); }

void SSLTestSeam_SetHandshakeLimitMs(int64_t milliseconds) {
   g_handshakeLimitUs.store(milliseconds * 1000);
}

SSLSocket* SSL_New(int fd, bool ownsFd) {
   SSLCheckLockingCallback();
   SSLSocket* socket = static_cast<SSLSocket*>(calloc(1, sizeof(SSLSocket)));
   if (socket == nullptr) {
      Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
   }
   socket->fd = fd;
   socket->ownsFd = ownsFd;
   socket->lock = RankLock_CreateRecLock("sslConnectionLock", 0xfeffffff);
   if (socket->lock == nullptr) {
      BASE_NOT_IMPLEMENTED();
   }
   return socket;
}

bool SSL_ConnectAndVerifyWithContext(SSLSocket* socket, SSLVerifyParam* verifyParam,
                                     SSL_CTX* context) {
   BASE_ASSERT_BUG(37562, SSL_IsLoaded());
   SSLCheckLockingCallback();
   if (!NewSslObject(socket, context, "Error creating sslCnx from ctx\n")) {
      return false;
   }
   Ossl::SSL_set_connect_state(socket->ssl);
   if (verifyParam != nullptr) {
      Ossl::SSL_set_ex_data(socket->ssl, SSLVerifyIndex(), verifyParam);
      Ossl::SSL_set_verify(socket->ssl, SSL_VERIFY_PEER, SSLVerifyCallback);
   }

   bool connected = false;
   if (BindDescriptor(socket)) {
      socket->lastError = Ossl::SSL_get_error(socket->ssl, Ossl::SSL_connect(socket->ssl));
      // The descriptor may be non-blocking: the handshake waits for it here.
      uint64_t start = Hostinfo_SystemTimerNS();
      while (socket->lastError == SSL_ERROR_WANT_READ ||
             socket->lastError == SSL_ERROR_WANT_WRITE) {
         int64_t elapsedUs = static_cast<int64_t>((Hostinfo_SystemTimerNS() - start) / 1000);
         if (elapsedUs >= SSLHandshakeLimitUs() || SSL_DeadlineRemainingMs(socket) == 0) {
            break;
         }
         Util_Usleep(kRetrySleepUs);
         socket->lastError = SSLHandleError(socket->ssl, Ossl::SSL_connect(socket->ssl));
      }
      if (socket->lastError != SSL_ERROR_NONE) {
         FailHandshake(socket, "SSL: connect failed\n");
      } else {
         socket->encrypted = true;
         connected = true;
      }
   }
   // The caller owns the record and reads the verdict from it.
   Ossl::SSL_set_ex_data(socket->ssl, SSLVerifyIndex(), nullptr);
   return connected;
}

bool SSL_ConnectAndVerify(SSLSocket* socket, SSLVerifyParam* verifyParam) {
   return SSL_ConnectAndVerifyWithContext(socket, verifyParam, SSL_GetDefaultContext());
}

bool SSL_Connect(SSLSocket* socket) {
   Warning("SSL_Connect: SECURITY WARNING: Should use SSL_ConnectAndVerify instead\n");
   return SSL_ConnectAndVerify(socket, nullptr);
}

bool SSL_AcceptWithContext(SSLSocket* socket, SSL_CTX* context) {
   SSLCheckLockingCallback();
   if (context == SSL_GetDefaultContext() && !SSLLoadDefaultServerCertificateOnce()) {
      socket->errorState = true;
      return false;
   }
   if (!NewSslObject(socket, context, "Error Creating SSL connection structure\n")) {
      return false;
   }
   Ossl::SSL_set_accept_state(socket->ssl);
   if (!BindDescriptor(socket)) {
      return false;
   }
   socket->lastError = Ossl::SSL_get_error(socket->ssl, Ossl::SSL_accept(socket->ssl));
   // A handshake that waits for the peer goes on inside the reads and
   // writes; one that failed leaves the socket in its error state.
   if (socket->lastError != SSL_ERROR_NONE && socket->lastError != SSL_ERROR_WANT_READ &&
       socket->lastError != SSL_ERROR_WANT_WRITE) {
      return FailHandshake(socket, "SSL: accept failed\n");
   }
   socket->encrypted = true;
   return true;
}

ssize_t SSLWrite(SSLSocket* socket, const void* buffer, size_t length, bool logErrors) {
   SSLCheckLockingCallback();
   if (socket->errorState) {
      SSLSetErrno(1);
      if (logErrors) {
         Log("SSL: Write failed due to lost connection.\n");
      }
      return -1;
   }
   if (!socket->encrypted) {
      return SSLSocketSend(socket, buffer, length);
   }
   if (length == 0) {
      return 0;
   }
   int written = Ossl::SSL_write(socket->ssl, buffer, ClampLength(length));
   socket->lastError = SSLHandleError(socket->ssl, written);
   if (socket->lastError == SSL_ERROR_NONE) {
      return written;
   }
   if (logErrors) {
      Log("SSL: Write(%d) error:%d\n", socket->fd, socket->lastError);
      SSLPrintErrors(LOG_LEVEL_INFO);
   }
   return Failed(socket);
}

ssize_t SSL_Write(SSLSocket* socket, const void* buffer, size_t length) {
   return SSLWrite(socket, buffer, length, false);
}

ssize_t SSL_Read(SSLSocket* socket, void* buffer, size_t length) {
   SSLCheckLockingCallback();
   if (socket->errorState) {
      SSLSetErrno(1);
      return -1;
   }
   if (!socket->encrypted) {
      return SSLSocketRecv(socket, buffer, length);
   }
   if (length == 0) {
      return 0;
   }
   int got = Ossl::SSL_read(socket->ssl, buffer, ClampLength(length));
   int code = Ossl::SSL_get_error(socket->ssl, got);
   if (IsPeerEnd(code)) {
      // The end of the stream, as a plain descriptor reports it.
      socket->lastError = code;
      Ossl::ERR_clear_error();
      return 0;
   }
   socket->lastError = SSLHandleError(socket->ssl, got);
   return socket->lastError == SSL_ERROR_NONE ? got : Failed(socket);
}

int SSL_Pending(SSLSocket* socket) {
   SSLCheckLockingCallback();
   return socket->encrypted ? Ossl::SSL_pending(socket->ssl) : 0;
}

int SSL_Shutdown(SSLSocket* socket) {
   SSLCheckLockingCallback();
   if (socket->encrypted) {
      Ossl::SSL_shutdown(socket->ssl);
   }
   if (socket->ssl != nullptr) {
      Ossl::SSL_free(socket->ssl);
   }
   int result = 0;
   if (socket->ownsFd) {
      result = close(socket->fd);
   }
   RankLock_DestroyRecLock(socket->lock);
   free(socket);
   return result;
}

int SSL_GetFd(SSLSocket* socket) { return socket->fd; }

int SSLHandleError(SSL* ssl, int result) {
   int code = Ossl::SSL_get_error(ssl, result);
   if (code == SSL_ERROR_SSL) {
      Warning("SSL: Unknown SSL Error\n");
      SSLPrintErrors(LOG_LEVEL_INFO);
   } else if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
      SSLSetErrno(0);
   }
   return code;
}

void SSLPrintErrors(int level) {
   unsigned long error;
   while ((error = Ossl::ERR_get_error()) != 0) {
      char text[256];
      Ossl::ERR_error_string_n(error, text, sizeof text);
      if (level == LOG_LEVEL_WARNING) {
         Warning("SSL Error: %s\n", text);
      } else {
         Log("SSL Error: %s\n", text);
      }
   }
}

void SSLSetErrno(int kind) {
   switch (kind) {
      case 0:
         errno = EAGAIN;
         break;
      case 1:
         errno = EPERM;
         break;
      default:
         BASE_NOT_REACHED();
   }
}
