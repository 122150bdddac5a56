#include "trevalo/agentFiles.h"

#include <string>

#include "fundix/main/exception.h"
#include "trevalo/workingFiles.h"

namespace Trevalo {

namespace {

void CheckAgentFile(const char* path) {
   Fundix::System::ScopedHandle handle;
   if (!OpenWorkingFile(path, "check agent file", handle)) {
      throw Fundix::Exception(std::string("The check agent file ") + path +
                              " is missing from the working folder.");
   }
}

}  // namespace

void CheckAgentFiles() {
   CheckAgentFile(kLocalAgent);
   CheckAgentFile(kLocalSignature);
}

}  // namespace Trevalo
