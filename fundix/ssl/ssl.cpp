/*
 * Starts OpenSSL once per process and keeps a verification record on each SSL object whose peer is
 * to be judged. InitSSL reads the settings, loads the libraries and registers the index the
 * records are stored under, so it must come first. SetVerifyParams attaches a record,
 * VerifyCallback updates it during the handshake, and GetVerifyException or ThrowIfVerifyFailed
 * then reports a refusal from it. TakeBindingInfo comes last, since it hands out the peer's
 * description and removes the record.
 */
#include "fundix/ssl/ssl.h"

#include <strings.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "fundix/main/app.h"
#include "fundix/main/config.h"
#include "fundix/main/logger.h"
#include "fundix/main/noDestructor.h"
#include "fundix/main/printFormatter.h"
#include "fundix/ssl/sslBindingInfoImpl.h"
#include "fundix/ssl/sslException.h"
#include "lib/ssl/ssl.h"
#include "lib/ssl/sslEntry.h"
#include "lib/ssl/sslVerify.h"

namespace Fundix {

namespace {

constexpr int64_t kDefaultHandshakeTimeoutUs = 20000000;
// One less than the array, because SetVerifyParams copies the terminating null as well.
constexpr size_t kMaxHostName = sizeof(SSLVerifyParam::hostName) - 1;
constexpr size_t kMaxThumbprint = sizeof(SSLVerifyParam::expectedThumbprint) - 1;

// Set as the last step of InitSSL, so whoever reads true without the lock also finds the libraries
// loaded and the index registered.
std::atomic<bool> sInitialized{false};
std::atomic<int64_t> sHandshakeTimeoutUs{kDefaultHandshakeTimeoutUs};
// -1 until InitSSL registers the index; every access to a record goes through it.
std::atomic<int> sSSLVerifyParamIndex{-1};

// Built on first use, so it is ready even for a call made during static initialisation.
std::mutex& InitLock() {
   static NoDestructor<std::mutex> lock;
   return *lock;
}

std::string& DefaultCAFile() {
   static NoDestructor<std::string> file;
   return *file;
}

std::string& DefaultCAPath() {
   static NoDestructor<std::string> path;
   return *path;
}

Service::Logger* Logger() { return Service::GetDefaultLogger(); }

// The record's binding holds one reference of its own.
Ssl::SSLBindingInfoImpl* BindingOf(const SSLVerifyParam* record) {
   return static_cast<Ssl::SSLBindingInfoImpl*>(record->bindingInfo);
}

// Gives back the record's reference to its binding, then deletes the record, which must not be
// null.
void FreeRecord(SSLVerifyParam* record) {
   if (Ssl::SSLBindingInfoImpl* binding = BindingOf(record)) {
      record->bindingInfo = nullptr;
      binding->DecRef();
   }
   delete record;
}

// OpenSSL frees a record still attached when it frees its SSL object.
void FreeVerifyParam(void*, void* pointer, CRYPTO_EX_DATA*, int index, long, void*) {
   FUNDIX_ASSERT(index == sSSLVerifyParamIndex.load());
   // Null when no record was attached, or when TakeBindingInfo already removed it.
   if (pointer != nullptr) {
      FreeRecord(static_cast<SSLVerifyParam*>(pointer));
   }
}

SSLVerifyParam* RecordOf(SSL* ssl) {
   return static_cast<SSLVerifyParam*>(Ossl::SSL_get_ex_data(ssl, sSSLVerifyParamIndex.load()));
}

// Ignores case, so "AB12" equals "ab12", and reads no further than the record's array.
bool SameThumbprint(const char* a, const char* b) {
   return strncasecmp(a, b, sizeof(SSLVerifyParam::thumbprint)) == 0;
}

// Describes the peer's certificate once per record and copies the verdict
// of every step into it. False when the peer cannot be described, or when
// a certificate with another thumbprint turns up: the handshake must then
// stop.
bool UpdatePeerBinding(X509_STORE_CTX* store, SSLVerifyParam* record) {
   FUNDIX_ASSERT(record != nullptr);
   // Without a thumbprint there is nothing to describe, and the helper's verdict stands alone.
   if (record->thumbprint[0] == '\0') {
      return true;
   }
   Ssl::SSLBindingInfoImpl* binding = BindingOf(record);
   if (binding == nullptr) {
      // The callback runs for each certificate of the chain, but the binding describes the peer's
      // own, so the leaf is taken rather than the certificate being checked.
      X509* leaf = SSL_GetChainLeafCertificate(store);
      FUNDIX_ASSERT(leaf != nullptr);
      char subject[512];
      subject[0] = '\0';
      Ossl::X509_NAME_oneline(Ossl::X509_get_subject_name(leaf), subject, sizeof subject);
      // With a null output i2d_X509 only returns the encoded length, which sizes the buffer for
      // the second call.
      int length = Ossl::i2d_X509(leaf, nullptr);
      FUNDIX_ASSERT(length >= 0);
      std::vector<uint8_t> der(static_cast<size_t>(length));
      // i2d_X509 moves the pointer it is given past the written bytes, so it gets a copy and der
      // still leads to the start.
      uint8_t* out = der.data();
      Ossl::i2d_X509(leaf, &out);
      Ref<Ssl::SSLBindingInfoImpl> made =
          new Ssl::SSLBindingInfoImpl(subject, der.data(), length, record->thumbprint);
      // Detach passes the reference on to the record; FreeRecord gives it back.
      binding = made.Detach();
      record->bindingInfo = binding;
   }
   if (!SameThumbprint(binding->GetThumbprint().c_str(), record->thumbprint)) {
      Service::Log2(Logger(), Service::Level::Panic,
                    "PeerBinding overwrite detected:\nCurrent thumbprint: [%1] \nNew thumbprint: "
                    "[%2]",
                    binding->GetThumbprint(), record->thumbprint);
      return false;
   }
   // Repeated at every step, so the binding ends up with the verdict of the last one.
   binding->SetVerification(record->verified, record->result == SSL_VERIFY_RESULT_VERIFIED,
                            record->errorText);
   return true;
}

}  // namespace

// The lock is held throughout, so a second caller waits for the first and then returns, its
// libraryPath ignored. An exception on the way leaves sInitialized false, and a later call starts
// over.
void InitSSL(const std::string& libraryPath) {
   std::lock_guard<std::mutex> lock(InitLock());
   if (sInitialized.load()) {
      return;
   }
   int32_t timeoutMs = 0;
   bool haveTimeout = false;
   std::string directory = libraryPath;
   bool useCompression = false;
   try {
      Ref<Service::Config::View> view;
      if (Service::GetApp()->GetConfig()->GetView("fundix/ssl", view) && !view.IsNull()) {
         haveTimeout = view->Get("handshakeTimeoutMs", timeoutMs);
         // The configured path counts only when the caller gave none.
         if (directory.empty()) {
            view->Get("libraryPath", directory);
         }
         view->Get("useCompression", useCompression);
      }
   } catch (const NotInitializedException&) {
      // Without an application every setting keeps its default.
   }
   if (haveTimeout) {
      // Widened before multiplying: 3000000 ms becomes 3000000000 us, which no longer fits 32
      // bits.
      sHandshakeTimeoutUs.store(static_cast<int64_t>(timeoutMs) * 1000);
   }
   SSL_SetUseCompression(useCompression);
   // Must precede the first Ossl call below, as those functions come from the libraries loaded
   // here.
   SSLLoadSharedLibraries(nullptr, directory.empty() ? nullptr : directory.c_str(), 0);

   sSSLVerifyParamIndex.store(
       Ossl::SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeVerifyParam));
   Ossl::SSL_load_error_strings();
   Ossl::OPENSSL_add_all_algorithms_noconf();
   sInitialized.store(true);
   Service::Log1(Logger(), Service::Level::Info, "Fundix::InitSSL: handshakeTimeoutUs = %1",
                 sHandshakeTimeoutUs.load());
}

