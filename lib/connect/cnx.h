// The authd connection: opens a byte stream to the authentication daemon of
// a managed host (TCP, directly or through an HTTPS proxy) or of this
// machine (a local authd started on a socket pair), speaks authd's text line
// protocol over it (banner and version check, TLS, secure banner and
// thumbprint exchange, login, connect command) and hands the connected
// descriptor to the caller, which then speaks the protocol of the service
// authd attached it to.
//
// The caller fills a CnxAuthParams record through the CnxUtil_ setters (or
// its fields, for the connect kinds without a setter), runs Cnx_Connect on a
// connection record and takes the descriptor with Cnx_TakeFD. Failures
// leave an error code (CNX_ERR_*) and usually a text in the connection.
//
// Each step of the dialogue (the banner, a command with its reply) and each
// TLS handshake has one deadline for the whole step: the preference
// "authd.ioTimeoutMs" (default 60000). A silent or dripping authd ends the
// dialogue with CNX_ERR_IO (a handshake with CNX_ERR_CONNECT) instead of
// holding the thread; a reply of more lines than "authd.maxReplyLines"
// (default 1000) ends it with CNX_ERR_BAD_RESPONSE. A write to an authd that
// went away fails with CNX_ERR_IO; it never raises SIGPIPE.
#pragma once

#include <cstdint>

struct SSLSocket;
struct SSLVerifyParam;

enum CnxAuthKind : int32_t {
   CNX_AUTH_NONE = 0,
   CNX_AUTH_USER = 1,      // user name and password
   CNX_AUTH_NO_LOGIN = 2,  // no login step
   CNX_AUTH_SESSION = 3,   // a session id, no login step
};

enum CnxTransport : int32_t {
   CNX_TRANSPORT_TCP = 1,
   CNX_TRANSPORT_LOCAL = 2,  // a local authd started on demand
};

// Which command follows the login.
enum CnxConnectKind : int32_t {
   CNX_CONNECT_NONE = 0,
   CNX_CONNECT_GLOBAL = 1,   // "GLOBAL <service>"
   CNX_CONNECT_VM = 2,       // attach to a virtual machine's process
   CNX_CONNECT_QORA = 4,     // "CONNECT_QORA <service>" after the secure exchange
   CNX_CONNECT_RAW = 5,      // hand over after the banner (and TLS)
   CNX_CONNECT_SESSION = 6,  // "SESSION <id>", "PROXY <service>"
   CNX_CONNECT_BARE = 7,     // hand over before the banner
   CNX_CONNECT_BARE2 = 8,    // the same
};

enum CnxError : int32_t {
   CNX_ERR_NONE = 0,
   CNX_ERR_SSL_ALLOC = 1,       // the TLS socket record could not be made
   CNX_ERR_CONNECT = 2,         // lookup, TCP connect or certificate verification failed
   CNX_ERR_ARGUMENTS = 3,       // credentials missing, command too long
   CNX_ERR_LOGIN = 4,           // login incorrect, reply 550
   CNX_ERR_NOT_CONNECTED = 5,   // no socket and no handed-over descriptor
   CNX_ERR_PROTOCOL = 6,        // version mismatch, "SSL required", 500 to CONNECT_QORA
   CNX_ERR_LOCAL = 8,           // the local authd could not be found, started or forked
   CNX_ERR_VM_MISSING = 9,      // replies 551 and 553
   CNX_ERR_IO = 10,             // socket read or write failed, connection ended
   CNX_ERR_UNEXPECTED = 11,     // unexpected reply, malformed ticket
   CNX_ERR_BAD_RESPONSE = 12,   // malformed reply lines
   CNX_ERR_VM_CONSOLE = 13,     // reply 552
   CNX_ERR_PROXY = 14,          // proxy failures
   CNX_ERR_VM_START = 15,       // reply 513
};

