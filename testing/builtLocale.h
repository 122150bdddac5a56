// A locale the machine may not have installed, built for a test with
// localedef into a folder of the test's own: the test then names the folder
// in LOCPATH and the locale ("tr_TR.UTF-8") in LC_ALL.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace TrevaloTesting {

// Builds <input>.<charmap> (as "tr_TR", "UTF-8") in folder; false where the
// machine lacks localedef or the locale's sources.
inline bool BuildLocale(const std::string& folder, const std::string& input,
                        const std::string& charmap) {
   if (access(("/usr/share/i18n/locales/" + input).c_str(), R_OK) != 0) {
      return false;
   }
   const std::string command = "localedef -i '" + input + "' -f '" + charmap + "' '" + folder +
                               "/" + input + "." + charmap + "' >/dev/null 2>&1";
   return std::system(command.c_str()) == 0;
}

}  // namespace TrevaloTesting
