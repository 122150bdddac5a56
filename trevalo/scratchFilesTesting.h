// For tests of the scratch-file registry (scratchFiles.h) and of the code
// that registers files in it.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "trevalo/scratchFiles.h"

namespace TrevaloTesting {

// The registry's lock, to be held as a thread that registers or forgets a
// file holds it.
std::mutex& ScratchFilesTestSeam_RegistryLock();

// Every registered name, in order. It allocates while it holds the
// registry's lock, as nothing else may: for tests only.
std::vector<std::string> ScratchFilesTestSeam_Names();

// The registry is process-wide: a test whose code registers files and
// leaves them registered (a fetch without a report) forgets, when this
// goes, every name that was registered while it lived.
class ScratchFilesForgottenAtEnd {
public:
   ScratchFilesForgottenAtEnd() : _before(ScratchFilesTestSeam_Names()) {}
   ~ScratchFilesForgottenAtEnd() {
      for (const std::string& name : ScratchFilesTestSeam_Names()) {
         if (!std::binary_search(_before.begin(), _before.end(), name)) {
            Trevalo::ForgetScratchFile(name);
         }
      }
   }
   ScratchFilesForgottenAtEnd(const ScratchFilesForgottenAtEnd&) = delete;
   ScratchFilesForgottenAtEnd& operator=(const ScratchFilesForgottenAtEnd&) = delete;

private:
   std::vector<std::string> _before;
};

}  // namespace TrevaloTesting
