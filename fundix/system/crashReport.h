// Crash handling: handlers for the fatal signals and std::terminate that
// write a crash report file and abort, and where the reports go. Only
// async-signal-safe calls run once a handler has been entered.
#pragma once

#include <signal.h>

#include <cstdint>

namespace Fundix::System {

// The report "<directory>/<name>-<pid>-<build>.txt" of a later crash; the
// name is cut to 31 bytes, the directory to 4096. An empty part (or null)
// means no reports. The directory must be private: owned by this user (or
// the super-user) and writable by nobody else, or no report is written.
void SetCrashReportLocation(const char* name, const char* directory);

// Handlers for SIGSEGV, SIGFPE, SIGILL and SIGBUS (SA_SIGINFO | SA_NODEFER),
// SIGPIPE ignored, the core-file limit lifted (the old one saved) and the
// terminate handler installed (the old one saved). Failures go to syslog and
// the next step is tried.
void InstallCrashHandlers();

// SIGPIPE back to the default, the saved core limit and terminate handler
// back; the fatal-signal handlers stay.
void RestoreCrashHandlers();

// The first entry writes a report, the second appends one, later ones
// write nothing; then abort.
[[noreturn]] void CrashSignalHandler(int signal, siginfo_t* info, void* context);
// CrashSignalHandler with signal -1 and neither information nor context.
[[noreturn]] void CrashTerminateHandler();

// WriteCrashReport with the location when both its parts are set.
void WriteCrashReportIfEnabled(bool firstFault, const siginfo_t* info, const void* context);

// Writes (a first fault: truncates, else appends to) one report file; the
// writer's failed flag: true when the file could not be opened or a write
// fell short. Nothing, false, for a null name or directory.
bool WriteCrashReport(bool firstFault, const char* name, const char* directory,
                      const siginfo_t* info, const void* context);

}  // namespace Fundix::System
