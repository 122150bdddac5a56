// The authd dialogue: reach authd, check its banner, start TLS, log in,
// run the secure banner and thumbprint exchange, send the connect command,
// follow tickets, and hand the socket over.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "lib/connect/cnxInternal.h"
#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/base64.h"
#include "lib/misc/random.h"
#include "lib/misc/util.h"
#include "lib/misc/wipe.h"
#include "lib/munge/munge.h"
#include "lib/public/posix.h"
#include "lib/ssl/ssl.h"
#include "lib/ssl/sslVerify.h"
#include "lib/string/str.h"

namespace {

// The environment's proxy and tunnel switch, read once per process (a test
// may have them read again).
struct Environment {
   char* proxyHost = nullptr;
   int32_t proxyPort = 0;
   bool tunnel = false;
};

std::mutex g_environmentLock;
Environment* g_environment = nullptr;

const Environment& GetEnvironment() {
   std::lock_guard<std::mutex> hold(g_environmentLock);
   if (g_environment == nullptr) {
      Environment* environment = new Environment;
      CnxParseProxyValue(Posix_Getenv("TAMSIC_HTTPSPROXY"), &environment->proxyHost,
                         &environment->proxyPort);
      const char* tunnel = Posix_Getenv("TAMSIC_HTTPSTUNNEL_MKS");
      environment->tunnel = tunnel != nullptr && strcmp(tunnel, "1") == 0;
      g_environment = environment;
   }
   return *g_environment;
}

// A ticket is a credential: wiped before it is freed.
void FreeTicket(CnxTicket* ticket) {
   Wipe_FreeText(ticket->ticket);
   free(ticket->host);
   *ticket = CnxTicket{};
}

bool ReturnFalse(const char* function, const char* step) {
   Log("%s: Returning false because %s failed\n", function, step);
   return false;
}

bool StartsWith(const char* text, const char* prefix) {
   return strncmp(text, prefix, strlen(prefix)) == 0;
}

// One command naming the service and its reply's code (0 after a failure).
int Exchange(CnxConnection* connection, const char* command, const char* service,
             char (&reply)[CNX_LINE_SIZE]) {
   if (!CnxAuthdProtoSendCommand(connection, "%s %s", command, service)) {
      return 0;
   }
   return CnxAuthdProtoReadResponse2(connection, reply, sizeof reply);
}

bool Connected(int code, const char* reply) {
   return code == 200 && StartsWith(reply, "200 Connect ");
}

void FailWithReply(CnxConnection* connection, int32_t code, const char* reply) {
   CnxCloseWithError(connection, code, "%s", reply);
}

void FailWithStrippedReply(CnxConnection* connection, int32_t code, const char* reply) {
   char* stripped = CnxAuthdStripReplyCodes(reply);
   CnxCloseWithError(connection, code, "%s", stripped);
   free(stripped);
}

// The verdict of a refused TLS handshake as the connection's error.
void FailHandshake(CnxConnection* connection, const SSLVerifyParam* record) {
   const char* text = record->errorText[0] != '\0' ? record->errorText
                      : connection->ssl->timedOut  ? "TLS handshake with tamsic-authd timed out"
                                                   : "TLS handshake with tamsic-authd failed";
   CnxCloseWithError(connection, CNX_ERR_CONNECT, "%s", text);
}

// A handshake is a step of its own.
bool Handshake(CnxConnection* connection, SSLVerifyParam* record) {
   CnxBeginStep(connection);
   return record != nullptr ? SSL_ConnectAndVerify(connection->ssl, record)
                            : SSL_Connect(connection->ssl);
}

// Through the HTTPS tunnel: TLS to port 443, one CONNECT line naming
// authd's own port, then a fresh record for authd's protocol on the same
// socket.
bool OpenTunnel(CnxAuthParams* params, CnxConnection* connection, SSLVerifyParam* record) {
   if (!Handshake(connection, record)) {
      FailHandshake(connection, record);
      Log("%s: connecting MKS over HTTPS failed\n", "CnxAuthdConnect");
      return false;
   }
   if (!CnxAuthdProtoSendCommand(connection, "CONNECT %s:%d HTTP/1.1\r\n",
                                 params->host != nullptr ? params->host : "", params->port)) {
      Log("%s: connecting MKS over HTTPS failed\n", "CnxAuthdConnect");
      return false;
   }
   SSL_Shutdown(connection->ssl);
   connection->ssl = nullptr;
   return CnxAllocSSLSocket(connection);
}

}  // namespace

