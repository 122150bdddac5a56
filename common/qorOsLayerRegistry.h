// The server's registry: values kept under "registry." in the process
// configuration, addressed by a section and a name. Section "DB", name "3"
// is the key "registry.DB.key_3" (the element key_3 in DB in registry under
// the configuration root); an empty section drops its level. None of these
// lets a runtime exception out: reads give the default, writes false, and
// the failure is logged.
#pragma once

#include <cstdint>
#include <string>

namespace QorOsLayer {

std::string MakeRegistryKey(const std::string& section, const std::string& name);

// The stored text, or the default when the key is absent or unreadable.
std::string ReadRegistryValue(const std::string& defaultValue, const std::string& section,
                              const std::string& name);
// True when the value is set and the configuration saved to its file. A
// failed save keeps the value in memory for this process.
bool WriteRegistryValue(const std::string& value, const std::string& section,
                        const std::string& name);
int32_t ReadRegistryInt(int32_t defaultValue, const std::string& section, const std::string& name);
bool WriteRegistryInt(int32_t value, const std::string& section, const std::string& name);

}  // namespace QorOsLayer
