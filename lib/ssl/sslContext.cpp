// TLS contexts of the module: their settings, the server certificate, and
// the temporary Diffie-Hellman parameters.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/codeset.h"
#include "lib/misc/id.h"
#include "lib/ssl/ssl.h"
#include "lib/ssl/sslInternal.h"

namespace {

// Forward-secret AES-GCM first; the two old suites stay last for peers that
// know nothing newer. TLS 1.3 keeps OpenSSL's own suites.
constexpr const char* kCipherList =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "AES256-SHA:AES128-SHA";

// Parameters below this size are not offered to a peer.
constexpr int kMinimumDHBits = 2048;

struct DHSlot {
   std::atomic<DH*> params{nullptr};
   std::atomic<bool> tried{false};
};
DHSlot g_dh512;
DHSlot g_dh1024;

std::atomic<bool> g_defaultCertificateLoaded{false};

DH* LoadDHParams(DHSlot& slot, const char* path) {
   if (slot.tried.load()) {
      return slot.params.load();
   }
   BIO* bio = SSLOpenFileBIO(path, "r");
   if (bio == nullptr) {
      Warning("Error opening DH parameter file \"%s\".\n", path);
   } else {
      DH* params = Ossl::PEM_read_bio_DHparams(bio, nullptr, nullptr, nullptr);
      Ossl::BIO_free(bio);
      if (params == nullptr) {
         Warning("Error reading DH parameter file \"%s\".\n", path);
      } else {
         DH* empty = nullptr;
         if (!slot.params.compare_exchange_strong(empty, params)) {
            Ossl::DH_free(params);
         }
      }
   }
   // A file that failed stays failed for the life of the process; its
   // warning is not repeated.
   slot.tried.store(true);
   return slot.params.load();
}

}  // namespace

void SSLForgetFixedFiles() {
   SSLStateLock(true);
   for (DHSlot* slot : {&g_dh512, &g_dh1024}) {
      DH* params = slot->params.exchange(nullptr);
      if (params != nullptr) {
         Ossl::DH_free(params);
      }
      slot->tried.store(false);
   }
   g_defaultCertificateLoaded.store(false);
   SSLStateLock(false);
}

SSL_CTX* SSL_NewContext(void) {
   SSL_CTX* context = Ossl::SSL_CTX_new(Ossl::SSLv23_method());
   if (context == nullptr) {
      SSLPrintErrors(LOG_LEVEL_WARNING);
      Panic("Error Starting Up Default SSL context\n");
   }
   // OpenSSL 3 never speaks SSLv2 and always uses a fresh DH key, which the
   // old option bits asked for. It refuses compression from the start.
   Ossl::SSL_CTX_set_options(context, SSL_OP_ALL | SSL_OP_NO_TICKET | SSL_OP_NO_COMPRESSION);
   if (SSLUseCompression()) {
      Ossl::SSL_CTX_clear_options(context, SSL_OP_NO_COMPRESSION);
   }
   Ossl::SSL_CTX_ctrl(context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
   Ossl::SSL_CTX_ctrl(context, SSL_CTRL_MODE, SSL_MODE_AUTO_RETRY, nullptr);
   // No cache and no tickets: every handshake is a full one.
   Ossl::SSL_CTX_ctrl(context, SSL_CTRL_SET_SESS_CACHE_MODE, SSL_SESS_CACHE_OFF, nullptr);
   Ossl::SSL_CTX_set_quiet_shutdown(context, 1);
   Ossl::SSL_CTX_set_cipher_list(context, kCipherList);
   Ossl::SSL_CTX_set_tmp_dh_callback(context, SSLTmpDHCallback);
   Ossl::SSL_CTX_ctrl(context, SSL_CTRL_SET_DH_AUTO, 1, nullptr);
   return context;
}

void SSL_FreeContext(SSL_CTX* context) { Ossl::SSL_CTX_free(context); }

int SSL_SetVerifyLocations(SSL_CTX* context, const char* caFile, const char* caDir) {
   return Ossl::SSL_CTX_load_verify_locations(
       context != nullptr ? context : SSL_GetDefaultContext(), caFile, caDir);
}

bool SSL_LoadServerCertificate(SSL_CTX* context) {
   SSLStateLock(true);
   uid_t previous = Id_BeginSuperUser();
   bool loaded = false;
   if (Ossl::SSL_CTX_use_certificate_file(context, SSLFixedPath(SSLFixedFile::ServerCertificate),
                                          SSL_FILETYPE_PEM) <= 0 ||
       Ossl::SSL_CTX_use_PrivateKey_file(context, SSLFixedPath(SSLFixedFile::ServerKey),
                                         SSL_FILETYPE_PEM) <= 0) {
      SSLPrintErrors(LOG_LEVEL_WARNING);
      Warning("Error loading server certificate\n");
   } else if (!Ossl::SSL_CTX_check_private_key(context)) {
      SSLPrintErrors(LOG_LEVEL_WARNING);
      Warning("Error verifying server certificate\n");
   } else {
      loaded = true;
   }
   Id_EndSuperUser(previous);
   SSLStateLock(false);
   return loaded;
}

bool SSLLoadDefaultServerCertificateOnce(void) {
   if (g_defaultCertificateLoaded.load()) {
      return true;
   }
   // A failed load is tried again by the next caller.
   if (!SSL_LoadServerCertificate(SSL_GetDefaultContext())) {
      return false;
   }
   g_defaultCertificateLoaded.store(true);
   return true;
}

DH* SSLTmpDHCallback(SSL*, int, int keyLength) {
   SSLStateLock(true);
   DH* params = keyLength <= 512 ? LoadDHParams(g_dh512, SSLFixedPath(SSLFixedFile::DH512))
                                 : LoadDHParams(g_dh1024, SSLFixedPath(SSLFixedFile::DH1024));
   SSLStateLock(false);
   if (params != nullptr && Ossl::DH_bits(params) < kMinimumDHBits) {
      return nullptr;
   }
   return params;
}

BIO* SSLOpenFileBIO(const char* path, const char* mode) {
   char* converted = nullptr;
   size_t convertedSize = 0;
   // Where the path has no form in the current code set, other platforms
   // take an alternate path name; Linux has none, so there is no file.
   if (!CodeSet_Utf8ToCurrent(path, strlen(path), &converted, &convertedSize)) {
      return nullptr;
   }
   BIO* bio = Ossl::BIO_new_file(converted, mode);
   free(converted);
   return bio;
}
