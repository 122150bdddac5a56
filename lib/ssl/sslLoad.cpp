// The run-time loader: finds and opens libcrypto and libssl, resolves the
// pointer table and sets OpenSSL up, once per process.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "lib/lock/rankLock.h"
#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/util.h"
#include "lib/public/posix.h"
#include "lib/ssl/ssl.h"
#include "lib/ssl/sslInternal.h"
#include "lib/ssl/sslSettingsTesting.h"

namespace {

constexpr const char* kDefaultLibDir = "/usr/lib/tamsic";
constexpr const char* kCryptoName = "libcrypto.so.3";
constexpr const char* kSslName = "libssl.so.3";
// The version function of the libraries (SSLeay before OpenSSL 1.1), and
// the newest version that is refused.
constexpr const char* kVersionSymbol = "OpenSSL_version_num";
constexpr long kRefusedVersion = 0x1000110EL;

RankLockRecLock* g_stateLock = nullptr;
// Set as the very last step of a successful load; everything the load
// wrote before is visible to whoever sees it set.
std::atomic<bool> g_loaded{false};
std::atomic<bool> g_useCompression{false};
void* g_cryptoHandle = nullptr;
void* g_sslHandle = nullptr;
std::atomic<SSL_CTX*> g_defaultContext{nullptr};
std::atomic<int> g_verifyIndex{-1};

// The fixed files, recorded by the load; a test's replacements win.
std::atomic<const char*> g_fixedPaths[4] = {};
std::atomic<const char*> g_seamPaths[4] = {};
std::atomic<bool> g_systemFallback{true};

bool TryPair(const std::string& cryptoPath, const std::string& sslPath, bool checkVersion,
             void** cryptoHandle, void** sslHandle) {
   return SSLOpenLibraries(cryptoPath.c_str(), sslPath.c_str(), checkVersion, cryptoHandle,
                           sslHandle);
}

// OpenSSL's own set-up after the table is resolved (under the state lock).
void SetUpOpenSSL() {
   // No clean-up when the process exits: it would free the per-thread state
   // of every thread that used OpenSSL while pool threads still run and may
   // still use it. The first initialisation decides.
   SSLWrapRequire(OPENSSL_init_cryptoFn, "OPENSSL_init_crypto")(OPENSSL_INIT_NO_ATEXIT, nullptr);
   Ossl::SSL_library_init();
   if (g_useCompression.load()) {
      Ossl::SSL_COMP_add_compression_method(1, Ossl::COMP_zlib());
   }
   Ossl::SSL_load_error_strings();
   Ossl::OPENSSL_add_all_algorithms_noconf();
   // Makes OpenSSL seed its generator now; the answer is not needed.
   Ossl::RAND_status();

   SSLCreateLockTable(Ossl::CRYPTO_num_locks());
   if (Ossl::CRYPTO_get_locking_callback() == nullptr) {
      Ossl::CRYPTO_set_locking_callback(SSLLockingCallback);
      SSLSetLockingCallbackInstalled();
      SSLCheckLockingCallback();
   }
   Ossl::CRYPTO_set_id_callback(SSLThreadIdCallback);
   Ossl::CRYPTO_set_add_lock_callback(SSLAddLockCallback);

   g_defaultContext.store(SSL_NewContext());
   g_verifyIndex.store(Ossl::SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr));

   const char* paths[4] = {"/etc/tamsic/ssl/rui.crt", "/etc/tamsic/ssl/rui.key",
                           "/etc/tamsic/ssl/dh512.pem", "/etc/tamsic/ssl/dh1024.pem"};
   for (int i = 0; i < 4; i++) {
      g_fixedPaths[i].store(UTIL_SAFE_STRDUP(paths[i]));
   }

   Ossl::ENGINE_register_all_ciphers();
   Ossl::ENGINE_register_all_digests();
   ENGINE* aesni = Ossl::ENGINE_by_id("aesni");
   if (aesni != nullptr) {
      if (Ossl::ENGINE_init(aesni) != 0) {
         Ossl::ENGINE_set_default(aesni, 0xffff);
      }
      Ossl::ENGINE_free(aesni);
   }
   // OpenSSL 3 has no "aesni" engine (its EVP AES uses the instructions by
   // itself): the failed lookup, and anything else the set-up queued, must
   // not be read later as the error of this thread's next operation.
   Ossl::ERR_clear_error();
}

}  // namespace

void SSLStateLock(bool acquire) {
   RankLockRecLock* lock =
       RankLock_CreateSingletonRecLock(&g_stateLock, "sslStateLock", 0xf0007085);
   if (acquire) {
      RankLock_AcquireRecLock(lock);
   } else {
      RankLock_ReleaseRecLock(lock);
   }
}

bool SSL_IsLoaded(void) { return g_loaded.load(std::memory_order_acquire); }

void SSL_SetUseCompression(bool useCompression) { g_useCompression.store(useCompression); }

bool SSLUseCompression() { return g_useCompression.load(); }

int SSLVerifyIndex() { return g_verifyIndex.load(); }

