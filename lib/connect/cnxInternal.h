// Steps of the authd connection shared between its units, its tests and
// its fuzz target. Callers outside lib/connect use cnx.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/connect/cnx.h"

// The fixed sizes of the line protocol.
enum {
   CNX_LINE_SIZE = 1024,         // a reply line, and a reply unless the caller gives another
   CNX_COMMAND_MAX_LENGTH = 1015,  // characters of a command before its CR LF
   CNX_PROXY_LINE_MAX = 4095,    // bytes of a proxy's status or header line
   CNX_THUMBPRINT_MAX = 60,
   CNX_MAX_TICKETS = 8,          // reconnects with a ticket before the dialogue gives up
};

// Errors. Both record the code and a new text (none for a null format);
// CnxCloseWithError also releases the TLS record and closes the socket.
void CnxSetError(CnxConnection* connection, int32_t code, const char* format, ...)
   __attribute__((format(printf, 3, 4)));
void CnxCloseWithError(CnxConnection* connection, int32_t code, const char* format, ...)
   __attribute__((format(printf, 3, 4)));
// The code without a text.
void CnxCloseWithCode(CnxConnection* connection, int32_t code);
// Releases the TLS record and closes the socket, keeping the error.
void CnxCloseSocket(CnxConnection* connection);

// Reply assembly: lines are fed one at a time into the output buffer.
// A reply has at most CnxMaxReplyLines() lines; once the output is full the
// first few lines beyond it are logged and the rest only counted.
struct CnxReply {
   char* out;
   size_t size;
   size_t used;
   int code;
   bool started;
   bool full;           // the output is cut; later lines are discarded
   uint32_t lines;      // lines added so far
   uint32_t maxLines;   // more is an error
   uint32_t discarded;  // lines that did not fit
};
enum CnxReplyStep { CNX_REPLY_MORE, CNX_REPLY_DONE, CNX_REPLY_ERROR };
void CnxReply_Init(CnxReply* reply, char* buffer, size_t size);
// The error (code 12) is recorded in the connection.
CnxReplyStep CnxReply_AddLine(CnxReply* reply, CnxConnection* connection, const char* line);
// Once the reply ended, however: the count of discarded lines not logged
// one by one, in one warning.
void CnxReply_Finish(CnxReply* reply);

// Parsers of what authd and a proxy send. Each records its error in the
// connection (or, for the status line, hands back the parser's text).
bool CnxAuthdCheckAuthdVersion(CnxConnection* connection, const char* banner);
void CnxRecordCapabilities(CnxCapabilities* capabilities, const char* banner);
bool CnxAuthdProtoParseTicket(CnxConnection* connection, const char* reply);
// 0, or 11 with *errorText set to a static text.
int CnxParseHttpStatusLine(const char* line, int* code, const char** reason,
                           size_t* reasonLength, const char** errorText);
// The reply text without the four-character code of each line (new text).
char* CnxAuthdStripReplyCodes(const char* reply);
// Space, LF, CR and '%' written as '%' and two hexadecimal digits (new text).
char* CnxEscapeArg(const char* text);
// Whether the host ends, ignoring case, with an entry of the comma-separated
// list (entries trimmed; empty ones never match).
bool CnxNoProxyMatches(const char* host, const char* noProxyList);
// "host:port" of TAMSIC_HTTPSPROXY; false (nothing set) without a port or
// with port 0. *host is a new text.
bool CnxParseProxyValue(const char* value, char** host, int32_t* port);
// A ticket reply with the ticket hidden, for texts that reach a log.
char* CnxMaskTicketReply(const char* reply);

// Line I/O over the connection's TLS record.
bool CnxAuthdWriteLine(CnxConnection* connection, const char* line);
bool CnxAuthdProtoSendCommand(CnxConnection* connection, const char* format, ...)
   __attribute__((format(printf, 2, 3)));
bool CnxAuthdReadLine(CnxConnection* connection, char* buffer, size_t size);
// The reply's code, or 0 after a recorded failure.
int CnxAuthdProtoReadResponse2(CnxConnection* connection, char* buffer, size_t size);

// Settings: the deadline of one dialogue step and of a TLS handshake, and
// the lines of one reply (the preferences "authd.ioTimeoutMs", default
// 60000, and "authd.maxReplyLines", default 1000; a value under 1 keeps the
// default).
int32_t CnxIoTimeoutMs(void);
int32_t CnxMaxReplyLines(void);
// Starts a step of the dialogue: everything the TLS record does until the
// next step, reads, writes and a handshake, ends at one deadline.
void CnxBeginStep(CnxConnection* connection);

// Sockets.
// Applies the deadline to each read and write of a socket (it bounds the
// connect); true on success.
bool CnxSetSocketDeadline(int fd);
void CnxClearSocketDeadline(int fd);
int CnxOpenTCPSocket(CnxConnection* connection, const char* host, int32_t port,
                     const char* localAddress);
bool CnxAuthdConnectProxy(CnxAuthParams* params, CnxConnection* connection, int32_t port);
bool CnxAuthdConnectUnix(CnxAuthParams* params, CnxConnection* connection);
char* CnxFindTamAuthd(CnxConnection* connection);
bool CnxStartLocalAuthd(CnxConnection* connection, const char* program, char* const* argv);
bool CnxAllocSSLSocket(CnxConnection* connection);

// Protocol steps.
bool CnxAuthdProtoAuthenticate(CnxAuthParams* params, CnxConnection* connection);
bool CnxAuthdProtoSecureConnect(CnxAuthParams* params, CnxConnection* connection,
                                bool makeClientToken, bool waiveKopiSsl);
bool CnxAuthdProtoConnect(CnxAuthParams* params, CnxConnection* connection);
bool CnxAuthdConnect(CnxAuthParams* params, CnxConnection* connection);
bool CnxConnectAuthd(CnxAuthParams* params, CnxConnection* connection);
bool CnxReleaseSocket(CnxConnection* connection);
// Whether a service asks for the secure exchange.
bool CnxIsSecureService(const char* service);

// TAMSIC_HTTPSTUNNEL_MKS, read with TAMSIC_HTTPSPROXY once per process.
bool CnxHttpsTunnelOn(void);
// For tests only: the next dialogue reads both variables again and looks
// for the local authd again.
void CnxTestSeam_ForgetProcessState(void);
void CnxForgetTamAuthdPath(void);
