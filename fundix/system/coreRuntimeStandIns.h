// Services of the core runtime that the system layer calls and that are not
// there yet. Each function keeps the behaviour its callers rely on; the
// callers switch to the real service when it lands.
#pragma once

#include <map>
#include <string>

namespace Fundix::System::CoreStandIn {

// PLACEHOLDER(Core runtime: application and configuration store) stands for
// the string read of the root view of Fundix::Service::GetApp()'s
// configuration: true and the value when the key is present, false (value
// untouched) when absent. Without an application it throws
// NotInitializedException, as GetApp does. Until the application exists
// there is none, unless a test installs a root configuration below.
bool ReadAppRootConfigString(const std::string& key, std::string& value);

// Tests only: installs a root configuration (an application exists from then
// on) or, with null, removes it again.
void SetAppRootConfigForTest(const std::map<std::string, std::string>* values);

}  // namespace Fundix::System::CoreStandIn
