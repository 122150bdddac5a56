// Fuzzes the refusal of paths that climb above their start with any bytes:
// the check throws the InvalidArgument fault with the property path "path"
// exactly when a ".." component would take the depth below zero, counted
// here independently over the "/"-separated components.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/qorUtilFile.h"
#include "idlex/core/types.h"
#include "testing/morvik/testVersions.h"

namespace {

bool Climbs(const std::string& path) {
   long depth = 0;
   size_t start = 0;
   while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) {
         end = path.size();
      }
      const std::string part = path.substr(start, end - start);
      if (part == "..") {
         if (--depth < 0) {
            return true;
         }
      } else if (!part.empty() && part != ".") {
         ++depth;
      }
      start = end + 1;
   }
   return false;
}

}  // namespace

// The faults thrown are types of the core package: known before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
   TrevaloTesting::RegisterCoreTypes();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   const std::string path(reinterpret_cast<const char*>(data), size);
   bool threw = false;
   try {
      CheckForRelativeFilePath(path);
   } catch (const Morvik::Fault::InvalidArgument::Exception& e) {
      threw = e.GetFault()->GetInvalidProperty().GetValue() == "path";
   }
   if (threw != Climbs(path)) {
      abort();
   }
   return 0;
}
