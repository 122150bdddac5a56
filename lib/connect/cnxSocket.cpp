// The byte streams to authd: a TCP socket to the host (directly or through
// an HTTPS proxy's CONNECT tunnel), or a socket pair to a local authd that
// is started on demand, and the TLS record that wraps either.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/config/preference.h"
#include "lib/connect/cnxInternal.h"
#include "lib/err/err.h"
#include "lib/log/log.h"
#include "lib/misc/hostinfo.h"
#include "lib/misc/util.h"
#include "lib/public/posix.h"
#include "lib/ssl/ssl.h"
#include "lib/string/str.h"

namespace {

std::atomic<char*> g_authdPath{nullptr};

bool IsExecutable(const char* path) { return path != nullptr && Posix_Access(path, X_OK) == 0; }

struct AddressList {
   struct addrinfo* head = nullptr;
   ~AddressList() {
      if (head != nullptr) {
         freeaddrinfo(head);
      }
   }
};

int Resolve(const char* host, const char* service, int family, int flags, AddressList* list) {
   struct addrinfo hints = {};
   hints.ai_family = family;
   hints.ai_socktype = SOCK_STREAM;
   hints.ai_flags = flags;
   int result = getaddrinfo(host, service, &hints, &list->head);
   if (result == EAI_BADFLAGS) {
      hints.ai_flags = 0;
      result = getaddrinfo(host, service, &hints, &list->head);
   }
   return result;
}

// Binds the socket to the local address in its family; false after a log
// line.
bool BindLocal(int fd, int family, const char* localAddress) {
   AddressList local;
   int result = Resolve(localAddress, nullptr, family, AI_ADDRCONFIG, &local);
   if (result != 0) {
      Log("Local address lookup for %s failed: %s", localAddress, gai_strerror(result));
      return false;
   }
   if (bind(fd, local.head->ai_addr, local.head->ai_addrlen) != 0) {
      Log("%s: Cannot bind to local address %s: %s\n", "CnxOpenTCPSocket", localAddress,
          Err_ErrString());
      return false;
   }
   return true;
}

// One byte at a time, so nothing after the proxy's answer is consumed.
bool ReadProxyLine(int fd, char* buffer, size_t size) {
   size_t used = 0;
   while (true) {
      char byte;
      ssize_t count = read(fd, &byte, 1);
      if (count < 0 && errno == EINTR) {
         continue;
      }
      if (count <= 0) {
         return false;
      }
      if (byte == '\n') {
         if (used > 0 && buffer[used - 1] == '\r') {
            used--;
         }
         buffer[used] = '\0';
         return true;
      }
      if (used + 1 >= size) {
         return false;
      }
      buffer[used++] = byte;
   }
}

// A proxy that went away fails the write; it never raises SIGPIPE.
bool WriteAll(int fd, const char* text, size_t length) {
   size_t done = 0;
   while (done < length) {
      ssize_t count = send(fd, text + done, length - done, MSG_NOSIGNAL);
      if (count < 0 && errno == EINTR) {
         continue;
      }
      if (count <= 0) {
         return false;
      }
      done += static_cast<size_t>(count);
   }
   return true;
}

}  // namespace

