// OpenSSL for the whole system: the run-time loader, the TLS contexts it
// makes, and the TLS sockets of the procedural libraries.
//
// The loader opens libcrypto and libssl once per process (the first caller
// loads, every later call returns at once), resolves the table of
// sslFunctions.def and sets OpenSSL up; from then on OpenSSL is reached
// through the entry points of sslEntry.h. Any failure to load ends the
// process with a panic.
//
// An SSLSocket wraps a connected descriptor. Until a handshake sets up TLS,
// reads and writes go straight to the descriptor; after a failed handshake
// they fail with EPERM. One thread at a time may use a socket. A write never
// raises SIGPIPE: one to a peer that went away fails with EPIPE. A deadline
// (SSL_SetDeadline) bounds every wait of the socket, handshakes included.
#pragma once

#include <openssl/types.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct RankLockRecLock;
struct SSLVerifyParam;

// Loader.

// Makes the library directory from the loader's other two arguments; the
// loader frees the string.
typedef char* (*SSLLibraryDirFunc)(const void* data, int extra);

// Loads OpenSSL from the directory that dirFunc makes, or from data (a
// directory, "/usr/lib/tamsic" when null) when dirFunc is null. The search
// tries below the directory, then the system's libcrypto.so.3 and
// libssl.so.3; never beside the program.
void SSLLoadSharedLibraries(SSLLibraryDirFunc dirFunc, const void* data, int extra);
bool SSL_IsLoaded(void);
// Whether the zlib method is offered (set before the load) and contexts
// made from now on allow compression.
void SSL_SetUseCompression(bool useCompression);
// Takes (true) or releases (false) the module's recursive state lock.
void SSLStateLock(bool acquire);
// Warns when the locking callback the loader installed has been replaced.
void SSLCheckLockingCallback(void);
// The callbacks the loader installs.
void SSLLockingCallback(int mode, int lockNumber, const char* file, int line);
unsigned long SSLThreadIdCallback(void);
int SSLAddLockCallback(int* counter, int amount, int type, const char* file, int line);

// Contexts.

// The context of the process, made by the loader; null before the load.
SSL_CTX* SSL_GetDefaultContext(void);
// A new context: TLS 1.2 at least, ECDHE with AES-GCM first and
// "AES256-SHA,AES128-SHA" last, no tickets, no session cache, quiet
// shutdown, no compression unless asked for. A context OpenSSL cannot make
// ends the process.
SSL_CTX* SSL_NewContext(void);
void SSL_FreeContext(SSL_CTX* context);
// CA file and directory of the context (the default context when null);
// OpenSSL's result, 1 on success.
int SSL_SetVerifyLocations(SSL_CTX* context, const char* caFile, const char* caDir);
// Loads the server certificate and key (PEM) into the context with root
// rights; false after a warning.
bool SSL_LoadServerCertificate(SSL_CTX* context);
// The same for the default context, until one load has succeeded.
bool SSLLoadDefaultServerCertificateOnce(void);
// The temporary-DH callback of every context made here. Parameters under
// 2048 bits are read (once per file) but not used: OpenSSL's automatic
// parameters serve.
DH* SSLTmpDHCallback(SSL* ssl, int isExport, int keyLength);
// A file BIO on a UTF-8 path, or null.
BIO* SSLOpenFileBIO(const char* path, const char* mode);

// Sockets.

struct SSLSocket {
   SSL* ssl;  // null until a handshake operation makes it
   int32_t fd;
   bool encrypted;     // TLS is set up: reads and writes go through it
   bool ownsFd;        // SSL_Shutdown closes fd
   bool errorState;    // a handshake failed: reads and writes fail with EPERM
   int32_t lastError;  // SSL_get_error of the last TLS operation
   RankLockRecLock* lock;
   uint64_t deadlineNs;  // of every wait, on the system timer; 0: none
   bool timedOut;        // a wait reached the deadline (stays set)
};

SSLSocket* SSL_New(int fd, bool ownsFd);
// The client handshake, verifying the peer with the record when one is
// given (sslVerify.h); the record is detached again before the return and
// holds the verdict. False after a warning, with errorState set.
bool SSL_ConnectAndVerifyWithContext(SSLSocket* socket, SSLVerifyParam* verifyParam,
                                     SSL_CTX* context);
bool SSL_ConnectAndVerify(SSLSocket* socket, SSLVerifyParam* verifyParam);
// A client handshake that checks nothing of the peer.
bool SSL_Connect(SSLSocket* socket);
// Starts the server handshake; one still in progress goes on inside the
// reads and writes. False, with errorState set, when it failed.
bool SSL_AcceptWithContext(SSLSocket* socket, SSL_CTX* context);
// Bytes written, or -1 (errno EAGAIN when TLS wants more I/O, EPERM after a
// failed handshake).
ssize_t SSLWrite(SSLSocket* socket, const void* buffer, size_t length, bool logErrors);
ssize_t SSL_Write(SSLSocket* socket, const void* buffer, size_t length);
// Bytes read, 0 at the end of the stream (the descriptor's, or the peer's
// end of the TLS session), or -1 as for writes.
ssize_t SSL_Read(SSLSocket* socket, void* buffer, size_t length);
int SSL_Pending(SSLSocket* socket);
// Ends TLS, frees the record and closes the descriptor when it owns it;
// close's result, or 0.
int SSL_Shutdown(SSLSocket* socket);
int SSL_GetFd(SSLSocket* socket);
// From now on, every wait of the socket (reads, writes and the handshakes)
// ends at this deadline: the call fails with errno ETIMEDOUT and timedOut
// is set; a handshake fails. 0 or less removes the deadline.
void SSL_SetDeadline(SSLSocket* socket, int64_t milliseconds);
// Milliseconds left before the deadline (0 once it passed), -1 without one.
int64_t SSL_DeadlineRemainingMs(const SSLSocket* socket);

// Errors.

// SSL_get_error of a result; an SSL error is logged with the error queue,
// want-read and want-write set errno to EAGAIN.
int SSLHandleError(SSL* ssl, int result);
// Empties the error queue into "SSL Error: %s\n" lines: warnings at level
// 110, plain log lines otherwise.
void SSLPrintErrors(int level);
// errno EAGAIN for 0, EPERM for 1.
void SSLSetErrno(int kind);
