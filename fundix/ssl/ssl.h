// The process-wide TLS layer of the runtime: one-time initialisation from
// "fundix/ssl", the handshake time-out and default CA locations, the error
// queue turned into texts, and peer verification.
//
// Every TLS connection that checks its peer carries a verification record
// on its SSL object (SetVerifyParams, before the handshake). The verify
// callback fills it for each certificate of the peer's chain and makes the
// peer's binding information; a successful handshake takes that binding
// (TakeBindingInfo), a failed one asks whether the peer was the reason
// (GetVerifyException) before it reports the generic TLS error.
//
// A peer passes when its thumbprint is the expected one (result 4), or when
// its chain verifies and it matches the expected name (result 5); with mode
// 1 ("proceed") any peer passes and is only recorded (result 3). The
// callback never lets a peer through that it cannot judge: without a record
// (a renegotiation after TakeBindingInfo) or when a second certificate shows
// up with another thumbprint, it refuses the handshake.
#pragma once

#include <openssl/types.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "fundix/asio/sslErrorQueue.h"
#include "fundix/main/exception.h"
#include "fundix/ssl/sslBindingInfo.h"

struct SSLVerifyParam;

namespace Fundix {

// Loads OpenSSL from libraryPath (when empty: "fundix/ssl/libraryPath", else
// the loader's default) and reads "handshakeTimeoutMs" and "useCompression"
// of "fundix/ssl". Once per process; later calls change nothing. A failure
// to load OpenSSL ends the process.
void InitSSL(const std::string& libraryPath);

namespace Ssl {

// InitSSL has run.
bool IsInitialized();

// The time-out of a handshake (of each handshake read over a stream BIO),
// in microseconds; 20 s unless configured, negative for no limit.
int64_t GetHandshakeTimeoutUs();

// The CA file and directory every context made afterwards verifies peers
// with (none while both are empty). Set at start-up, before any context.
const std::string& GetDefaultCAFile();
const std::string& GetDefaultCAPath();
void SetDefaultCALocations(const std::string& caFile, const std::string& caPath);

// -1 lets unverified peers through with a warning, 0 is the built-in
// default (refuse), any positive value refuses; below -1 is a programming
// error.
void SetVerifyPolicy(int policy);

// Logs the calling thread's error queue at error level, one "[i] text" line
// per entry after a heading that names function, object and operation, and
// empties it. The first entry's text, "Unknown SSL error" when it has none,
// or "Unexpectedly empty SSL error queue".
std::string DumpErrorQueue(const std::string& function, const std::string& operation,
                           const void* object);

// Attaches a new verification record to ssl and installs VerifyCallback.
// mode 0 fails the handshake of a peer that is not verified, 1 lets it go
// on. InvalidArgumentException for a host name over 511 or a thumbprint over
// 60 characters (nothing is attached then).
void SetVerifyParams(SSL* ssl, const std::string& hostName, const std::string& thumbprint,
                     int mode);
int VerifyCallback(int preverify, X509_STORE_CTX* store);

// After a successful handshake: detaches the record and hands out the
// peer's binding (null when the peer sent no certificate or there was no
// record).
void TakeBindingInfo(SSL* ssl, Ref<System::SSLBindingInfo>& out);
// An SSLVerifyException when the record says the peer failed verification;
// empty otherwise. The record stays attached.
void GetVerifyException(SSL* ssl, boost::shared_ptr<Exception>& out);
void ThrowIfVerifyFailed(SSL* ssl);

// The record attached to ssl, or null; for tests of the verification.
const SSLVerifyParam* GetVerifyParam(SSL* ssl);
// Replaces the handshake time-out; for tests.
void SetHandshakeTimeoutUsForTesting(int64_t timeoutUs);

}  // namespace Ssl
}  // namespace Fundix
