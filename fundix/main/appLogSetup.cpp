// The log set-up of the application's start-up.
#include <typeinfo>
#include <vector>

#include "fundix/main/appImpl.h"
#include "fundix/main/exception.h"
#include "fundix/main/logSectionHeader.h"
#include "fundix/main/logSetup.h"
#include "fundix/main/ringBufferWriterImpl.h"
#include "fundix/system/defaultPaths.h"
#include "fundix/system/file.h"
#include "fundix/system/syslogWriter.h"
#include "fundix/system/systemFactory.h"

namespace Fundix::Service {

namespace {

constexpr int32_t kDefaultMaxFileSize = 10485760;
constexpr int32_t kDefaultMaxFileNum = 10;

// Passes everything to the shared output and remembers the names of the
// writers added through it, so that a failed start-up can take them away.
class RecordingLogOutput : public ObjectImpl, public LogOutput {
public:
   RecordingLogOutput(LogOutput* output, std::vector<std::string>& names)
      : _output(output), _names(names) {}

   void Write(uint32_t levelBits, const char* data, int32_t length) override {
      _output->Write(levelBits, data, length);
   }
   void WriteShared(uint32_t levelBits, const char* data, int32_t length) override {
      _output->WriteShared(levelBits, data, length);
   }
   void Close() override { _output->Close(); }
   TraceHistory* GetTraceHistory() override { return _output->GetTraceHistory(); }
   void AddWriter(const std::string& name, LogWriter* writer) override {
      _output->AddWriter(name, writer);
      _names.push_back(name);
   }
   bool RemoveWriter(const std::string& name, Ref<LogWriter>& out) override {
      return _output->RemoveWriter(name, out);
   }
   void RecursiveWriteLock() override { _output->RecursiveWriteLock(); }
   void WriteUnlock() override { _output->WriteUnlock(); }

private:
   LogOutput* _output;
   std::vector<std::string>& _names;
};

}  // namespace

void AppendLogSetupError(std::string& errors, const std::exception& e) {
   errors += "\nException: ";
   errors += typeid(e).name();
   errors += e.what();
}

void CreateRollingLogWriter(Config::View* root, const std::string& directory,
                            const std::string& fileName, int32_t maxFileSize, int32_t maxFileNum,
                            const std::string& levelName, const std::string& fileMode,
                            std::string& errors, Ref<LogWriter>& out) {
   if (directory.empty() || fileName.empty()) {
      return;
   }
   Ref<Writer> rollover;
   try {
      Ref<System::File> dir;
      System::GetSystemFactory()->CreateFile(directory, dir);
      if (!dir->Exists() && !dir->CreateDirectory(true)) {
         throw Exception("Failed to create safe logging directory");
      }
      bool compress = true;
      int32_t compressionLevel = -1;
      root->Get("log/compressOnRoll", compress);
      root->Get("log/compressionLevel", compressionLevel);
      System::GetSystemFactory()->CreateRolloverLogWriter(directory, fileName, maxFileSize,
                                                          maxFileNum, fileMode, compress,
                                                          compressionLevel, rollover);
   } catch (const Exception& e) {
      AppendLogSetupError(errors, e);
      return;
   }
   std::string failureAction = "continue";
   root->Get("log/rolloverFailureAction", failureAction);
   CreateLogWriter(levelName, rollover.Get(), failureAction, out);
}

void AddFileLogOutput(Config::View* root, const std::string& directory,
                      const std::string& baseName, std::string& errors, LogOutput* output) {
   bool outputToFiles = true;
   int32_t maxFileSize = kDefaultMaxFileSize;
   int32_t maxFileNum = kDefaultMaxFileNum;
   std::string fileLevel = "trivia";
   std::string fileMode;
   try {
      root->Get("log/outputToFiles", outputToFiles);
      root->Get("log/maxFileSize", maxFileSize);
      root->Get("log/maxFileNum", maxFileNum);
      root->Get("log/fileLevel", fileLevel);
      root->Get("log/fileMode", fileMode);
   } catch (const Exception& e) {
      AppendLogSetupError(errors, e);
   }
   if (!outputToFiles) {
      return;
   }
   Ref<LogWriter> writer;
   CreateRollingLogWriter(root, directory, baseName, maxFileSize, maxFileNum, fileLevel,
                          fileMode, errors, writer);
   if (writer) {
      output->AddWriter("file", writer.Get());
   }
}

void AddConsoleLogOutput(Config::View* root, std::string& errors, LogOutput* output) {
   bool outputToConsole = !System::IsStdoutDevNull();
   std::string consoleLevel = "trivia";
   try {
      root->Get("log/outputToConsole", outputToConsole);
      root->Get("log/consoleLevel", consoleLevel);
   } catch (const Exception& e) {
      AppendLogSetupError(errors, e);
   }
   if (!outputToConsole) {
      return;
   }
   Ref<Writer> console;
   try {
      System::GetSystemFactory()->CreateConsoleWriter(console);
   } catch (const Exception&) {
      return;
   }
   Ref<LogWriter> writer;
   CreateLogWriter(consoleLevel, console.Get(), "continue", writer);
   output->AddWriter("console", writer.Get());
}

void AddSyslogLogOutput(Config::View* root, std::string& errors, LogOutput* output) {
   bool outputToSyslog = false;
   std::string ident;
   std::string facility;
   std::string syslogLevel = "trivia";
   std::string headerFile;
   bool writeHeader = true;
   try {
      root->Get("log/outputToSyslog", outputToSyslog);
      root->Get("log/syslog/ident", ident);
      root->Get("log/syslog/facility", facility);
      root->Get("log/syslogLevel", syslogLevel);
      root->Get("log/syslog/logHeaderFile", headerFile);
      root->Get("log/syslog/writeHeader", writeHeader);
   } catch (const Exception& e) {
      AppendLogSetupError(errors, e);
   }
   if (!outputToSyslog) {
      return;
   }
   if (!headerFile.empty()) {
      try {
         Ref<Writer> header;
         System::GetSystemFactory()->CreateFileWriter(headerFile, false, header);
         WriteSectionHeader(header.Get());
         header->Close();
      } catch (const Exception&) {
      }
   }
   System::OpenSyslog(ident, facility);
   Ref<SyslogWriter> syslog;
   System::CreateSyslogWriter(syslog);
   Ref<LogWriter> writer;
   CreateLogWriter(syslogLevel, syslog.Get(), "continue", writer);
   output->AddWriter("syslog", writer.Get());
   if (writeHeader) {
      WriteSectionHeader(syslog.Get());
   }
}

void AddAlternateLogs(Config::View* root, const std::string& directory,
                      const std::string& baseName, std::string& errors, LogOutput* output) {
   std::vector<std::string> keys;
   root->GetChildNames("", "alternateLog", keys);
   for (const std::string& key : keys) {
      try {
         std::string altDirectory = directory;
         int32_t maxFileSize = kDefaultMaxFileSize;
         int32_t maxFileNum = kDefaultMaxFileNum;
         std::string fileLevel = "trivia";
         std::string fileMode;
         root->Get(key + "/directory", altDirectory);
         root->Get(key + "/maxFileSize", maxFileSize);
         root->Get(key + "/maxFileNum", maxFileNum);
         root->Get(key + "/fileLevel", fileLevel);
         std::string name = fileLevel;
         root->Get(key + "/name", name);
         root->Get(key + "/fileMode", fileMode);
         Ref<LogWriter> writer;
         CreateRollingLogWriter(root, altDirectory, baseName + "-" + name, maxFileSize,
                                maxFileNum, fileLevel, fileMode, errors, writer);
         if (writer) {
            output->AddWriter(name, writer.Get());
         }
      } catch (const Exception& e) {
         AppendLogSetupError(errors, e);
      }
   }
}

bool AddMemoryLogOutput(Config::View* root, std::string& errors, LogOutput* output) {
   bool outputToMemory = true;
   int32_t sizeK = 64;
   try {
      root->Get("log/outputToMemory", outputToMemory);
      root->Get("log/memoryLogSizeK", sizeK);
   } catch (const Exception& e) {
      AppendLogSetupError(errors, e);
   }
   if (!outputToMemory) {
      return true;
   }
   Ref<RingStringWriter> ring;
   try {
      if (sizeK < 1 || sizeK > INT32_MAX / 1024) {
         throw InvalidArgumentException("log/memoryLogSizeK");
      }
      CreateRingStringWriter(sizeK * 1024, ring);
   } catch (const Exception&) {
      return false;
   }
   LogOutputWriteLock lock(output);
   Ref<LogWriter> old;
   if (output->RemoveWriter("memory", old)) {
      std::string kept = old->ToString();
      // The ring keeps the newest bytes when the old log is larger.
      size_t limit = static_cast<size_t>(sizeK) * 1024;
      if (kept.size() > limit) {
         kept.erase(0, kept.size() - limit);
      }
      ring->Write(kept.data(), static_cast<int32_t>(kept.size()));
   }
   Ref<LogWriter> memory;
   CreateMemoryLogWriter("trivia", ring.Get(), "continue", memory);
   output->AddWriter("memory", memory.Get());
   return true;
}

void AppImpl::SetupLogging() {
   Ref<Config::View> root = GetRootView();
   std::string errors;
   std::string level = "info";
   std::string directory;
   std::string name;
   std::string memoryLevel = "verbose";
   try {
      root->Get("log/level", level);
      root->Get("log/directory", directory);
      root->Get("log/name", name);
      root->Get("log/memoryLevel", memoryLevel);
   } catch (const Exception& e) {
      AppendLogSetupError(errors, e);
   }
   Logger* logger = GetDefaultLogger();
   LogManager* manager = GetDefaultLogManager();
   Store(_logManager, Ref<LogManager>(manager));
   Ref<LogOutput> output(new RecordingLogOutput(logger->GetOutput(), _logWriterNames));

   AddFileLogOutput(root.Get(), directory, name, errors, output.Get());
   AddConsoleLogOutput(root.Get(), errors, output.Get());
   AddSyslogLogOutput(root.Get(), errors, output.Get());
   AddAlternateLogs(root.Get(), directory, name, errors, output.Get());
   LogThenDumpMemoryLog(logger, Level::Info, std::string());
   if (!AddMemoryLogOutput(root.Get(), errors, output.Get())) {
      memoryLevel = "none";
   }
   if (!logger->SetLevelByName(level)) {
      logger->SetLevelMask((logger->GetLevelMask() & 0xFFFF0000u) | 31u);
      Log1(logger, Level::Warning, "Unrecognized log/level '%1' using 'info'", level);
      level = "info";
   }
   if (!logger->SetMemoryLevelByName(memoryLevel)) {
      logger->SetLevelMask((logger->GetLevelMask() & 0xFFFFu) | (63u << 16));
      Log1(logger, Level::Warning, "Unrecognized log/memoryLevel '%1' using 'verbose'",
           memoryLevel);
      memoryLevel = "verbose";
   }
   LogLevelList loggers;
   manager->GetLogLevels("", loggers);
   for (const auto& entry : loggers) {
      manager->SetLevels(entry.first, level, memoryLevel, false);
   }
   uint32_t low = logger->GetLevelMask() & 0xFFFFu;
   bool fastPath = low - low / 2 <= 31;
   try {
      root->Get("log/useFastPath", fastPath);
   } catch (const Exception& e) {
      AppendLogSetupError(errors, e);
   }
   SetLogFastPath(fastPath);
   Log1(logger, Level::Info, "Logging uses fast path: %1", GetLogFastPath());
   if (!errors.empty()) {
      Log1(logger, Level::Warning, "Encountered errors while reading log parameters: %1", errors);
   }
   Store(_logger, Ref<Logger>(logger));
   manager->Configure(Read(_config).Get());
}

}  // namespace Fundix::Service
