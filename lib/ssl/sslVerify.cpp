// The decision on a TLS peer, taken at every call of the verify callback.
#include "lib/ssl/sslVerify.h"

#include <atomic>
#include <cstring>

#include "lib/log/log.h"
#include "lib/ssl/sslInternal.h"

namespace {

// progressFlags
constexpr uint32_t kChainGood = 1;
constexpr uint32_t kExtraTrust = 2;
constexpr uint32_t kHostMatched = 4;
constexpr uint32_t kThumbprintMatched = 8;

constexpr uint64_t kHostMismatchCategory = 0x2;
constexpr uint64_t kUnknownCategory = 0x8000000000000000ULL;

// Category bits of OpenSSL's X.509 verification codes 0 to 40.
constexpr uint64_t kCategories[] = {
    0,                 // 0 ok
    kUnknownCategory,  // 1 unassigned
    0x80,              // 2 unable to get issuer certificate
    0x100,             // 3 unable to get CRL
    0x20,              // 4 unable to decrypt certificate signature
    0x100,             // 5 unable to decrypt CRL signature
    0x20,              // 6 unable to decode issuer public key
    0x2000000,         // 7 certificate signature failure
    0x20,              // 8 CRL signature failure
    0x400000,          // 9 certificate not yet valid
    0x400000,          // 10 certificate has expired
    0x4,               // 11 CRL not yet valid
    0x4,               // 12 CRL has expired
    0x4000000,         // 13 error in notBefore
    0x4000000,         // 14 error in notAfter
    0x4000000,         // 15 error in CRL lastUpdate
    0x4000000,         // 16 error in CRL nextUpdate
    0x800000000,       // 17 out of memory
    0x1,               // 18 self-signed certificate
    0x80,              // 19 self-signed certificate in chain
    0x80,              // 20 unable to get local issuer certificate
    0x2000000,         // 21 unable to verify the first certificate
    0x2000000,         // 22 chain too long
    0x1000000,         // 23 revoked
    0x4000000,         // 24 invalid CA
    0x20000000,        // 25 path length exceeded
    0x4000000,         // 26 invalid purpose
    0x40000000,        // 27 untrusted
    0x40000000,        // 28 rejected
    0x4000000,         // 29 subject issuer mismatch
    0x4000000,         // 30 authority and subject key id mismatch
    0x4000000,         // 31 authority and issuer serial mismatch
    0x2000000,         // 32 key usage without certificate signing
    0x100,             // 33 unable to get CRL issuer
    0x200000,          // 34 unhandled critical extension
    0x2000000,         // 35 key usage without CRL signing
    0x200000,          // 36 unhandled critical CRL extension
    0x4000000,         // 37 invalid non-CA
    0x4000000,         // 38 proxy path length exceeded
    0x2000000,         // 39 key usage without digital signature
    0x4000000,         // 40 proxy certificates not allowed
};
constexpr int kApplicationVerification = 50;

constexpr const char* kProblemsHeader = "The remote host certificate has these problems:";
constexpr const char* kItemMark = "\n\n* ";
constexpr int kErrorTextLimit = 511;

std::atomic<int32_t> g_verifyPolicy{0};

void SetFlag(SSLVerifyParam* param, uint32_t flag, bool on) {
   if (on) {
      param->progressFlags |= flag;
   } else {
      param->progressFlags &= ~flag;
   }
}

}  // namespace

void SSL_SetVerifyPolicy(int32_t policy) { g_verifyPolicy.store(policy); }

int32_t SSL_GetVerifyPolicy(void) { return g_verifyPolicy.load(); }

int32_t SSL_GetVerifyDefault(void) { return 1; }

bool SSLVerifyFailOnError(void) {
   int32_t policy = SSL_GetVerifyPolicy();
   if (policy == -1) {
      return false;
   }
   return policy == 1 || SSL_GetVerifyDefault() == 1;
}

uint64_t SSLVerifyErrorToFlags(int code) {
   if (code >= 0 && code < static_cast<int>(sizeof kCategories / sizeof kCategories[0])) {
      return kCategories[code];
   }
   return code == kApplicationVerification ? 0x800000000 : kUnknownCategory;
}

void SSLVerifyAppendError(SSLVerifyParam* param, const char* text, uint64_t categories) {
   size_t length = strnlen(param->errorText, sizeof param->errorText);
   int room = kErrorTextLimit - static_cast<int>(length);
   char* end = param->errorText + length;
   auto append = [&end, &room](const char* part, size_t count) {
      memcpy(end, part, count);
      end += count;
      *end = '\0';
      room -= static_cast<int>(count);
   };
   if (room > 1 && length == 0) {
      append(kProblemsHeader, strlen(kProblemsHeader));
   }
   if (room > 4) {
      append(kItemMark, strlen(kItemMark));
   }
   if (room > 1) {
      size_t count = strlen(text);
      append(text, count < static_cast<size_t>(room) ? count : static_cast<size_t>(room));
   }
   param->errorCategories |= categories;
}

bool SSLVerifyCheckError(X509_STORE_CTX* store, SSLVerifyParam* param) {
   int code = Ossl::X509_STORE_CTX_get_error(store);
   if (code == X509_V_OK) {
      return true;
   }
   SSLVerifyAppendError(param, Ossl::X509_verify_cert_error_string(code),
                        SSLVerifyErrorToFlags(code));
   return false;
}

