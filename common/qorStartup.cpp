#include "common/qorStartup.h"

#include <atomic>

#include "common/qorConfig.h"
#include "common/qorMutex.h"
#include "common/qordCertificate.h"
#include "common/qordLog.h"
#include "common/qordOsLayer.h"
#include "fundix/ardb/ardbSvc.h"
#include "fundix/crypto/cryptoFile.h"
#include "fundix/crypto/keyStore.h"
#include "fundix/main/app.h"
#include "fundix/main/exception.h"
#include "fundix/main/logger.h"
#include "fundix/main/stackTracer.h"
#include "fundix/ssl/context.h"
#include "fundix/ssl/ssl.h"
#include "fundix/system/lockStripe.h"
#include "fundix/xml/xmlParser.h"
#include "lib/log/panic.h"
#include "lib/ssl/ssl.h"

using Fundix::Ref;
using Fundix::System::LockStripe;
namespace Level = Fundix::Service::Level;

namespace {

// Written on the start-up thread; read by any thread afterwards. The slots
// go through their lock stripes so a later rebuild of the contexts (the
// server's programs may call Qor_SetSSLVersions again) is not a data race.
Ref<Fundix::Ssl::SSLContext> g_serverContext;
Ref<Fundix::Ssl::SSLContext> g_clientContext;
std::atomic<int32_t> g_serverVersion{0};
std::atomic<int32_t> g_clientVersion{0};
Ref<Fundix::Ardb::ArdbSvc> g_ardbService;
std::atomic<ArdbDb*> g_ardbDb{nullptr};
Ref<Fundix::Ardb::CallbackCtx> g_ardbCallbackCtx;

constexpr const char* kProductName = "Tamsic Plenarch";
constexpr const char* kProductVersion = "5.5.0";
constexpr int32_t kProductBuild = 4180647;

Fundix::Service::Logger* DefaultLogger() { return Fundix::Service::GetDefaultLogger(); }

}  // namespace

bool Qor_InitAppConfig(Fundix::Service::Config* defaults, const std::string& configPath) {
   try {
      Ref<Fundix::Service::AppInfo> info = new Fundix::Service::AppInfo();
      info->name = kProductName;
      info->version = kProductVersion;
      info->build = kProductBuild;
      Fundix::Service::SetProductState(info.Get());
      Fundix::Service::LoadConfigFile(defaults, configPath);
   } catch (const Fundix::Xml::XMLParseException& e) {
      Fundix::Service::Logger* logger = DefaultLogger();
      Fundix::Service::Log3(logger, Level::Error, "Failed reading %1. Line %2. %3", configPath,
                            e.GetLineNumber(), e);
      return false;
   } catch (const Fundix::Exception& e) {
      Fundix::Service::Logger* logger = DefaultLogger();
      Fundix::Service::Log2(logger, Level::Error, "Failed reading %1: %2", configPath, e);
      return false;
   }

   std::string logDirectory;
   Ref<Fundix::Service::Config::View> root;
   Fundix::Service::GetApp()->GetConfig()->GetRootView(root);
   root->Get("log/directory", logDirectory);
   Fundix::Service::Logger* logger = DefaultLogger();
   Fundix::Service::Log1(logger, Level::Info, "Log path: %1", logDirectory);
   QordOsLayer::OnAppConfigInit();
   return true;
}

void Qor_InitSSL(const std::string& certDirectory) {
   if (!certDirectory.empty()) {
      QordCert_SetCertDirectory(certDirectory);
   }
   Fundix::Service::Logger* logger = DefaultLogger();
   try {
      Fundix::Service::LogTextIfEnabled(logger, Level::Info, "Initializing SSL");
      Fundix::InitSSL(std::string());
      SSLLoadSharedLibraries(nullptr, nullptr, 0);
   } catch (const Fundix::Exception& e) {
      Fundix::Service::Log1(logger, Level::Error, "Failed to initialize SSL: %1", e.what());
   }

   Ref<Fundix::Ardb::ArdbSvc> service;
   Fundix::Ardb::CreateArdbSvc(logger, nullptr, service);
   LockStripe::ReplaceSlot(g_ardbService, service);
   service->WatchLastError();
   g_ardbDb.store(service->GetDb());
   Ref<Fundix::Ardb::CallbackCtx> callbackCtx;
   service->CreateCallbackCtx(callbackCtx);
   LockStripe::ReplaceSlot(g_ardbCallbackCtx, callbackCtx);

   if (QorConfig_GetBool(false, "trace.stackTracer")) {
      Fundix::Service::InitStackTracer();
   }
   QorMutex_Init();
}