bool CnxHttpsTunnelOn(void) { return GetEnvironment().tunnel; }

void CnxTestSeam_ForgetProcessState(void) {
   CnxForgetTamAuthdPath();
   std::lock_guard<std::mutex> hold(g_environmentLock);
   if (g_environment != nullptr) {
      free(g_environment->proxyHost);
      delete g_environment;
      g_environment = nullptr;
   }
}

bool CnxAuthdConnect(CnxAuthParams* params, CnxConnection* connection) {
   const char* self = "CnxAuthdConnect";
   SSLVerifyParam localRecord = {};
   SSLVerifyParam* record = params->verifyParam != nullptr ? params->verifyParam : &localRecord;
   bool tcp = params->transport == CNX_TRANSPORT_TCP;
   bool tunnel = tcp && CnxHttpsTunnelOn();

   if (tcp) {
      int32_t port = tunnel ? 443 : params->port;
      if (params->proxyOn && !CnxNoProxyMatches(params->host, params->noProxyList)) {
         if (!CnxAuthdConnectProxy(params, connection, port)) {
            return ReturnFalse(self, "CnxAuthdConnectProxy");
         }
      } else {
         if (params->userName == nullptr && params->connectKind != CNX_CONNECT_RAW &&
             params->authKind != CNX_AUTH_SESSION) {
            CnxSetError(connection, CNX_ERR_ARGUMENTS, "Must specify username and password");
            return ReturnFalse(self, "CnxAuthdConnectTCP");
         }
         int fd = CnxOpenTCPSocket(connection, params->host, port, params->localAddress);
         if (fd < 0) {
            return ReturnFalse(self, "CnxAuthdConnectTCP");
         }
         connection->socket = fd;
      }
      // The certificate TLS will see is the authd host's, also through a
      // proxy.
      Str_Snprintf(record->hostName, sizeof record->hostName, "%s",
                   params->host != nullptr ? params->host : "");
   } else if (params->transport == CNX_TRANSPORT_LOCAL) {
      if (!CnxAuthdConnectUnix(params, connection)) {
         return ReturnFalse(self, "CnxAuthdConnectUnix");
      }
   } else {
      BASE_NOT_REACHED();
   }

   if (params->connectKind == CNX_CONNECT_BARE || params->connectKind == CNX_CONNECT_BARE2) {
      return true;
   }
   if (!CnxAllocSSLSocket(connection)) {
      return ReturnFalse(self, "CnxAllocSSLSocket");
   }
   if (tunnel && !OpenTunnel(params, connection, record)) {
      return false;
   }

   char banner[CNX_LINE_SIZE];
   if (CnxAuthdProtoReadResponse2(connection, banner, sizeof banner) == 0) {
      return ReturnFalse(self, "CnxAuthdProtoReadResponse2");
   }
   if (!CnxAuthdCheckAuthdVersion(connection, banner)) {
      return ReturnFalse(self, "CnxAuthdCheckAuthdVersion");
   }
   if (strstr(banner, "SSL") != nullptr) {
      connection->encrypted = true;
      bool handshake = Handshake(connection, tcp ? record : nullptr);
      if (!handshake) {
         FailHandshake(connection, record);
         return ReturnFalse(self, "SSL_ConnectAndVerify");
      }
   } else if (tcp && params->verifyParam != nullptr) {
      CnxCloseWithError(connection, CNX_ERR_PROTOCOL, "SSL required");
      Log("%s: Returning false because SSL verification requested and target authd does not "
          "support SSL\n",
          self);
      return false;
   }
   CnxRecordCapabilities(&connection->capabilities, banner);
   return true;
}

