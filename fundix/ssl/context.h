// TLS contexts: the process's TLS settings, the credentials a context
// presents and the certificates it trusts, and the factory of TLS streams and
// TLS server sockets. A context makes the streams of the family "useAsio"
// chose when it was made: over the I/O service, or over any stream through a
// stream BIO.
//
// Every context offers TLS 1.2 and later only, keeps no session cache, sends
// no close alert when a connection closes (quiet shutdown), and takes its
// options and cipher list from "fundix/ssl" ("sslOptions", "cipherList").
#pragma once

#include <cstdint>
#include <string>

#include "fundix/crypto/keyStore.h"
#include "fundix/main/lockable.h"
#include "fundix/ssl/sslStream.h"
#include "fundix/system/tcpSocket.h"

namespace Fundix::Ssl {

class SSLContext : public virtual System::LockableObject {
public:
   // A TLS stream over a connected transport; the caller then runs one
   // handshake on it.
   virtual void CreateSSLStream(System::Stream* stream, Ref<SSLStream>& out) = 0;
   // A TLS server socket over a listening one: every accepted connection is
   // handed out after its server handshake.
   virtual void CreateSSLServerSocket(System::ServerSocket* serverSocket,
                                      Ref<System::ServerSocket>& out) = 0;
   // The mode given at creation; the context gives it no meaning.
   virtual int32_t GetMode() = 0;
   // Borrowed; null before credentials were loaded.
   virtual Crypto::KeyStore* GetCredentials() = 0;
   // CA file and directory to verify peers with (empty: none);
   // SSLException when OpenSSL refuses them.
   virtual void SetVerifyLocations(const std::string& caFile, const std::string& caPath) = 0;
};

// A context presenting the key store's key and certificate chain and
// trusting its trusted certificates. NotInitializedException "ssl context
// not initialized" before Fundix::InitSSL; SSLException when OpenSSL refuses
// the credentials (a key that does not belong to the certificate). With
// requestClientCertificate, server handshakes ask the client for a
// certificate.
void CreateSSLContext(Crypto::KeyStore* credentials, int32_t mode, bool requestClientCertificate,
                      Ref<SSLContext>& out);
void CreateSSLContext(Crypto::KeyStore* credentials, int32_t mode, Ref<SSLContext>& out);

// The options of a "sslOptions" value: its bits mean what they meant to
// OpenSSL 1.0.1, and each becomes the option of the same name today (none
// where the option is gone).
uint64_t TranslateSslOptions(int32_t options);

}  // namespace Fundix::Ssl