// The parameter record; it owns every text it points to (free them with
// free, or let CnxUtil_FreeAuthParams do it).
struct CnxAuthParams {
   int32_t authKind;  // CnxAuthKind
   char* userName;
   char* password;  // wiped before it is freed
   bool scramblePassword;  // send it scrambled with XPAS instead of PASS
   int32_t transport;      // CnxTransport
   char* host;
   int32_t port;
   SSLVerifyParam* verifyParam;  // the caller's, not owned; may be null
   char* clientToken;            // set by the thumbprint exchange
   bool proxyOn;
   char* proxyHost;
   int32_t proxyPort;
   char* noProxyList;  // comma-separated host-name suffixes
   char* localAddress;
   int32_t connectKind;  // CnxConnectKind
   char* configPath;     // kind 2
   char* service;
   bool start;
   bool debug;
   bool statistics;
   char* sessionId;  // kind 6
   char** args;      // kind 2
   int32_t argCount;
   uint32_t instanceId;      // kind 2: appended to the service when non-zero
   bool bannerCheckSkipped;  // authd did not answer BANNER with 220
};

// What a 220 banner offered.
struct CnxCapabilities {
   bool encrypted;             // "SSL"
   bool zantorArgs;            // "ZANTORARGS supported"
   uint32_t mksDisplayProtocol;  // 1 IPC, 2 VNC
   bool soap;                  // "ServerDaemonProtocol:SOAP"
   bool kopiSsl;               // "KOPISSL supported" (the secure banner)
};

struct CnxTicket {
   char* ticket;
   char* host;
   int32_t port;
};

struct CnxConnection {
   int handedFd;  // the connected socket after a successful connect, else -1
   int socket;    // the socket while the dialogue runs, else -1
   int32_t errorCode;
   char* errorText;  // may be null
   CnxCapabilities capabilities;
   SSLVerifyParam* verifyParam;  // owned; made by the thumbprint exchange
   SSLSocket* ssl;               // wraps socket without owning it
   bool encrypted;               // the banner offered "SSL"
   bool hasTicket;
   CnxTicket ticket;
   char* host;  // the parameter host after a successful TCP connect
};

// Parameter record.
CnxAuthParams* CnxUtil_NewAuthParams(void);
// TCP transport to host:port with the caller's verify record (kept, not
// copied); a user name makes it a password login with XPAS.
void CnxUtil_SetTCP(CnxAuthParams* params, const char* host, int32_t port,
                    SSLVerifyParam* verifyParam, const char* userName, const char* password);
void CnxUtil_SetLocalAddress(CnxAuthParams* params, const char* address);
// Only for TCP transport.
void CnxUtil_SetProxy(CnxAuthParams* params, const char* host, int32_t port,
                      const char* noProxyList);
void CnxUtil_SetGlobalService(CnxAuthParams* params, const char* service);
void CnxUtil_SetQoraService(CnxAuthParams* params, const char* service);
void CnxUtil_SetSessionService(CnxAuthParams* params, const char* service, const char* sessionId);
// The token sent with THUMBPRINT (TCP transport only), or null.
const char* CnxUtil_GetClientToken(const CnxAuthParams* params);
// Frees the credentials (the password wiped) and the transport part.
void CnxUtil_ClearAuth(CnxAuthParams* params);
void CnxUtil_FreeAuthParams(CnxAuthParams* params);

// Connection.
CnxConnection* Cnx_NewConnection(void);
void Cnx_FreeConnection(CnxConnection* connection);
// The whole dialogue; false with the error recorded in the connection.
bool Cnx_Connect(CnxAuthParams* params, CnxConnection* connection);
// The handed-over descriptor; with takeOwnership the connection forgets it.
int Cnx_TakeFD(CnxConnection* connection, bool takeOwnership);
// Whether the thumbprint exchange left a verify record; copied to out when
// out is given.
bool Cnx_CopyVerifyParam(const CnxConnection* connection, SSLVerifyParam* out);
// The error code; with a non-zero code and outText given, a new copy of the
// error text (null when there is none).
int32_t Cnx_GetError(const CnxConnection* connection, char** outText);
// The error text ("NULL connection handle" without a connection), or null.
const char* Cnx_GetErrorText(const CnxConnection* connection);
