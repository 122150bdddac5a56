// The start-up sequence that the server's programs share: the program's
// identity and configuration, TLS with the process's Ardb service, and the
// server and client SSL contexts every later TLS connection uses. Programs
// call, on their start-up thread and in this order: Qor_InitAppConfig,
// Qor_InitSSL, Qor_CreateSSLContexts, then the server log (QordLog_Init).
#pragma once

#include <cstdint>
#include <string>

#include "fundix/main/config.h"

struct ArdbDb;

namespace Fundix {
namespace Ssl {
class SSLContext;
}
namespace Ardb {
class ArdbSvc;
class CallbackCtx;
}  // namespace Ardb
}  // namespace Fundix

// Sets the product identity, creates the application and reads the XML
// configuration file over defaults (the caller keeps its reference). False,
// with the reason logged, when the file could not be read; the application
// then runs on the defaults and the caller goes on.
bool Qor_InitAppConfig(Fundix::Service::Config* defaults, const std::string& configPath);

// A non-empty certDirectory replaces the location of "rui.crt" and
// "rui.key". A TLS failure is logged, never thrown; failures of the Ardb
// service, the stack tracer or the mutex settings are thrown.
void Qor_InitSSL(const std::string& certDirectory);

// Builds the server context from "rui.key" and "rui.crt" and the client
// context without credentials. On any failure both are left empty and the
// reason is logged: later users must expect null contexts.
void Qor_CreateSSLContexts();

// Sets both version codes, then rebuilds the contexts.
void Qor_SetSSLVersions(const std::string& serverVersion, const std::string& clientVersion,
                        const std::string& fallback);

// "tlsv1" and "all" give 0; any other text gives 0 with a warning, except
// the fallback itself, which panics.
int32_t Qor_ParseSSLVersion(const std::string& version, const std::string& fallback);

// The stored objects (no reference added); null before they are made.
Fundix::Ssl::SSLContext* Qor_GetServerSSLContext();
Fundix::Ssl::SSLContext* Qor_GetClientSSLContext();
Fundix::Ardb::ArdbSvc* Qor_GetArdbService();
ArdbDb* Qor_GetArdbDb();
Fundix::Ardb::CallbackCtx* Qor_GetArdbCallbackCtx();

// True while the application exists and its thread pool is not shutting
// down; false, never an exception, before the application is created.
bool Qor_IsAppRunning();
