#include "trevalo/toolDriver.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <string>

#include "common/handledException.h"
#include "common/qorConfig.h"
#include "common/qorCrypt.h"
#include "common/qorError.h"
#include "common/qorPasswordMunge.h"
#include "common/qorStartup.h"
#include "common/serverAppIf.h"
#include "common/qordCertificate.h"
#include "common/qordLog.h"
#include "common/qordOsLayer.h"
#include "fundix/main/config.h"
#include "fundix/main/exception.h"
#include "fundix/main/logger.h"
#include "fundix/system/processExit.h"
#include "lib/misc/wipe.h"
#include "qord/util/qordKdb.h"
#include "trevalo/agentFiles.h"
#include "trevalo/checkRunner.h"
#include "trevalo/hostListFile.h"
#include "trevalo/hostQuery.h"
#include "trevalo/hostSelection.h"
#include "trevalo/kopiStartup.h"
#include "trevalo/reportWriter.h"
#include "trevalo/scratchFiles.h"
#include "trevalo/toolLogger.h"

namespace Trevalo {

namespace {

namespace Level = Fundix::Service::Level;

constexpr int kSuccess = 0;
// ExitProcess(-1): the parent sees 255.
constexpr int kFailure = -1;

constexpr const char* kConfigDirectory = "/etc/tamsic-qor";
constexpr const char* kInitFailed = "Failed during initialization.";
constexpr const char* kNoClientContext =
    "No client SSL context (ssl/rui.key or ssl/rui.crt unusable): no host can be checked.";

// An error line on the tool's logger. Before the logger exists (its own
// creation failed) the line goes to standard error, the only place left.
void LogError(const std::string& text) {
   Fundix::Ref<Fundix::Service::Logger> logger = GetToolLogger();
   if (!logger) {
      std::string line = "trevalo: " + text + "\n";
      ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
      (void)ignored;
      return;
   }
   Fundix::Service::LogText(logger.Get(), Level::Error, text.c_str());
}

// The tool's logger, a child of the default logger that starts with its
// parent's levels (mask 0).
void MakeToolLogger() {
   Fundix::Ref<Fundix::Service::Logger> logger;
   Fundix::Service::GetDefaultLogger()->GetLogger("Trevalo", 0, logger);
   SetToolLogger(logger);
}

// The process set-up: the configuration over in-memory defaults, SSL, the
// server log modules and the Kopi library. False after a logged failure.
bool StartProcess() {
   std::string configPath = QordOsLayer::GetConfigPath("qord.cfg");

   Fundix::Ref<Fundix::Service::Config> defaults;
   Fundix::Service::CreateScratchConfig(defaults);
   Fundix::Ref<Fundix::Service::Config::View> root;
   defaults->GetRootView(root);
   root->Set("log/name", "Trevalo");
   // No application yet: this is the runtime's default log directory.
   root->Set("log/directory", Qor_GetLogDirectory());
   root->Set("fundix/ssl/libraryPath", "/usr/lib/tamsic-qor/");

   // A configuration file that cannot be read is logged there; the run goes
   // on with the defaults.
   Qor_InitAppConfig(defaults.Get(), configPath);
   Qor_InitSSL(std::string());
   Qor_CreateSSLContexts();

   if (!QordLog_Init("Trevalo")) {
      LogError("Failed to initialize the Qord log.");
      return false;
   }
   if (!InitKopi(QorConfig_GetInt(-1, kKopiPutTimeoutKey))) {
      LogError("Failed to initialize KOPI.");
      return false;
   }
   Fundix::Service::LogTextIfEnabled(GetToolLogger().Get(), Level::Verbose, "Starting Trevalo-cli");
   return true;
}

// The database login. With -D the operator's credentials are used (-U and
// -P empty when absent; an empty password is not munged); without it, the
// server's own database settings.
bool ConnectDatabase(CommandLine& line) {
   if (line.dataSourceName == nullptr) {
      return QordKdb_InitFromRegistry(0, false, false, nullptr);
   }
   std::string password;
   if (line.dbPasswordGiven) {
      password = Qor_MungePassword(line.dbPassword.c_str());
   }
   line.ForgetPassword();
   bool connected =
       QordKdb_Init(0, false, false, line.dataSourceName,
                    line.dbUserName != nullptr ? line.dbUserName : "", password, nullptr);
   Wipe_String(&password);
   return connected;
}

void RunListMode(const CommandLine& line) {
   HostList allHosts;
   FetchHosts(allHosts);
   WriteHostList(allHosts, line.outputPath);
}

void RunCheckMode(const CommandLine& line) {
   HostList allHosts;
   HostList selectedHosts;
   FetchHosts(allHosts);
   SelectHostsFromFile(line.hostIdFile, allHosts, selectedHosts);
   // A missing or refused agent would fail every host after its login, a
   // refused catalogue or style sheet the report after every host: the run
   // ends here instead, before any host is contacted.
   if (!selectedHosts.empty()) {
      CheckAgentFiles();
      CheckReportFiles();
   }

   // The runtime's out-of-memory handler aborts without unwinding: the
   // fetched result files and temporary pages would stay in the output
   // folder.
   RemoveScratchFilesWhenOutOfMemory();
   CheckRunner runner(GetToolLogger(), selectedHosts, line.outputPath);
   runner.Run();
   // Every host of the database counts towards the total, not only the
   // checked ones.
   uint32_t totalHosts = static_cast<uint32_t>(allHosts.size());
   {
      ReportWriter writer(GetToolLogger(), totalHosts, runner.GetResults(), line.outputPath);
      writer.Write();
   }
}

// A host that closes its side must fail its own check, never end the run:
// a write to it then fails with EPIPE instead of raising SIGPIPE. The
// server's crash handlers, which would also ignore it, are not the tool's.
void IgnoreBrokenPipes() {
   struct sigaction action = {};
   action.sa_handler = SIG_IGN;
   sigemptyset(&action.sa_mask);
   sigaction(SIGPIPE, &action, nullptr);
}

int RunSteps(CommandLine& line) {
   IgnoreBrokenPipes();
   QordOsLayer::SetConfigDir(kConfigDirectory);
   MakeToolLogger();
   if (!StartProcess()) {
      return kFailure;
   }
   // The API types the check runner's workers use, resolved once.
   GetServerApp()->FinalizeTypes();

   if (const char* error = CheckModeArguments(line)) {
      LogError(error);
      return kFailure;
   }
   // Every host is verified through the client SSL context; without one no
   // host could be checked, so the run ends here, before any is contacted,
   // instead of reporting each host failed and ending with success.
   if (!line.listMode && Qor_GetClientSSLContext() == nullptr) {
      LogError(kNoClientContext);
      return kFailure;
   }

   if (!QorCrypt_Init() || !QordCertificate_Init(nullptr, std::string())) {
      LogError(kInitFailed);
      return kFailure;
   }
   if (!ConnectDatabase(line)) {
      LogError(kInitFailed);
      return kFailure;
   }

   if (line.listMode) {
      RunListMode(line);
   } else {
      RunCheckMode(line);
   }
   return kSuccess;
}

}  // namespace

int RunGuarded(const std::function<int()>& steps) {
   try {
      return steps();
   } catch (...) {
      HandledException failure = DescribeHandledException();
      switch (failure.family) {
         case HandledException::Family::Server:
            LogError("Exiting with error.");
            break;
         case HandledException::Family::Unknown:
            LogError("Exiting with error: unknown exception");
            break;
         default:
            LogError("Exiting with error: " + failure.text);
            break;
      }
   }
   return kFailure;
}

void RunTool(CommandLine& line) {
   // Failures of the work steps, and exceptions of any start-up step, end
   // the run with a logged line and status 255, never std::terminate.
   Fundix::System::ExitProcess(RunGuarded([&line] { return RunSteps(line); }));
}

}  // namespace Trevalo
