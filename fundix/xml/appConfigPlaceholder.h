// Configuration lookups of the XML layer.
#pragma once

#include <cstdint>
#include <string>

namespace Fundix::Xml::Detail {

// PLACEHOLDER(Core runtime: application and configuration store) stands for
// the root view of the application's configuration, reached through
// Fundix::Service::GetApp() and its configuration, and its int64 getter.
// Until those exist there is no application, so every lookup misses and the
// caller's default stands, as with the empty scratch configuration that
// replaces a missing application. Tests fill the table below in place of a
// configuration file.
//
// Like Config::View's getter: false (value untouched) when the key is
// absent; a value that is not a decimal integer throws
// NumberFormatException "Config Value not an integer".
bool GetAppConfigInt64(const std::string& key, int64_t& value);

// Tests only: sets or clears the stand-in configuration.
void SetAppConfigValue(const std::string& key, const std::string& value);
void ClearAppConfig();

}  // namespace Fundix::Xml::Detail
