#include "idlex/jex/packageList.h"

#include <cstdio>
#include <exception>
#include <string>

#include "fundix/main/exception.h"
#include "fundix/system/processExit.h"

namespace Jex {

void ExitOnPackageRegistrationFailure() {
   std::string reason;
   try {
      throw;
   } catch (const std::exception& e) {
      // The runtime's exceptions are standard exceptions too.
      reason = e.what();
   } catch (...) {
      reason = "unknown exception";
   }
   std::fprintf(stderr, "Registering the object model's packages failed: %s\n", reason.c_str());
   std::fflush(stderr);
   Fundix::System::ExitProcess(255);
}

}  // namespace Jex
