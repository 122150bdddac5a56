// The log writers that the application sets up from its configuration: the
// rolling log file, the console, syslog, alternate rolling files and the
// in-memory log. Every step reads its keys through the configuration's root
// view; a failed read or a writer that cannot be made is described in the
// errors text ("\nException: <type><message>") and the writer is missing.
#pragma once

#include <cstdint>
#include <string>

#include "fundix/main/config.h"
#include "fundix/main/logOutput.h"

namespace Fundix::Service {

// Appends "\nException: ", the exception's encoded type name and its
// message; the caller is inside a catch clause for Fundix::Exception.
void AppendLogSetupError(std::string& errors, const std::exception& e);

// A rolling log writer "<directory>/<fileName>-N.log" with the link
// "<fileName>.log". Nothing for an empty directory or name. A directory that
// cannot be made, or a roller that cannot start, goes into errors; an
// unknown level name or "log/rolloverFailureAction" throws the
// invalid-argument exception of CreateLogWriter.
void CreateRollingLogWriter(Config::View* root, const std::string& directory,
                            const std::string& fileName, int32_t maxFileSize, int32_t maxFileNum,
                            const std::string& levelName, const std::string& fileMode,
                            std::string& errors, Ref<LogWriter>& out);

// The writer steps; each adds its writer to the output under its name.
void AddFileLogOutput(Config::View* root, const std::string& directory,
                      const std::string& baseName, std::string& errors, LogOutput* output);
void AddConsoleLogOutput(Config::View* root, std::string& errors, LogOutput* output);
void AddSyslogLogOutput(Config::View* root, std::string& errors, LogOutput* output);
void AddAlternateLogs(Config::View* root, const std::string& directory,
                      const std::string& baseName, std::string& errors, LogOutput* output);
// False when no in-memory writer could be made.
bool AddMemoryLogOutput(Config::View* root, std::string& errors, LogOutput* output);

}  // namespace Fundix::Service