namespace Ssl {

bool IsInitialized() { return sInitialized.load(); }

int64_t GetHandshakeTimeoutUs() { return sHandshakeTimeoutUs.load(); }

void SetHandshakeTimeoutUsForTesting(int64_t timeoutUs) { sHandshakeTimeoutUs.store(timeoutUs); }

const std::string& GetDefaultCAFile() { return DefaultCAFile(); }

const std::string& GetDefaultCAPath() { return DefaultCAPath(); }

void SetDefaultCALocations(const std::string& caFile, const std::string& caPath) {
   DefaultCAFile() = caFile;
   DefaultCAPath() = caPath;
}

// Any positive policy becomes 1, while 0 and -1 pass unchanged: 5 is set as 1.
void SetVerifyPolicy(int policy) {
   if (policy < -1) {
      FUNDIX_NOT_REACHED();
   }
   SSL_SetVerifyPolicy(policy > 0 ? 1 : policy);
}

// Empties the calling thread's error queue, logging each entry, and returns the oldest one's text.
// With two errors queued, [0] and [1] are logged and the text of [0] is returned.
std::string DumpErrorQueue(const std::string& function, const std::string& operation,
                           const void* object) {
   Service::Logger* logger = Logger();
   Service::Log3(logger, Service::Level::Error, "%1 (%2) %3 failed. Dumping SSL error queue:",
                 function, object, operation);
   std::string first = "Unexpectedly empty SSL error queue";
   int index = 0;
   for (unsigned long code = Ossl::ERR_get_error(); code != 0; code = Ossl::ERR_get_error()) {
      std::string text = GetErrorString(code);
      Service::Log2(logger, Service::Level::Error, "[%1] %2", index, text);
      if (index == 0) {
         first = text.empty() ? "Unknown SSL error" : text;
      }
      index++;
   }
   return first;
}

// Both lengths are checked before anything changes, so a refused argument leaves an earlier record
// in place.
void SetVerifyParams(SSL* ssl, const std::string& hostName, const std::string& thumbprint,
                     int mode) {
   if (hostName.size() > kMaxHostName) {
      throw InvalidArgumentException(
          Format2("Host name too long (max %1) for SSL connection: '%2'",
                  static_cast<int>(kMaxHostName), hostName));
   }
   if (thumbprint.size() > kMaxThumbprint) {
      throw InvalidArgumentException(
          Format2("Thumbprint too long (max %1) for SSL connection: '%2'",
                  static_cast<int>(kMaxThumbprint), thumbprint));
   }
   auto* record = new SSLVerifyParam();
   // The zeroes matter: an empty thumbprint and a null bindingInfo mean that no certificate has
   // been described yet.
   std::memset(record, 0, sizeof *record);
   record->unverifiedAction = mode;
   std::memcpy(record->hostName, hostName.c_str(), hostName.size() + 1);
   std::memcpy(record->expectedThumbprint, thumbprint.c_str(), thumbprint.size() + 1);
   Ossl::SSL_set_verify(ssl, SSL_VERIFY_PEER, VerifyCallback);
   // A record attached earlier (a handshake run again) is freed by OpenSSL's
   // free function only with the SSL object; replace it here.
   SSLVerifyParam* previous = RecordOf(ssl);
   // The new record is attached before the old one is freed, so the SSL object never points to
   // freed memory.
   Ossl::SSL_set_ex_data(ssl, sSSLVerifyParamIndex.load(), record);
   if (previous != nullptr) {
      FreeRecord(previous);
   }
}

// Returns 1 to let the handshake go on and 0 to stop it. OpenSSL's own verdict, the unnamed first
// argument, is not read here.
int VerifyCallback(int, X509_STORE_CTX* store) {
   SSL* ssl = static_cast<SSL*>(
       Ossl::X509_STORE_CTX_get_ex_data(store, Ossl::SSL_get_ex_data_X509_STORE_CTX_idx()));
   FUNDIX_ASSERT(ssl != nullptr);
   SSLVerifyParam* record = RecordOf(ssl);
   if (record == nullptr) {
      // Verification after the record was taken (a renegotiation): there is
      // nothing to judge the peer by, so it does not pass.
      Service::Log1(Logger(), Service::Level::Error,
                    "SSL verify callback: no verification record on SSL %1; refusing the peer",
                    static_cast<const void*>(ssl));
      return 0;
   }
   // Runs first because UpdatePeerBinding copies the thumbprint, result and error text from the
   // record.
   bool ok = SSL_VerifyCbHelper(store, record);
   bool described = false;
   try {
      described = UpdatePeerBinding(store, record);
   } catch (const std::exception& e) {
      // Never let an exception pass through OpenSSL's frames.
      Service::Log1(Logger(), Service::Level::Error,
                    "SSL verify callback: cannot describe the peer certificate: %1", e.what());
   }
   if (!described) {
      // Marks the refusal in the record, so that GetVerifyException reports it even if the helper
      // had accepted the certificate.
      record->result = SSL_VERIFY_RESULT_REFUSED;
      return 0;
   }
   return ok ? 1 : 0;
}

void TakeBindingInfo(SSL* ssl, Ref<System::SSLBindingInfo>& out) {
   SSLVerifyParam* record = RecordOf(ssl);
   if (record == nullptr) {
      out = nullptr;
      return;
   }
   // Detached first, or OpenSSL would free the record a second time along with the SSL object.
   Ossl::SSL_set_ex_data(ssl, sSSLVerifyParamIndex.load(), nullptr);
   // Takes its own reference before FreeRecord drops the record's; null if no certificate was
   // described.
   out = BindingOf(record);
   FreeRecord(record);
}

// Leaves the record attached, so it can be asked repeatedly, but after TakeBindingInfo it finds no
// record and reports no failure.
void GetVerifyException(SSL* ssl, boost::shared_ptr<Exception>& out) {
   SSLVerifyParam* record = RecordOf(ssl);
   if (record == nullptr || record->result != SSL_VERIFY_RESULT_REFUSED) {
      out.reset();
      return;
   }
   SSLBindingInfoImpl* binding = BindingOf(record);
   out.reset(new SSLVerifyException(record->thumbprint, record->expectedThumbprint,
                                    record->hostName,
                                    binding != nullptr ? binding->GetCertificate() : nullptr,
                                    record->selfSigned, record->errorCategories,
                                    record->errorText));
}

void ThrowIfVerifyFailed(SSL* ssl) {
   boost::shared_ptr<Exception> failure;
   GetVerifyException(ssl, failure);
   if (failure) {
      failure->Throw();
   }
}

// Borrowed: valid until TakeBindingInfo, another SetVerifyParams or the end of the SSL object.
// Null without a record.
const SSLVerifyParam* GetVerifyParam(SSL* ssl) { return RecordOf(ssl); }

}  // namespace Ssl
}  // namespace Fundix