bool CnxAuthdProtoAuthenticate(CnxAuthParams* params, CnxConnection* connection) {
   switch (params->authKind) {
      case CNX_AUTH_NO_LOGIN:
      case CNX_AUTH_SESSION:
         return true;
      case CNX_AUTH_USER:
         break;
      default:
         BASE_NOT_REACHED();
   }
   // A password never crosses a network unencrypted; the local socket pair
   // stays within this machine.
   if (params->transport == CNX_TRANSPORT_TCP && !connection->encrypted) {
      CnxCloseWithError(connection, CNX_ERR_PROTOCOL, "SSL required");
      return false;
   }
   const char* password = params->password != nullptr ? params->password : "";
   char* scrambled = nullptr;
   if (params->scramblePassword) {
      char* key = Munge_GetXpasKey();
      scrambled = Munge_Scramble(password, key);
      Wipe_FreeText(key);
      if (scrambled == nullptr) {
         params->scramblePassword = false;
      }
   }

   char reply[CNX_LINE_SIZE];
   bool sent = CnxAuthdProtoSendCommand(connection, "USER %s",
                                        params->userName != nullptr ? params->userName : "");
   int code = sent ? CnxAuthdProtoReadResponse2(connection, reply, sizeof reply) : 0;
   if (code == 331) {
      sent = scrambled != nullptr ? CnxAuthdProtoSendCommand(connection, "XPAS %s", scrambled)
                                  : CnxAuthdProtoSendCommand(connection, "PASS %s", password);
      code = sent ? CnxAuthdProtoReadResponse2(connection, reply, sizeof reply) : 0;
   }
   Wipe_FreeText(scrambled);
   switch (code) {
      case 0:
         return false;
      case 230:
         return true;
      case 530:
         CnxCloseWithError(connection, CNX_ERR_LOGIN, "Login (username/password) incorrect");
         return false;
      default:
         FailWithReply(connection, CNX_ERR_UNEXPECTED, reply);
         return false;
   }
}

bool CnxAuthdProtoSecureConnect(CnxAuthParams* params, CnxConnection* connection,
                                bool makeClientToken, bool waiveKopiSsl) {
   const char* self = "CnxAuthdProtoSecureConnect";
   if (params->bannerCheckSkipped) {
      Log("%s: BANNER check skipped.\n", self);
      return true;
   }
   char reply[CNX_LINE_SIZE];
   if (!CnxAuthdProtoSendCommand(connection, "BANNER ")) {
      return false;
   }
   int code = CnxAuthdProtoReadResponse2(connection, reply, sizeof reply);
   if (code == 0) {
      return false;
   }
   if (code != 220) {
      Log("%s: Target authd does not support BANNER (%d).\n", self, code);
      params->bannerCheckSkipped = true;
      if (code != 500) {
         FailWithReply(connection, CNX_ERR_UNEXPECTED, reply);
         return false;
      }
      return true;
   }
   if (!CnxAuthdCheckAuthdVersion(connection, reply)) {
      return false;
   }
   CnxRecordCapabilities(&connection->capabilities, reply);
   if (!waiveKopiSsl && !connection->capabilities.kopiSsl) {
      Log("%s: KOPI Server does not support the SSL commands\n", self);
      return true;
   }
   if (!connection->encrypted) {
      Log("%s: Unencrypted connection, skipping thumbprint exchange.\n", self);
      return true;
   }

   char token[32] = "";
   if (makeClientToken) {
      uint8_t bytes[12];
      size_t length = 0;
      if (!Random_Crypto(sizeof bytes, bytes) ||
          !Base64_Encode(bytes, sizeof bytes, token, sizeof token, &length)) {
         CnxCloseWithError(connection, CNX_ERR_UNEXPECTED, "Could not make a client token");
         return false;
      }
      Wipe_Bytes(bytes, sizeof bytes);
   }
   Wipe_FreeText(params->clientToken);
   params->clientToken = UTIL_SAFE_STRDUP(token);
   bool sent = CnxAuthdProtoSendCommand(connection, "THUMBPRINT %s", token);
   Wipe_Bytes(token, sizeof token);
   if (!sent) {
      return false;
   }
   code = CnxAuthdProtoReadResponse2(connection, reply, sizeof reply);
   if (code != 200) {
      Log("%s: Failed to retrieve server thumbprint (%d).\n", self, code);
      if (code != 0) {
         FailWithReply(connection, CNX_ERR_UNEXPECTED, reply);
      }
      return false;
   }
   if (connection->verifyParam == nullptr) {
      connection->verifyParam =
          static_cast<SSLVerifyParam*>(UTIL_SAFE_CALLOC(1, sizeof(SSLVerifyParam)));
   } else {
      memset(connection->verifyParam, 0, sizeof(SSLVerifyParam));
   }
   const char* thumbprint = strlen(reply) > 4 ? reply + 4 : "";
   size_t length = strcspn(thumbprint, "\n");
   if (length > CNX_THUMBPRINT_MAX) {
      length = CNX_THUMBPRINT_MAX;
   }
   memcpy(connection->verifyParam->expectedThumbprint, thumbprint, length);
   connection->verifyParam->expectedThumbprint[length] = '\0';
   return true;
}