SSL_CTX* SSL_GetDefaultContext(void) { return g_defaultContext.load(); }

void SSLSetDefaultContext(SSL_CTX* context) { g_defaultContext.store(context); }

const char* SSLFixedPath(SSLFixedFile file) {
   int index = static_cast<int>(file);
   const char* seam = g_seamPaths[index].load();
   return seam != nullptr ? seam : g_fixedPaths[index].load();
}

void SSLTestSeam_SetFixedPaths(const char* serverCertificate, const char* serverKey,
                               const char* dh512, const char* dh1024) {
   // Every copy is kept: a path handed out before stays valid.
   static std::deque<std::string> copies;
   SSLStateLock(true);
   const char* paths[4] = {serverCertificate, serverKey, dh512, dh1024};
   for (int i = 0; i < 4; i++) {
      const char* copy = nullptr;
      if (paths[i] != nullptr) {
         copies.emplace_back(paths[i]);
         copy = copies.back().c_str();
      }
      g_seamPaths[i].store(copy);
   }
   SSLForgetFixedFiles();
   SSLStateLock(false);
}

void SSLTestSeam_SetSystemFallback(bool enabled) { g_systemFallback.store(enabled); }

bool SSLOpenLibraries(const char* cryptoPath, const char* sslPath, bool checkVersion,
                      void** cryptoHandle, void** sslHandle) {
   *cryptoHandle = nullptr;
   *sslHandle = nullptr;
   void* crypto = Posix_Dlopen(cryptoPath, RTLD_LAZY | RTLD_GLOBAL);
   if (crypto == nullptr) {
      return false;
   }
   void* ssl = Posix_Dlopen(sslPath, RTLD_LAZY | RTLD_GLOBAL);
   if (ssl == nullptr) {
      dlclose(crypto);
      return false;
   }
   if (checkVersion) {
      dlerror();
      void* version = dlsym(crypto, kVersionSymbol);
      const char* error = dlerror();
      if (error != nullptr) {
         Panic("DLSYM: Failed to resolve %s: %s\n", "SSLeay", error);
      }
      if (version == nullptr ||
          static_cast<long>(reinterpret_cast<unsigned long (*)()>(version)()) <= kRefusedVersion) {
         dlclose(ssl);
         dlclose(crypto);
         return false;
      }
   }
   *cryptoHandle = crypto;
   *sslHandle = ssl;
   return true;
}

bool SSLFindLibraries(const char* libDir, bool checkVersion, void** cryptoHandle,
                      void** sslHandle) {
   // Only the configured directory and the system's libraries: nothing
   // beside the program or this module, whose folder others may be able to
   // write into (a planted libcrypto would run its constructor in a process
   // that may be root's).
   *cryptoHandle = nullptr;
   *sslHandle = nullptr;
   if (libDir != nullptr) {
      std::string dir(libDir);
      // Below the directory: D/lib/N-x86-64/N, D/lib/N/N, D/lib/N, D/N.
      auto below = [&dir](const char* name, int form) {
         switch (form) {
            case 0:
               return dir + "/lib/" + name + "-x86-64/" + name;
            case 1:
               return dir + "/lib/" + name + "/" + name;
            case 2:
               return dir + "/lib/" + name;
            default:
               return dir + "/" + name;
         }
      };
      for (int form = 0; form < 4; form++) {
         if (TryPair(below(kCryptoName, form), below(kSslName, form), checkVersion, cryptoHandle,
                     sslHandle)) {
            return true;
         }
      }
   }
   // The system's own OpenSSL, found by the dynamic linker's search.
   return g_systemFallback.load() &&
          SSLOpenLibraries(kCryptoName, kSslName, checkVersion, cryptoHandle, sslHandle);
}

void SSLLoadSharedLibraries(SSLLibraryDirFunc dirFunc, const void* data, int extra) {
   SSLStateLock(true);
   if (g_loaded.load(std::memory_order_relaxed)) {
      SSLStateLock(false);
      return;
   }
   char* libDir;
   if (dirFunc != nullptr) {
      // The function runs without the lock; a load finished meanwhile by
      // another thread wins.
      SSLStateLock(false);
      libDir = dirFunc(data, extra);
      SSLStateLock(true);
      if (g_loaded.load(std::memory_order_relaxed)) {
         free(libDir);
         SSLStateLock(false);
         return;
      }
   } else {
      libDir = UTIL_SAFE_STRDUP(data != nullptr ? static_cast<const char*>(data) : kDefaultLibDir);
   }

   if (!SSLFindLibraries(libDir, true, &g_cryptoHandle, &g_sslHandle)) {
      Panic("%s: Failed to load OpenSSL libraries. libdir is %s\n", "SSLLoadSharedLibraries",
            libDir != nullptr ? libDir : "(null)");
   }
   SSLTable_Resolve(g_cryptoHandle, g_sslHandle);
   free(libDir);
   SetUpOpenSSL();

   g_loaded.store(true, std::memory_order_release);
   SSLStateLock(false);
}
