// State and steps of the OpenSSL module shared between its units and its
// tests; callers outside lib/ssl use ssl.h and sslVerify.h.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "lib/ssl/sslEntry.h"

struct SSLSocket;

// The library a row's symbol is looked up in.
enum class SSLLibrary { SSL, CRYPTO };

// One row of the pointer table (sslFunctions.def).
struct SSLTableRow {
   const char* name;    // the function's name, and its entry point's
   const char* symbol;  // what OpenSSL 3 exports for it; null when absent
   SSLLibrary library;
   void (*store)(void* address);  // null for absent rows
   bool (*isResolved)();          // null for absent rows
};

// Every row, in resolution order.
const SSLTableRow* SSLTable_Rows(size_t* count);
// Looks up every present row in its library and stores the address; the
// first symbol that does not resolve ends the process with
// "DLSYM: Failed to resolve %s: %s\n" (the name and the linker's text).
void SSLTable_Resolve(void* cryptoHandle, void* sslHandle);

// Library search. Each answers true with both handles open, or false with
// both null.
bool SSLFindLibraries(const char* libDir, bool checkVersion, void** cryptoHandle, void** sslHandle);
bool SSLOpenLibraries(const char* cryptoPath, const char* sslPath, bool checkVersion,
                      void** cryptoHandle, void** sslHandle);

// The fixed files the loader records; a test seam may replace them.
enum class SSLFixedFile { ServerCertificate, ServerKey, DH512, DH1024 };
const char* SSLFixedPath(SSLFixedFile file);
// Forgets what was read from the fixed files (for the test seam: new paths
// are read afresh); called while no handshake runs.
void SSLForgetFixedFiles();

// Set by the loader.
bool SSLUseCompression();
int SSLVerifyIndex();
void SSLSetDefaultContext(SSL_CTX* context);

// The table of OpenSSL lock numbers (one exclusive lock each) and whether
// the loader installed its own locking callback.
void SSLCreateLockTable(int count);
void SSLSetLockingCallbackInstalled();

// The limit of the client handshake's retries, in microseconds.
int64_t SSLHandshakeLimitUs();

// The descriptor I/O of a socket record (sslSocketIo.cpp): send and receive
// as write(2) and read(2) answer, but a write to a peer that went away
// fails with EPIPE instead of raising SIGPIPE, and under the record's
// deadline a wait that reaches it fails with ETIMEDOUT.
ssize_t SSLSocketSend(SSLSocket* socket, const void* data, size_t length);
ssize_t SSLSocketRecv(SSLSocket* socket, void* buffer, size_t length);
// A BIO over the record's descriptor through those two; null when OpenSSL
// cannot make one. It never closes the descriptor.
BIO* SSLNewSocketBio(SSLSocket* socket);