namespace {

// Kind 2: attach to a virtual machine's process.
bool ConnectVm(CnxAuthParams* params, CnxConnection* connection) {
   const char* service = params->service != nullptr ? params->service : "";
   const char* configPath = params->configPath != nullptr ? params->configPath : "";
   if (!CnxAuthdProtoSecureConnect(params, connection, CnxIsSecureService(params->service), true)) {
      return false;
   }
   char* target = params->instanceId != 0
                      ? Str_SafeAsprintf(nullptr, "%s,id:%u", service, params->instanceId)
                      : UTIL_SAFE_STRDUP(service);
   bool sent;
   if (params->start && connection->capabilities.zantorArgs) {
      const char* prefix = params->debug        ? "CONNECT_DEBUG_ARGV "
                           : params->statistics ? "CONNECT_STATS_ARGV "
                                                : "CONNECT_ARGV ";
      char* path = CnxEscapeArg(configPath);
      char* escapedTarget = CnxEscapeArg(target);
      size_t length = strlen(prefix) + strlen(path) + strlen(escapedTarget) + 3;
      for (int32_t i = 0; i < params->argCount; i++) {
         length += strlen(params->args[i]) + 1;
      }
      if (length > CNX_LINE_SIZE) {
         CnxCloseWithCode(connection, CNX_ERR_ARGUMENTS);
         sent = false;
      } else {
         char line[CNX_LINE_SIZE];
         Str_Strcpy(line, prefix, sizeof line);
         for (int32_t i = 0; i < params->argCount; i++) {
            Str_Strcat(line, params->args[i], sizeof line);
            Str_Strcat(line, " ", sizeof line);
         }
         Str_Strcat(line, path, sizeof line);
         Str_Strcat(line, " ", sizeof line);
         Str_Strcat(line, escapedTarget, sizeof line);
         Str_Strcat(line, " ", sizeof line);
         sent = CnxAuthdWriteLine(connection, line);
      }
      free(path);
      free(escapedTarget);
   } else {
      sent = CnxAuthdProtoSendCommand(connection, "%s%s %s",
                                      params->start ? "CONNECT " : "CONNECT_NOSTART ", configPath,
                                      target);
   }
   free(target);
   if (!sent) {
      return false;
   }

   char reply[CNX_LINE_SIZE];
   int code = CnxAuthdProtoReadResponse2(connection, reply, sizeof reply);
   switch (code) {
      case 0:
         return false;
      case 200:
         if (Connected(code, reply)) {
            return true;
         }
         break;
      case 630:
         if (StartsWith(reply, "630 Ticket ")) {
            return CnxAuthdProtoParseTicket(connection, reply);
         }
         break;
      case 513:
         FailWithStrippedReply(connection, CNX_ERR_VM_START, reply);
         return false;
      case 550:
         FailWithStrippedReply(connection, CNX_ERR_LOGIN, reply);
         return false;
      case 551:
         FailWithStrippedReply(connection, CNX_ERR_VM_MISSING, reply);
         return false;
      case 552:
         CnxCloseWithError(connection, CNX_ERR_VM_CONSOLE,
                           "Check to see if it is running in a Local Console.");
         return false;
      case 553:
         CnxCloseWithError(connection, CNX_ERR_VM_MISSING,
                           "Virtual machine config file does not exist.");
         return false;
      default:
         break;
   }
   char* masked = CnxMaskTicketReply(reply);
   FailWithStrippedReply(connection, CNX_ERR_UNEXPECTED, masked);
   free(masked);
   return false;
}

}  // namespace

