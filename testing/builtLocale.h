// Locales for tests: one the machine may not have installed, built with
// localedef into a folder of the test's own and found through LOCPATH, and
// LC_ALL set in the environment for a scope.
#pragma once

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

#include "testing/tempDir.h"

namespace TrevaloTesting {

// Builds <input>.<charmap> (as "tr_TR", "UTF-8") in a folder of its own and
// names that folder in LOCPATH while it lives; the previous LOCPATH comes
// back at the end. Built() is false where the machine lacks localedef or
// the locale's sources. Made while no other thread reads the environment.
class BuiltLocale {
public:
   BuiltLocale(const std::string& input, const std::string& charmap) {
      if (access(("/usr/share/i18n/locales/" + input).c_str(), R_OK) != 0) {
         return;
      }
      const std::string command = "localedef -i '" + input + "' -f '" + charmap + "' '" +
                                  (_folder / (input + "." + charmap)) + "' >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) {
         return;
      }
      if (const char* before = getenv("LOCPATH")) {
         _before = before;
      }
      setenv("LOCPATH", _folder.Path().c_str(), 1);
      _built = true;
   }
   ~BuiltLocale() {
      if (!_built) {
         return;
      }
      if (_before) {
         setenv("LOCPATH", _before->c_str(), 1);
      } else {
         unsetenv("LOCPATH");
      }
   }
   BuiltLocale(const BuiltLocale&) = delete;
   BuiltLocale& operator=(const BuiltLocale&) = delete;

   bool Built() const { return _built; }

private:
   TempDir _folder;
   bool _built = false;
   std::optional<std::string> _before;
};

// Sets the process's LC_NUMERIC for a scope and gives back the previous one
// at the end, however the scope ends.
class NumericLocale {
public:
   explicit NumericLocale(const char* name) : _before(setlocale(LC_NUMERIC, nullptr)) {
      _set = setlocale(LC_NUMERIC, name) != nullptr;
   }
   ~NumericLocale() { setlocale(LC_NUMERIC, _before.c_str()); }
   NumericLocale(const NumericLocale&) = delete;
   NumericLocale& operator=(const NumericLocale&) = delete;

   bool Set() const { return _set; }

private:
   std::string _before;
   bool _set = false;
};

// Sets LC_ALL in the environment and gives back what was there, with the
// process's LC_CTYPE and LC_NUMERIC, at the end. Made while no other
// thread reads the environment.
class EnvironmentLocale {
public:
   explicit EnvironmentLocale(const char* value)
      : _ctype(setlocale(LC_CTYPE, nullptr)), _numeric(setlocale(LC_NUMERIC, nullptr)) {
      if (const char* before = getenv("LC_ALL")) {
         _before = before;
      }
      setenv("LC_ALL", value, 1);
   }
   ~EnvironmentLocale() {
      if (_before) {
         setenv("LC_ALL", _before->c_str(), 1);
      } else {
         unsetenv("LC_ALL");
      }
      setlocale(LC_CTYPE, _ctype.c_str());
      setlocale(LC_NUMERIC, _numeric.c_str());
   }
   EnvironmentLocale(const EnvironmentLocale&) = delete;
   EnvironmentLocale& operator=(const EnvironmentLocale&) = delete;

private:
   std::optional<std::string> _before;
   std::string _ctype;
   std::string _numeric;
};

}  // namespace TrevaloTesting
