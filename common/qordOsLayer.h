// The server's operating-system layer on Linux: the configuration directory
// and paths under it, the log directory, per-thread exit callbacks, process
// and environment helpers, socket and address helpers, and the hooks that
// other platforms fill. The configuration registry and the user contexts
// belong to the same layer (qorOsLayerRegistry.h, posixUserContext.h).
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

namespace QordOsLayer {

// Configuration and log directories.

// Stores dir, with "/" appended unless it is empty or ends with one. Set
// during start-up; "/etc/tamsic/" until then.
void SetConfigDir(const std::string& dir);
std::string GetConfigDir();
// The configuration directory immediately followed by name.
std::string GetConfigPath(const std::string& name);
// "/etc/tamsic/" followed by name, whatever the configuration directory.
std::string GetSystemConfigPath(const std::string& name);
std::string GetSystemConfigFile();
std::string GetAgentDirectory();

// Hooks that other platforms fill; on Linux they only take their arguments.
bool InitLogging(const std::string& programName);
void ReportEvent(int32_t eventType, const char* message);
void OnAppConfigInit();

// Threads and process.

using ThreadExitCallback = void (*)();
// Adds callback to the calling thread's exit list. When the thread ends the
// callbacks run on it, last registered first, each once; one registered by
// a running callback runs in the same pass. Threads that never end (the
// main thread at process exit) run none.
void RegisterThreadExitCallback(ThreadExitCallback callback);
void Sleep(int32_t milliseconds);

struct ThreadStartRecord {
   void (*function)(void* argument);
   void* argument;
};
// A thread start routine: marks the thread, frees the record (allocated with
// new), then calls function(argument). Always answers null.
void* ThreadStart(void* record);
void MarkThread();
[[noreturn]] void ExitProcess(int32_t status);

// The running executable's directory with a trailing "/", or "" when it
// cannot be found.
std::string GetExecPath();
// An unset variable gives "".
std::string GetEnv(const std::string& name);
bool SetEnv(const std::string& name, const std::string& value);
// "LD_LIBRARY_PATH" with ":" and dir appended (dir alone when it was unset
// or empty).
bool AppendLibraryPath(const std::string& dir);
// Appends every "name=value" of the environment, in its order.
void GetEnvironment(std::vector<std::string>& list);
std::string GetLastErrorText();
int32_t GetLastError();
// The host's hardware UUID in the API form; "" when it cannot be read.
std::string GetHostUuid();
std::string ToNativeString(const std::string& text);

// Sockets and addresses. System failures throw Fundix::SystemException.

int32_t CloseSocket(int32_t fd);
int32_t GetLastSocketError();
// FIONBIO through the system layer's ioctl; false when it failed.
bool SetSocketNonBlocking(int32_t fd);
// O_NONBLOCK; a failure ends the process with a panic.
bool SetNonBlocking(int32_t fd);
// Whether an IPv6 stream socket can be made; tested once per process.
bool IsIPv6Supported();
// True when parsed; false when the text is not an address of the family.
bool ParseIPv4Address(const char* text, void* address4);
bool ParseIPv6Address(const char* text, void* address16);
// The numeric text of an AF_INET or AF_INET6 socket address.
std::string FormatAddress(const struct sockaddr* address);
// Appends the numeric text of every interface address that is not a
// loopback address (the kernel lists only IPv4 ones).
void GetNetworkAddressesList(std::vector<std::string>& list);

}  // namespace QordOsLayer

// The server log directory: "log.directory" when the application has one
// set, else the runtime's default log path of "qor".
std::string Qor_GetLogDirectory();
