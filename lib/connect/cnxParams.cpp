// The parameter record of an authd connection and its setters. The record
// owns every text it points to; a copy that cannot be made ends the process.
#include <cstdlib>

#include "lib/connect/cnx.h"
#include "lib/misc/util.h"
#include "lib/misc/wipe.h"

namespace {

void Replace(char** field, const char* text) {
   free(*field);
   *field = text != nullptr ? UTIL_SAFE_STRDUP(text) : nullptr;
}

void FreeSecret(char** field) {
   Wipe_FreeText(*field);
   *field = nullptr;
}

void FreeText(char** field) {
   free(*field);
   *field = nullptr;
}

}  // namespace

CnxAuthParams* CnxUtil_NewAuthParams(void) {
   return static_cast<CnxAuthParams*>(UTIL_SAFE_CALLOC(1, sizeof(CnxAuthParams)));
}

void CnxUtil_SetTCP(CnxAuthParams* params, const char* host, int32_t port,
                    SSLVerifyParam* verifyParam, const char* userName, const char* password) {
   params->transport = CNX_TRANSPORT_TCP;
   Replace(&params->host, host);
   params->port = port;
   params->verifyParam = verifyParam;
   if (userName != nullptr) {
      params->authKind = CNX_AUTH_USER;
      Replace(&params->userName, userName);
      FreeSecret(&params->password);
      params->password = UTIL_SAFE_STRDUP(password != nullptr ? password : "");
      params->scramblePassword = true;
   }
}

void CnxUtil_SetLocalAddress(CnxAuthParams* params, const char* address) {
   Replace(&params->localAddress, address);
}

void CnxUtil_SetProxy(CnxAuthParams* params, const char* host, int32_t port,
                      const char* noProxyList) {
   if (params->transport != CNX_TRANSPORT_TCP) {
      return;
   }
   params->proxyOn = true;
   Replace(&params->proxyHost, host);
   params->proxyPort = port;
   Replace(&params->noProxyList, noProxyList);
}

void CnxUtil_SetGlobalService(CnxAuthParams* params, const char* service) {
   params->connectKind = CNX_CONNECT_GLOBAL;
   Replace(&params->service, service);
}

void CnxUtil_SetQoraService(CnxAuthParams* params, const char* service) {
   params->connectKind = CNX_CONNECT_QORA;
   Replace(&params->service, service);
}

void CnxUtil_SetSessionService(CnxAuthParams* params, const char* service, const char* sessionId) {
   params->connectKind = CNX_CONNECT_SESSION;
   params->authKind = CNX_AUTH_SESSION;
   Replace(&params->service, service);
   FreeSecret(&params->sessionId);
   params->sessionId = sessionId != nullptr ? UTIL_SAFE_STRDUP(sessionId) : nullptr;
}

const char* CnxUtil_GetClientToken(const CnxAuthParams* params) {
   return params->transport == CNX_TRANSPORT_TCP ? params->clientToken : nullptr;
}

void CnxUtil_ClearAuth(CnxAuthParams* params) {
   FreeText(&params->userName);
   FreeSecret(&params->password);
   params->scramblePassword = false;
   params->authKind = CNX_AUTH_NONE;
   FreeText(&params->host);
   params->port = 0;
   params->transport = 0;
   FreeSecret(&params->clientToken);
   params->proxyOn = false;
   FreeText(&params->proxyHost);
   params->proxyPort = 0;
   FreeText(&params->noProxyList);
   FreeText(&params->localAddress);
}

void CnxUtil_FreeAuthParams(CnxAuthParams* params) {
   if (params == nullptr) {
      return;
   }
   CnxUtil_ClearAuth(params);
   FreeText(&params->configPath);
   FreeText(&params->service);
   FreeSecret(&params->sessionId);
   for (int32_t i = 0; params->args != nullptr && i < params->argCount; i++) {
      free(params->args[i]);
   }
   free(params->args);
   Wipe_FreeBytes(params, sizeof *params);
}