void Qor_CreateSSLContexts() {
   Fundix::Service::Logger* logger = DefaultLogger();
   try {
      Fundix::Service::LogTextIfEnabled(logger, Level::Info, "Creating SSL Contexts");
      Ref<Fundix::Crypto::PrivateKey> key;
      Fundix::Crypto::CreatePrivateKey(QordCert_GetCertPath(true), std::string(), key);
      Ref<Fundix::Crypto::Certificate> certificate;
      Fundix::Crypto::ReadCertificatePEM(QordCert_GetCertPath(false), std::string(), certificate);

      Fundix::Crypto::CertificateList chain;
      Ref<Fundix::Crypto::KeyStore> keyStore;
      Fundix::Crypto::CreateKeyStore(key.Get(), certificate.Get(), chain, keyStore);
      Ref<Fundix::Ssl::SSLContext> server;
      Fundix::Ssl::CreateSSLContext(keyStore.Get(), g_serverVersion.load(), true, server);

      Fundix::Crypto::CreateKeyStore(nullptr, nullptr, chain, keyStore);
      Ref<Fundix::Ssl::SSLContext> client;
      Fundix::Ssl::CreateSSLContext(keyStore.Get(), g_clientVersion.load(), client);

      LockStripe::ReplaceSlot(g_serverContext, server);
      LockStripe::ReplaceSlot(g_clientContext, client);
   } catch (const Fundix::Exception& e) {
      Fundix::Service::Log1(logger, Level::Error, "Failed to initialize the SSL context: %1",
                            e.what());
      LockStripe::ReplaceSlot(g_clientContext, Ref<Fundix::Ssl::SSLContext>());
      LockStripe::ReplaceSlot(g_serverContext, Ref<Fundix::Ssl::SSLContext>());
   }
}

void Qor_SetSSLVersions(const std::string& serverVersion, const std::string& clientVersion,
                        const std::string& fallback) {
   g_serverVersion.store(Qor_ParseSSLVersion(serverVersion, fallback));
   g_clientVersion.store(Qor_ParseSSLVersion(clientVersion, fallback));
   Qor_CreateSSLContexts();
}

int32_t Qor_ParseSSLVersion(const std::string& version, const std::string& fallback) {
   if (version == "tlsv1" || version == "all") {
      return 0;
   }
   if (version == fallback) {
      // The fallback must itself be an accepted version.
      Panic("NOT_IMPLEMENTED %s:%d\n", "qor/common/qorCommon", 115);
   }
   Fundix::Service::Logger* logger = QordLog_Logger(QordLogModule::commonqorCommon);
   if (logger->IsEnabled(Level::Warning)) {
      Fundix::Service::Log2(logger, Level::Warning,
                            "[SSL] Invalid SSL version %1 specified; Using version: %2.", version,
                            fallback);
   }
   return 0;
}

// The slots keep the objects alive; the raw pointers stay valid until a
// rebuild replaces them.
Fundix::Ssl::SSLContext* Qor_GetServerSSLContext() {
   return LockStripe::ReadSlot(g_serverContext).Get();
}

Fundix::Ssl::SSLContext* Qor_GetClientSSLContext() {
   return LockStripe::ReadSlot(g_clientContext).Get();
}

Fundix::Ardb::ArdbSvc* Qor_GetArdbService() { return LockStripe::ReadSlot(g_ardbService).Get(); }

ArdbDb* Qor_GetArdbDb() { return g_ardbDb.load(); }

Fundix::Ardb::CallbackCtx* Qor_GetArdbCallbackCtx() {
   return LockStripe::ReadSlot(g_ardbCallbackCtx).Get();
}

bool Qor_IsAppRunning() {
   try {
      Ref<Fundix::System::ThreadPool> pool = Fundix::Service::GetApp()->GetThreadPool();
      return pool && !pool->IsShuttingDown();
   } catch (const Fundix::NotInitializedException&) {
      return false;
   }
}