int CnxOpenTCPSocket(CnxConnection* connection, const char* host, int32_t port,
                     const char* localAddress) {
   char service[16];
   Str_Sprintf(service, sizeof service, "%d", port);
   AddressList addresses;
   int result = Resolve(host, service, AF_UNSPEC, AI_NUMERICSERV | AI_ADDRCONFIG, &addresses);
   if (result != 0) {
      CnxSetError(connection, CNX_ERR_CONNECT, "Host address lookup for server %s failed: %s",
                  host != nullptr ? host : "", gai_strerror(result));
      return -1;
   }
   // Every IPv4 address first, then every IPv6 address, in resolver order.
   for (int family : {AF_INET, AF_INET6}) {
      for (struct addrinfo* entry = addresses.head; entry != nullptr; entry = entry->ai_next) {
         if (entry->ai_family != family) {
            continue;
         }
         int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
         if (fd < 0) {
            Log("Cannot open TCP stream socket for address family %d: %s\n", family,
                Err_ErrString());
            continue;
         }
         // The deadline bounds the connect as well as the dialogue.
         CnxSetSocketDeadline(fd);
         if (localAddress != nullptr && !BindLocal(fd, family, localAddress)) {
            close(fd);
            continue;
         }
         if (connect(fd, entry->ai_addr, entry->ai_addrlen) != 0) {
            Log("%s: Cannot connect to server %s:%d: %s\n", "CnxOpenTCPSocket",
                host != nullptr ? host : "", port, Err_ErrString());
            close(fd);
            continue;
         }
         return fd;
      }
   }
   CnxSetError(connection, CNX_ERR_CONNECT, "Failed to connect to server %s:%d",
               host != nullptr ? host : "", port);
   return -1;
}

bool CnxAuthdConnectProxy(CnxAuthParams* params, CnxConnection* connection, int32_t port) {
   if (params->proxyPort == 0) {
      CnxSetError(connection, CNX_ERR_PROXY, "Proxy port not specified.");
      return false;
   }
   if (params->proxyHost == nullptr) {
      CnxSetError(connection, CNX_ERR_PROXY, "Proxy host not specified.");
      return false;
   }
   int fd = CnxOpenTCPSocket(connection, params->proxyHost, params->proxyPort,
                             params->localAddress);
   if (fd < 0) {
      CnxSetError(connection, CNX_ERR_PROXY, "Could not establish a connection to the proxy.");
      return false;
   }
   connection->socket = fd;

   const char* host = params->host != nullptr ? params->host : "";
   size_t length = 0;
   char* request = Str_SafeAsprintf(&length, "CONNECT %s:%d HTTP/1.1%sHost: %s%s\r\n", host, port,
                                    "\r\n", host, "\r\n");
   bool sent = WriteAll(fd, request, length);
   free(request);
   if (!sent) {
      CnxCloseWithError(connection, CNX_ERR_PROXY, "Could not establish a connection to the proxy.");
      return false;
   }

   char line[CNX_PROXY_LINE_MAX + 1];
   if (!ReadProxyLine(fd, line, sizeof line)) {
      CnxCloseWithError(connection, CNX_ERR_PROXY,
                        "Invalid response from proxy while requesting tunnel.");
      return false;
   }
   int code = 0;
   const char* reason = nullptr;
   size_t reasonLength = 0;
   const char* parseError = nullptr;
   if (CnxParseHttpStatusLine(line, &code, &reason, &reasonLength, &parseError) != 0) {
      CnxCloseWithError(connection, CNX_ERR_PROXY, "%s", parseError);
      return false;
   }
   if (code < 200 || code > 299) {
      CnxCloseWithError(connection, CNX_ERR_PROXY, "Failed to connect to proxy %s:%d.  Error %d: %.*s.",
                        params->proxyHost, params->proxyPort, code,
                        static_cast<int>(reasonLength), reason);
      return false;
   }
   // The tunnel stands; the proxy's header lines end with an empty line.
   while (true) {
      if (!ReadProxyLine(fd, line, sizeof line)) {
         CnxCloseWithError(connection, CNX_ERR_PROXY, "Tunnel connection was closed unexpectedly.");
         return false;
      }
      if (line[0] == '\0') {
         return true;
      }
   }
}

