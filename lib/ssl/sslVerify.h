// Judging a TLS peer by its certificate: the record a client fills with the
// identity it expects and reads the verdict from, and the decision that
// OpenSSL's verify callback runs for the certificates of the peer's chain.
//
// A peer is accepted when its chain verifies and it matches the expected
// host name (result 5), or when the SHA-1 thumbprint of its certificate is
// the expected one (result 4). Otherwise: an expected thumbprint that did
// not match refuses the handshake; else the caller's unverifiedAction 1 lets
// it go on (result 3), and else the process-wide policy decides between
// refusing (result 1) and going on with a warning (result 2).
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>

enum {
   SSL_VERIFY_RESULT_REFUSED = 1,     // not (yet) accepted
   SSL_VERIFY_RESULT_POLICY = 2,      // problems, allowed by the policy
   SSL_VERIFY_RESULT_PROCEED = 3,     // problems, allowed by unverifiedAction 1
   SSL_VERIFY_RESULT_THUMBPRINT = 4,  // the expected thumbprint
   SSL_VERIFY_RESULT_VERIFIED = 5,    // chain verified and host name matched
};

// Created zeroed by the caller, which sets the first three fields; the rest
// is written during the handshake.
struct SSLVerifyParam {
   char hostName[512];           // expected host name; empty: not checked
   char expectedThumbprint[61];  // "AB:CD:..." (case ignored); empty: not checked
   int32_t unverifiedAction;     // 0 fail (subject to the policy), 1 proceed
   char thumbprint[61];          // the peer certificate's, empty if not computed
   bool verified;                // the chain verified without error
   int32_t result;               // SSL_VERIFY_RESULT_*
   bool selfSigned;              // the peer certificate's subject is its issuer
   char errorText[512];          // the problems found, as readable text
   uint64_t errorCategories;     // category bits of those problems
   uint32_t progressFlags;       // working bits of the decision
   void* bindingInfo;            // the runtime's TLS layer's; never touched here
};

// The verify callback the TLS sockets install.
int SSLVerifyCallback(int preverify, X509_STORE_CTX* store);
// The decision for one call of a verify callback; false refuses the peer.
bool SSL_VerifyCbHelper(X509_STORE_CTX* store, SSLVerifyParam* param);

// -1 never refuses on problems (with a warning), 0 the built-in default
// (refuse), 1 refuse.
void SSL_SetVerifyPolicy(int32_t policy);
int32_t SSL_GetVerifyPolicy(void);
int32_t SSL_GetVerifyDefault(void);
bool SSLVerifyFailOnError(void);

// The peer's own certificate, owned by the store context, or null.
X509* SSL_GetChainLeafCertificate(X509_STORE_CTX* store);
// The SHA-1 thumbprint as upper-case hexadecimal pairs joined by ":", the
// one text every layer makes (peer checks, the runtime's certificates, the
// server certificate): hosts are verified by comparing it. A pair that would
// not fit with the NUL is left out, and so are the ones after it; a buffer
// of the record's thumbprint size holds the text whole. False, the buffer
// empty, when there is no certificate or its digest fails (OpenSSL's error
// then stays queued).
bool SSLGetThumbprint(X509* certificate, char* buffer, size_t size);

// Host-name matching. A wildcard "*." matches one label and needs at least
// two labels after it.
bool SSL_MatchX509SubjectName(X509* certificate, const char* hostName);
// kind GEN_DNS (2) or GEN_IPADD (7).
bool SSLMatchSubjectAltName(X509* certificate, int kind, const char* hostName,
                            size_t hostNameLength);
bool SSLHostNameMatch(const char* certificateName, const char* hostName);

// Steps of the decision.
bool SSLVerifyHostName(X509_STORE_CTX* store, SSLVerifyParam* param);
uint64_t SSLVerifyErrorToFlags(int code);
void SSLVerifyAppendError(SSLVerifyParam* param, const char* text, uint64_t categories);
bool SSLVerifyCheckError(X509_STORE_CTX* store, SSLVerifyParam* param);
void SSLVerifyInitState(X509_STORE_CTX* store, SSLVerifyParam* param);
bool SSLVerifyThumbprintMatches(const SSLVerifyParam* param);
int32_t SSLVerifyRemainingDepth(X509_STORE_CTX* store);
bool SSLVerifyExtraTrust(X509_STORE_CTX* store, SSLVerifyParam* param);
