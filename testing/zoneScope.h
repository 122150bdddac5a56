// Sets the process's time zone (TZ) while in scope, for tests of local times.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace TrevaloTesting {

class ZoneScope {
public:
   explicit ZoneScope(const char* zone) {
      const char* old = getenv("TZ");
      _hadOld = old != nullptr;
      if (_hadOld) _old = old;
      setenv("TZ", zone, 1);
      tzset();
   }
   ~ZoneScope() {
      if (_hadOld) {
         setenv("TZ", _old.c_str(), 1);
      } else {
         unsetenv("TZ");
      }
      tzset();
   }
   ZoneScope(const ZoneScope&) = delete;
   ZoneScope& operator=(const ZoneScope&) = delete;

private:
   bool _hadOld = false;
   std::string _old;
};

}  // namespace TrevaloTesting
