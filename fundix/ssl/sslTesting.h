// Helpers of the TLS tests: key stores from the test certificates, contexts
// of either stream family, TLS streams over loopback TCP connections, the
// python3 TLS peers of testing/tls/tlsPeer.py, and a scoped handshake
// time-out.
#pragma once

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "fundix/asio/socketTesting.h"
#include "fundix/crypto/cryptoFile.h"
#include "fundix/crypto/keyStore.h"
#include "fundix/main/exception.h"
#include "fundix/ssl/contextImpl.h"
#include "fundix/ssl/ssl.h"
#include "fundix/ssl/sslBindingInfo.h"
#include "fundix/ssl/sslException.h"
#include "fundix/ssl/sslStream.h"
#include "fundix/ssl/sslStreamBio.h"
#include "testing/tls/tlsPeers.h"

namespace TrevaloTesting {

using Fundix::Ref;

// A test certificate's path; a path of its own stays as it is.
inline std::string TlsFile(const std::string& name) {
   return !name.empty() && name[0] == '/' ? name : TlsCert(name);
}

// A key store with the key and the certificate chain of a PEM file (empty
// names: none) and trusted certificates from PEM files; names of the test
// certificates or paths.
inline Ref<Fundix::Crypto::KeyStore> TestKeyStore(const std::string& chainFile,
                                                  const std::string& keyFile,
                                                  const std::vector<std::string>& trusted = {}) {
   Ref<Fundix::Crypto::PrivateKey> key;
   Ref<Fundix::Crypto::Certificate> chain;
   if (!keyFile.empty()) {
      Fundix::Crypto::CreatePrivateKey(TlsFile(keyFile), std::string(), key);
      Fundix::Crypto::ReadCertificatePEM(TlsFile(chainFile), std::string(), chain);
   }
   Fundix::Crypto::CertificateList list;
   for (const std::string& file : trusted) {
      Ref<Fundix::Crypto::Certificate> certificate;
      Fundix::Crypto::ReadCertificatePEM(TlsFile(file), std::string(), certificate);
      list.push_back(certificate);
   }
   Ref<Fundix::Crypto::KeyStore> store;
   Fundix::Crypto::CreateKeyStore(key.Get(), chain.Get(), list, store);
   return store;
}

// The client's key store: no key, the test root CA trusted.
inline Ref<Fundix::Crypto::KeyStore> ClientKeyStore() { return TestKeyStore("", "", {"ca.crt"}); }

// A context of the family asked for, credentials loaded.
inline Ref<Fundix::Ssl::SSLContextImpl> TestContext(Fundix::Crypto::KeyStore* credentials,
                                                    bool useAsio,
                                                    bool requestClientCertificate = false) {
   Ref<Fundix::Ssl::SSLContextImpl> context =
       new Fundix::Ssl::SSLContextImpl(0, requestClientCertificate, useAsio);
   context->LoadCredentials(credentials);
   return context;
}

// A TLS stream of the context over a new TCP connection to a loopback port.
inline Ref<Fundix::Ssl::SSLStream> TlsOver(Fundix::Ssl::SSLContext* context, int port) {
   Ref<Fundix::System::TCPClientSocket> socket = ConnectedSocket(port);
   Ref<Fundix::Ssl::SSLStream> stream;
   context->CreateSSLStream(socket.Get(), stream);
   return stream;
}

// The descriptor of the TCP connection under a TLS stream of either family.
inline int NativeHandleOf(Fundix::System::Stream* stream) {
   if (auto* generic = dynamic_cast<Fundix::System::GenericStream*>(stream)) {
      Ref<Fundix::System::StreamIoObject> object;
      generic->GetStreamIoObject(object);
      return object.IsNull() ? -1 : object->GetNativeHandle();
   }
   return -1;
}

// Bytes that have arrived on a descriptor and were not read yet.
inline int UnreadBytes(int descriptor) {
   int count = -1;
   ioctl(descriptor, FIONREAD, &count);
   return count;
}

// A peer of testing/tls/tlsPeer.py; a server's port once it listens.
class TlsPeer : public ScriptPeer {
public:
   explicit TlsPeer(const std::vector<std::string>& arguments)
      : ScriptPeer(Args(arguments), arguments.front() == "server") {}

private:
   static std::vector<std::string> Args(const std::vector<std::string>& arguments) {
      std::vector<std::string> args = {"python3", TREVALO_SOURCE_DIR "/testing/tls/tlsPeer.py"};
      args.insert(args.end(), arguments.begin(), arguments.end());
      return args;
   }
};

// The handshake time-out for one scope.
class HandshakeTimeoutScope {
public:
   explicit HandshakeTimeoutScope(int64_t timeoutUs)
      : _saved(Fundix::Ssl::GetHandshakeTimeoutUs()) {
      Fundix::Ssl::SetHandshakeTimeoutUsForTesting(timeoutUs);
   }
   ~HandshakeTimeoutScope() { Fundix::Ssl::SetHandshakeTimeoutUsForTesting(_saved); }

private:
   int64_t _saved;
};

// The fixture of the TLS tests: the test application's pool on this thread
// and OpenSSL initialised.
class SslTest : public PoolThreadTest {
protected:
   void SetUp() override {
      PoolThreadTest::SetUp();
      Fundix::InitSSL(std::string());
   }
};

// The same, run for both stream families (true: over the I/O service).
class SslFamilyTest : public SslTest, public ::testing::WithParamInterface<bool> {
protected:
   bool UseAsio() const { return GetParam(); }
};

inline std::string FamilyName(const ::testing::TestParamInfo<bool>& info) {
   return info.param ? "Asio" : "Bio";
}

// A stream completion that records what it was told.
struct ReadResult {
   std::atomic<bool> done{false};
   std::atomic<int32_t> bytes{-1};
   std::string failure;  // written before done
   Fundix::System::Stream::ReadCompletion Completion() {
      return Fundix::System::Stream::ReadCompletion(
          [this](Fundix::System::Stream*, Fundix::Exception* e, int32_t count) {
             if (e != nullptr) {
                failure = e->what();
             }
             bytes = count;
             done = true;
          });
   }
};

// length bytes drawn from alphabet in a pattern that does not repeat
// early, so a lost, doubled or reordered piece shows.
inline std::string TestPayload(size_t length, const std::string& alphabet) {
   std::string payload(length, '\0');
   for (size_t i = 0; i < length; i++) {
      payload[i] = alphabet[((i * 7919) >> 3) % alphabet.size()];
   }
   return payload;
}

// Writes sent in pieces while one read is always outstanding, until
// expected bytes have come and every write has completed; what came. A
// failure or a stall ends it with a test failure and what came so far.
inline std::string ExchangeOverlapping(Fundix::System::Stream* stream, const std::string& sent,
                                       size_t expected) {
   std::string received;
   received.reserve(expected);
   std::vector<char> buffer(20000);
   ReadResult read;
   std::atomic<int> writesDone{0};
   std::string writeFailure;
   size_t written = 0;
   int writesStarted = 0;
   constexpr size_t kPiece = 50000;
   if (expected > 0) {
      stream->AsyncRead(buffer.data(), static_cast<int32_t>(buffer.size()), read.Completion());
   }
   while (received.size() < expected || written < sent.size()) {
      if (written < sent.size() && writesDone == writesStarted) {
         size_t length = std::min(kPiece, sent.size() - written);
         stream->AsyncWrite(sent.data() + written, static_cast<int32_t>(length),
                            Fundix::System::Stream::WriteCompletion(
                                [&](Fundix::System::Stream*, Fundix::Exception* e) {
                                   if (e != nullptr) writeFailure = e->what();
                                   writesDone++;
                                }));
         written += length;
         writesStarted++;
      }
      if (read.done) {
         if (!read.failure.empty() || read.bytes <= 0) {
            ADD_FAILURE() << "read: " << read.failure << " (" << read.bytes << ")";
            break;
         }
         received.append(buffer.data(), static_cast<size_t>(read.bytes.load()));
         read.done = false;
         if (received.size() < expected) {
            stream->AsyncRead(buffer.data(), static_cast<int32_t>(buffer.size()),
                              read.Completion());
         }
         continue;
      }
      bool progressed = WaitFor([&] {
         return read.done || (written < sent.size() && writesDone == writesStarted);
      });
      if (!progressed) {
         if (auto* bio = dynamic_cast<Fundix::Ssl::SSLStreamImpl*>(stream)) {
            bio->DebugDump();
         }
         ADD_FAILURE() << "stalled: received " << received.size() << ", written " << written;
         return received;
      }
   }
   EXPECT_TRUE(WaitFor([&] { return writesDone == writesStarted; }));
   EXPECT_EQ("", writeFailure);
   return received;
}

// The binding information of the TLS kind.
inline void TlsEnds(Fundix::System::Stream* stream, Ref<Fundix::System::SSLBindingInfo>& local,
                    Ref<Fundix::System::SSLBindingInfo>& remote) {
   Ref<Fundix::System::BindingInfo> l;
   Ref<Fundix::System::BindingInfo> r;
   stream->GetBindingInfo(typeid(Fundix::System::SSLBindingInfo), l, r);
   local = dynamic_cast<Fundix::System::SSLBindingInfo*>(l.Get());
   remote = dynamic_cast<Fundix::System::SSLBindingInfo*>(r.Get());
}

}  // namespace TrevaloTesting
