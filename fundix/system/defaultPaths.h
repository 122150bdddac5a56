// The product's default directories, each of which the application's
// configuration may move, and the process's working directory.
#pragma once

#include <string>

namespace Fundix::System {

// The directory (always ending in "/") followed directly by name.
std::string GetDefaultConfigPath(const std::string& name);   // "defaultConfigPath", "/etc/tamsic/"
std::string GetDefaultDataPath(const std::string& name);     // "defaultDataPath", "/var/lib/tamsic/"
std::string GetDefaultLogPath(const std::string& name);      // "defaultLogPath", "/var/log/tamsic/"
std::string GetDefaultInstallPath(const std::string& name);  // "defaultInstallPath", "/usr/lib/tamsic/"

// The root configuration key's directory with a "/" at its end, or
// defaultPath when the key is absent or there is no application.
std::string GetConfiguredPath(const std::string& key, const std::string& defaultPath);

// "/etc/tamsic/" and name, whatever the configuration says.
std::string GetFixedConfigPath(const std::string& name);

// SystemException from errno on failure (a path longer than 4096 bytes,
// a missing directory).
std::string GetCurrentDirectory();
void SetCurrentDirectory(const std::string& path);

// Whether standard output is the null device (the device and inode of
// /dev/null); false when either cannot be examined.
bool IsStdoutDevNull();

}  // namespace Fundix::System