char* CnxFindTamAuthd(CnxConnection* connection) {
   char* found = g_authdPath.load(std::memory_order_acquire);
   if (found != nullptr) {
      return found;
   }
   char* candidate = nullptr;
   char* program = Hostinfo_GetModulePath(0);
   if (program != nullptr) {
      char* slash = strrchr(program, '/');
      if (slash != nullptr) {
         slash[1] = '\0';
         for (const char* form : {"%s../../%s", "%s../%s"}) {
            char* path = Str_SafeAsprintf(nullptr, form, program, "tamauthd/tamsic-authd");
            if (candidate == nullptr && IsExecutable(path)) {
               candidate = path;
            } else {
               free(path);
            }
         }
      }
      free(program);
   }
   if (candidate == nullptr) {
      char* preferred = Preference_GetPathName(nullptr, "authd.fullpath");
      if (IsExecutable(preferred)) {
         candidate = preferred;
      } else {
         free(preferred);
      }
   }
   if (candidate == nullptr) {
      const char* fixed = HostType_OSIsPureKelvo() ? "/sbin/authd" : "/usr/sbin/tamsic-authd";
      if (!IsExecutable(fixed)) {
         Log("%s: Could not access %s\n", "CnxFindTamAuthd", fixed);
         CnxSetError(connection, CNX_ERR_LOCAL, "Could not locate tamsic-authd executable.");
         return nullptr;
      }
      candidate = UTIL_SAFE_STRDUP(fixed);
   }
   // The first finder publishes its path; a racing one keeps that.
   char* expected = nullptr;
   if (!g_authdPath.compare_exchange_strong(expected, candidate, std::memory_order_acq_rel)) {
      free(candidate);
      return expected;
   }
   return candidate;
}

void CnxForgetTamAuthdPath(void) { free(g_authdPath.exchange(nullptr)); }

bool CnxStartLocalAuthd(CnxConnection* connection, const char* program, char* const* argv) {
   if (!IsExecutable(program)) {
      CnxSetError(connection, CNX_ERR_LOCAL, "%s (tamsic-authd) does not exist or is not executable",
                  program);
      return false;
   }
   int pair[2];
   if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      CnxSetError(connection, CNX_ERR_LOCAL, "Socketpair call failed. Reason %s", Err_ErrString());
      return false;
   }
   pid_t child = fork();
   if (child < 0) {
      CnxSetError(connection, CNX_ERR_LOCAL, "Could not fork: %s", Err_ErrString());
      close(pair[0]);
      close(pair[1]);
      return false;
   }
   if (child == 0) {
      // A second fork, so the daemon is not this process's child.
      if (fork() != 0) {
         _exit(0);
      }
      if (dup2(pair[1], STDIN_FILENO) < 0) {
         Warning("dup of STDIN failed \n");
         _exit(1);
      }
      if (dup2(pair[1], STDOUT_FILENO) < 0) {
         Warning("dup of STDOUT failed \n");
         _exit(1);
      }
      Hostinfo_ResetProcessState(nullptr, 0);
      close(STDERR_FILENO);
      Posix_Execvp(program, argv);
      _exit(1);
   }
   while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
   }
   close(pair[1]);
   connection->socket = pair[0];
   CnxSetSocketDeadline(pair[0]);
   return true;
}

bool CnxAuthdConnectUnix(CnxAuthParams* params, CnxConnection* connection) {
   if (params->port != 0) {
      CnxSetError(connection, CNX_ERR_LOCAL, "A local tamsic-authd connection takes no port.");
      return false;
   }
   char* program = CnxFindTamAuthd(connection);
   if (program == nullptr) {
      return false;
   }
   char name[] = "tamsic-authd";
   char noAuth[] = "-n";
   char plain[] = "-p";
   char* withoutLogin[] = {name, noAuth, plain, nullptr};
   char* withLogin[] = {name, plain, nullptr};
   bool login = params->userName != nullptr || params->connectKind == CNX_CONNECT_SESSION;
   return CnxStartLocalAuthd(connection, program, login ? withLogin : withoutLogin);
}

bool CnxAllocSSLSocket(CnxConnection* connection) {
   connection->ssl = SSL_New(connection->socket, false);
   if (connection->ssl == nullptr) {
      CnxCloseWithCode(connection, CNX_ERR_SSL_ALLOC);
      return false;
   }
   // The banner that follows is the first step of the dialogue.
   CnxBeginStep(connection);
   return true;
}