bool CnxAuthdProtoConnect(CnxAuthParams* params, CnxConnection* connection) {
   const char* service = params->service != nullptr ? params->service : "";
   char reply[CNX_LINE_SIZE];
   int code;
   switch (params->connectKind) {
      case CNX_CONNECT_GLOBAL:
         code = Exchange(connection, "GLOBAL", service, reply);
         if (code == 0 || Connected(code, reply)) {
            return code != 0;
         }
         FailWithReply(connection, code == 550 ? CNX_ERR_LOGIN : CNX_ERR_UNEXPECTED, reply);
         return false;
      case CNX_CONNECT_VM:
         return ConnectVm(params, connection);
      case CNX_CONNECT_QORA:
         if (CnxIsSecureService(params->service) &&
             !CnxAuthdProtoSecureConnect(params, connection, true, false)) {
            return false;
         }
         code = Exchange(connection, "CONNECT_QORA", service, reply);
         if (code == 0 || Connected(code, reply)) {
            return code != 0;
         }
         FailWithReply(connection,
                       code == 500   ? CNX_ERR_PROTOCOL
                       : code == 550 ? CNX_ERR_LOGIN
                                     : CNX_ERR_UNEXPECTED,
                       reply);
         return false;
      case CNX_CONNECT_SESSION:
         // The id comes from a ticket a host handed out: a line break in it
         // would send authd commands of that host's choosing.
         if (params->sessionId != nullptr &&
             Str_HoldsAsciiControl(params->sessionId, strlen(params->sessionId))) {
            CnxCloseWithError(connection, CNX_ERR_ARGUMENTS,
                              "Session id holds control characters");
            return false;
         }
         // Both lines go out back to back; authd answers once, after PROXY.
         if (params->sessionId != nullptr &&
             !CnxAuthdProtoSendCommand(connection, "SESSION %s", params->sessionId)) {
            return false;
         }
         if (!CnxAuthdProtoSendCommand(connection, "PROXY %s", service)) {
            return false;
         }
         code = CnxAuthdProtoReadResponse2(connection, reply, sizeof reply);
         if (code == 0) {
            return false;
         }
         if (code == 200) {
            return true;
         }
         FailWithReply(connection, CNX_ERR_UNEXPECTED, reply);
         return false;
      default:
         BASE_NOT_REACHED();
   }
}

bool CnxReleaseSocket(CnxConnection* connection) {
   if (connection->socket < 0) {
      if (connection->handedFd < 0) {
         CnxCloseWithCode(connection, CNX_ERR_NOT_CONNECTED);
      }
      return connection->handedFd >= 0;
   }
   // A running TLS session ends here (the record does not own the socket);
   // the service starts its own protocol on the bare stream.
   if (connection->ssl != nullptr) {
      SSL_Shutdown(connection->ssl);
      connection->ssl = nullptr;
   }
   connection->handedFd = connection->socket;
   connection->socket = -1;
   return true;
}