X509* SSL_GetChainLeafCertificate(X509_STORE_CTX* store) {
   const OPENSSL_STACK* chain =
       reinterpret_cast<const OPENSSL_STACK*>(Ossl::X509_STORE_CTX_get_chain(store));
   if (chain == nullptr || Ossl::sk_num(chain) <= 0) {
      return nullptr;
   }
   return static_cast<X509*>(Ossl::sk_value(chain, 0));
}

int32_t SSLVerifyRemainingDepth(X509_STORE_CTX* store) {
   const OPENSSL_STACK* chain =
       reinterpret_cast<const OPENSSL_STACK*>(Ossl::X509_STORE_CTX_get_chain(store));
   if (chain == nullptr) {
      return 0;
   }
   return Ossl::sk_num(chain) - Ossl::X509_STORE_CTX_get_error_depth(store) - 1;
}

void SSLVerifyInitState(X509_STORE_CTX* store, SSLVerifyParam* param) {
   X509* leaf = SSL_GetChainLeafCertificate(store);
   if (!SSLGetThumbprint(leaf, param->thumbprint, sizeof param->thumbprint)) {
      Warning("SSL: Error extracting the certificate thumbprint\n");
      param->thumbprint[0] = '\0';
   }
   param->verified = false;
   param->result = SSL_VERIFY_RESULT_REFUSED;
   param->selfSigned =
       leaf != nullptr && Ossl::X509_NAME_cmp(Ossl::X509_get_subject_name(leaf),
                                              Ossl::X509_get_issuer_name(leaf)) == 0;
   param->errorText[0] = '\0';
   param->errorCategories = 0;
   param->progressFlags = 0;
}

bool SSLVerifyExtraTrust(X509_STORE_CTX*, SSLVerifyParam*) { return false; }

bool SSLVerifyThumbprintMatches(const SSLVerifyParam* param) {
   if (param->expectedThumbprint[0] == '\0') {
      return false;
   }
   return strncasecmp(param->thumbprint, param->expectedThumbprint, sizeof param->thumbprint) == 0;
}

bool SSLVerifyHostName(X509_STORE_CTX* store, SSLVerifyParam* param) {
   if (param->hostName[0] == '\0') {
      return false;
   }
   X509* leaf = SSL_GetChainLeafCertificate(store);
   size_t length = strnlen(param->hostName, sizeof param->hostName);
   if (leaf != nullptr && (SSL_MatchX509SubjectName(leaf, param->hostName) ||
                           SSLMatchSubjectAltName(leaf, GEN_DNS, param->hostName, length) ||
                           SSLMatchSubjectAltName(leaf, GEN_IPADD, param->hostName, length))) {
      return true;
   }
   SSLVerifyAppendError(param, "Host name does not match the subject name(s) in certificate.",
                        kHostMismatchCategory);
   return false;
}

bool SSL_VerifyCbHelper(X509_STORE_CTX* store, SSLVerifyParam* param) {
   // The topmost certificate of the chain starts the judgement afresh.
   if (SSLVerifyRemainingDepth(store) == 0) {
      SSLVerifyInitState(store, param);
      SetFlag(param, kExtraTrust, SSLVerifyExtraTrust(store, param));
      SetFlag(param, kHostMatched, SSLVerifyHostName(store, param));
      SetFlag(param, kThumbprintMatched, SSLVerifyThumbprintMatches(param));
      param->progressFlags |= kChainGood;
   }

   // Once the chain has failed, later errors are not listed.
   uint32_t flags = param->progressFlags;
   if ((flags & kChainGood) && !SSLVerifyCheckError(store, param)) {
      param->progressFlags &= ~kChainGood;
   }
   bool good = (param->progressFlags & kChainGood) || (flags & kExtraTrust);

   if (good && (flags & kHostMatched)) {
      param->verified = true;
      param->errorText[0] = '\0';
      param->errorCategories = 0;
      param->result = SSL_VERIFY_RESULT_VERIFIED;
      return true;
   }
   if (flags & kThumbprintMatched) {
      param->verified = good;
      param->errorText[0] = '\0';
      param->errorCategories = 0;
      param->result = SSL_VERIFY_RESULT_THUMBPRINT;
      return true;
   }
   param->verified = good;
   param->result = SSL_VERIFY_RESULT_REFUSED;
   // The caller named the one certificate it trusts, and this is not it:
   // neither its own choice to proceed nor the policy lets the peer through.
   if (param->expectedThumbprint[0] != '\0') {
      return false;
   }
   if (param->unverifiedAction == 1) {
      param->result = SSL_VERIFY_RESULT_PROCEED;
      return true;
   }
   if (SSLVerifyFailOnError()) {
      return false;
   }
   Warning(
       "%s: Certificate verification is disabled, so connection will proceed despite the "
       "error\n",
       "SSL_VerifyCbHelper");
   param->result = SSL_VERIFY_RESULT_POLICY;
   return true;
}

int SSLVerifyCallback(int, X509_STORE_CTX* store) {
   SSL* ssl = static_cast<SSL*>(
       Ossl::X509_STORE_CTX_get_ex_data(store, Ossl::SSL_get_ex_data_X509_STORE_CTX_idx()));
   SSLVerifyParam* param =
       ssl != nullptr ? static_cast<SSLVerifyParam*>(Ossl::SSL_get_ex_data(ssl, SSLVerifyIndex()))
                      : nullptr;
   // A verification after the record was detached (a renegotiation) has
   // nothing to judge by.
   if (param == nullptr) {
      return 0;
   }
   return SSL_VerifyCbHelper(store, param) ? 1 : 0;
}
