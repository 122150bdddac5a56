#include "fundix/main/alert.h"

#include <atomic>
#include <deque>

#include "fundix/main/app.h"
#include "fundix/main/exception.h"
#include "fundix/main/logSetup.h"
#include "fundix/main/logger.h"
#include "fundix/main/loggerSlot.h"
#include "fundix/main/noDestructor.h"
#include "fundix/main/printFormatter.h"
#include "fundix/system/dateTime.h"
#include "fundix/system/file.h"
#include "fundix/system/processExit.h"
#include "fundix/system/systemFactory.h"

namespace Fundix {

namespace {

// Written by InitializeAlerts during the start-up; atomic so alerts raised
// meanwhile on other threads read whole values.
std::atomic<int32_t> sAlertHistorySize{50};
std::atomic<bool> sAlertHistoryEnabled{true};
std::atomic<bool> sAlertGenerateCoreDump{false};
// Each keeps what it was given for the process: an alert on another thread
// may still be using the previous object when a new one is installed.
Service::LoggerSlot sAlertLogger;
std::atomic<System::Mutex*> sAlertHistoryLock{nullptr};

std::deque<std::string>& AlertHistory() {
   static NoDestructor<std::deque<std::string>> history;
   return *history;
}

void CheckHistoryBound() {
   FUNDIX_ASSERT(AlertHistory().size() <= static_cast<size_t>(sAlertHistorySize.load()));
}

template <class T>
void Install(std::atomic<T*>& slot, Ref<T> object) {
   T* previous = slot.exchange(object.Detach(), std::memory_order_acq_rel);
   (void)previous;  // kept alive for good, see above
}

void LogError(const char* format, const FormatValue& value) {
   Service::Logger* logger = Service::GetDefaultLogger();
   Service::Log1(logger, Service::Level::Error, format, value);
}

void InitializeAlertLog(Service::Config::View* root, Service::LogManager* manager) {
   std::string logName;
   std::string logDirectory;
   int32_t maxFileSize = 1048576;
   int32_t maxFileNum = 5;
   std::string fileLevel = "trivia";
   std::string fileMode;
   std::string directory;
   try {
      root->Get("log/name", logName);
      root->Get("log/directory", logDirectory);
      directory = logDirectory;
      root->Get("alert/log/directory", directory);
      root->Get("alert/log/maxFileSize", maxFileSize);
      root->Get("alert/log/maxFileNum", maxFileNum);
      root->Get("alert/log/fileLevel", fileLevel);
      root->Get("alert/log/fileMode", fileMode);
   } catch (const Exception& e) {
      LogError("InitializeAlerts: Failed to read alert log parameters from config file.Exception: %1",
               e);
   }
   if (directory.empty()) {
      directory = logDirectory;
   }
   std::string fileName = logName + "-alert";
   Ref<System::File> dir;
   System::GetSystemFactory()->CreateFile(directory, dir);
   if (!directory.empty() && !dir->Exists() && !dir->CreateDirectory(true)) {
      Service::LogTextIfEnabled(Service::GetDefaultLogger(), Service::Level::Error,
                                "Failed to create alert log dir.");
      return;
   }
   const std::string errorsStart = "Failed to create alert log";
   std::string errors = errorsStart;
   Ref<Service::LogWriter> writer;
   try {
      Service::CreateRollingLogWriter(root, directory, fileName, maxFileSize, maxFileNum,
                                      fileLevel, fileMode, errors, writer);
   } catch (const Exception& e) {
      Service::AppendLogSetupError(errors, e);
   }
   if (writer.IsNull()) {
      // Not silent: an alert log that was asked for and is missing.
      if (errors != errorsStart) {
         LogError("InitializeAlerts: %1", errors);
      }
      return;
   }
   Service::LogWriterMap writers;
   writers["alert"] = writer;
   Ref<Service::Logger> logger;
   Service::CreateRootLogger(writers, "Alert", manager, logger);
   sAlertLogger.Set(logger);
}

}  // namespace

void Alert(const char* condition, const char* file, int32_t line) {
   try {
      if (sAlertGenerateCoreDump.load(std::memory_order_relaxed)) {
         System::GenerateCoreDump();
      }
      Ref<System::Backtrace> backtrace;
      System::GetSystemFactory()->CreateBacktrace(backtrace);
      std::string text = Format4("Alert:%1@ %2:%3\nBacktrace:\n%4", condition, file, line,
                                 backtrace);
      Service::LogTextIfEnabled(Service::GetDefaultLogger(), Service::Level::Error, text.c_str());
      Service::LogTextIfEnabled(sAlertLogger.Get(),
                                Service::Level::Error, text.c_str());
      System::Mutex* lock = sAlertHistoryLock.load(std::memory_order_acquire);
      if (!sAlertHistoryEnabled.load(std::memory_order_relaxed) || lock == nullptr) {
         return;
      }
      std::string entry = "[" + System::DateTime::LocalNow().ToDisplayString() + "] " + text;
      System::Locker hold(lock);
      std::deque<std::string>& history = AlertHistory();
      CheckHistoryBound();
      if (history.size() == static_cast<size_t>(sAlertHistorySize.load())) {
         history.pop_front();
      }
      history.push_back(std::move(entry));
      CheckHistoryBound();
   } catch (const Exception&) {
      // An alert never fails its caller.
   }
}

void InitializeAlerts() {
   Service::App* app = Service::GetApp();
   Ref<Service::Config::View> root;
   app->GetConfig()->GetRootView(root);
   InitializeAlerts(root.Get(), app->GetLogManager().Get());
}

void InitializeAlerts(Service::Config::View* root, Service::LogManager* manager) {
   bool logEnabled = false;
   bool historyEnabled = sAlertHistoryEnabled.load();
   int32_t historySize = sAlertHistorySize.load();
   bool coreDump = sAlertGenerateCoreDump.load();
   try {
      root->Get("alert/log/enabled", logEnabled);
      root->Get("alert/history/enabled", historyEnabled);
      root->Get("alert/history/size", historySize);
      root->Get("alert/generateCoreDump", coreDump);
   } catch (const Exception& e) {
      LogError("InitializeAlerts: Failed to read from the config file. Exception: %1", e);
   }
   sAlertGenerateCoreDump.store(coreDump);
   if (historySize < 0) {
      LogError("InitializeAlerts: Got bogus history size from config file: %1", historySize);
      historySize = 0;
   }
   if (historySize == 0) {
      historyEnabled = false;
   }
   if (historyEnabled && sAlertHistoryLock.load() == nullptr) {
      Ref<System::Mutex> lock;
      System::GetSystemFactory()->CreateMutex(lock);
      Install(sAlertHistoryLock, lock);
   }
   System::Mutex* lock = sAlertHistoryLock.load();
   if (lock != nullptr) {
      // The bound is checked under the lock; a smaller size drops the oldest.
      System::Locker hold(lock);
      std::deque<std::string>& history = AlertHistory();
      while (history.size() > static_cast<size_t>(historySize)) {
         history.pop_front();
      }
      sAlertHistorySize.store(historySize);
      sAlertHistoryEnabled.store(historyEnabled);
   } else {
      sAlertHistorySize.store(historySize);
      sAlertHistoryEnabled.store(historyEnabled);
   }
   if (logEnabled) {
      InitializeAlertLog(root, manager);
   }
}

void GetAlertHistory(std::vector<std::string>& out) {
   System::Mutex* lock = sAlertHistoryLock.load(std::memory_order_acquire);
   if (!sAlertHistoryEnabled.load() || lock == nullptr) {
      return;
   }
   System::Locker hold(lock);
   CheckHistoryBound();
   out.assign(AlertHistory().begin(), AlertHistory().end());
}

void ClearAlertHistory() {
   System::Mutex* lock = sAlertHistoryLock.load(std::memory_order_acquire);
   if (!sAlertHistoryEnabled.load() || lock == nullptr) {
      return;
   }
   System::Locker hold(lock);
   AlertHistory().clear();
}

}  // namespace Fundix