bool CnxConnectAuthd(CnxAuthParams* params, CnxConnection* connection) {
   const char* self = "CnxConnectAuthd";
   const Environment& environment = GetEnvironment();
   int tickets = 0;
   while (true) {
      if (params->transport == CNX_TRANSPORT_TCP && environment.proxyPort != 0) {
         CnxUtil_SetProxy(params, environment.proxyHost, environment.proxyPort, nullptr);
      }
      if (!CnxAuthdConnect(params, connection)) {
         return ReturnFalse(self, "CnxAuthdConnect");
      }
      if (params->connectKind == CNX_CONNECT_RAW || params->connectKind == CNX_CONNECT_BARE ||
          params->connectKind == CNX_CONNECT_BARE2) {
         return CnxReleaseSocket(connection);
      }
      if (!CnxAuthdProtoAuthenticate(params, connection)) {
         return ReturnFalse(self, "CnxAuthdProtoAuthenticate");
      }
      if (!CnxAuthdProtoConnect(params, connection)) {
         return ReturnFalse(self, "CnxAuthdProtoConnect");
      }
      if (!connection->hasTicket) {
         return CnxReleaseSocket(connection);
      }

      Log("Connection has ticket.  Reconnecting\n");
      CnxTicket ticket = connection->ticket;
      connection->ticket = CnxTicket{};
      connection->hasTicket = false;
      CnxCloseSocket(connection);
      // An authd that answers every login with another ticket would keep
      // this loop going for ever.
      if (++tickets > CNX_MAX_TICKETS) {
         CnxSetError(connection, CNX_ERR_UNEXPECTED, "630 Ticket <ticket hidden>");
         FreeTicket(&ticket);
         return ReturnFalse(self, "CnxAuthdProtoConnect");
      }
      char* host = UTIL_SAFE_STRDUP(params->transport == CNX_TRANSPORT_TCP && params->host != nullptr
                                        ? params->host
                                        : ticket.host);
      SSLVerifyParam* verifyParam = params->verifyParam;
      bool skipped = params->bannerCheckSkipped;
      CnxUtil_ClearAuth(params);
      CnxUtil_SetTCP(params, host, ticket.port, verifyParam, ticket.ticket, ticket.ticket);
      params->bannerCheckSkipped = skipped;
      free(host);
      FreeTicket(&ticket);
      connection->encrypted = false;
      connection->capabilities = CnxCapabilities{};
   }
}

CnxConnection* Cnx_NewConnection(void) {
   CnxConnection* connection =
       static_cast<CnxConnection*>(UTIL_SAFE_CALLOC(1, sizeof(CnxConnection)));
   connection->handedFd = -1;
   connection->socket = -1;
   return connection;
}

void Cnx_FreeConnection(CnxConnection* connection) {
   if (connection == nullptr) {
      return;
   }
   CnxCloseSocket(connection);
   if (connection->handedFd >= 0) {
      close(connection->handedFd);
   }
   free(connection->errorText);
   free(connection->verifyParam);
   FreeTicket(&connection->ticket);
   free(connection->host);
   Wipe_FreeBytes(connection, sizeof *connection);
}

bool Cnx_Connect(CnxAuthParams* params, CnxConnection* connection) {
   if (!CnxConnectAuthd(params, connection)) {
      Log("%s: Returning false because CnxConnectAuthd failed\n", "Cnx_Connect");
      if (connection->errorText != nullptr) {
         Log("%s: Error message: %s\n", "Cnx_Connect", connection->errorText);
      }
      CnxCloseSocket(connection);
      return false;
   }
   if (params->transport == CNX_TRANSPORT_TCP) {
      free(connection->host);
      connection->host = params->host != nullptr ? UTIL_SAFE_STRDUP(params->host) : nullptr;
   }
   return true;
}

int Cnx_TakeFD(CnxConnection* connection, bool takeOwnership) {
   int fd = connection->handedFd;
   if (takeOwnership) {
      connection->handedFd = -1;
   }
   return fd;
}

bool Cnx_CopyVerifyParam(const CnxConnection* connection, SSLVerifyParam* out) {
   if (connection->verifyParam == nullptr) {
      return false;
   }
   if (out != nullptr) {
      *out = *connection->verifyParam;
   }
   return true;
}

int32_t Cnx_GetError(const CnxConnection* connection, char** outText) {
   if (connection == nullptr) {
      if (outText != nullptr) {
         *outText = UTIL_SAFE_STRDUP("NULL connection handle");
      }
      return CNX_ERR_NOT_CONNECTED;
   }
   if (connection->errorCode != 0 && outText != nullptr) {
      *outText =
          connection->errorText != nullptr ? UTIL_SAFE_STRDUP(connection->errorText) : nullptr;
   }
   return connection->errorCode;
}

const char* Cnx_GetErrorText(const CnxConnection* connection) {
   if (connection == nullptr) {
      return "NULL connection handle";
   }
   return connection->errorText;
}
