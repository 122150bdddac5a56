// Fuzzes the version texts of the server's utility unit. The input is cut
// at its first two NULs into a pattern (or first version), a version and
// a build.
//   - Matching never throws.
//   - Product and module comparisons either throw the InvalidArgument fault
//     both ways round or answer -1, 0 or 1 antisymmetrically; a version
//     that parses equals itself.
//   - Pakbin comparison never throws and its sign is antisymmetric.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/qorUtilVersion.h"
#include "idlex/core/types.h"
#include "testing/morvik/testVersions.h"

namespace {

void Check(bool condition) {
   if (!condition) {
      abort();
   }
}

int Sign(int32_t value) { return (value > 0) - (value < 0); }

template <class Compare>
void CheckOrder(Compare compare, const std::string& a, const std::string& b) {
   int32_t forward = 0;
   int32_t backward = 0;
   bool forwardThrew = false;
   bool backwardThrew = false;
   try {
      forward = compare(a, b);
   } catch (const Morvik::Fault::InvalidArgument::Exception&) {
      forwardThrew = true;
   }
   try {
      backward = compare(b, a);
   } catch (const Morvik::Fault::InvalidArgument::Exception&) {
      backwardThrew = true;
   }
   Check(forwardThrew == backwardThrew);
   if (!forwardThrew) {
      Check(forward >= -1 && forward <= 1 && backward == -forward);
   }
   // Against "e.x.p" nothing else is read, so a itself may still throw.
   try {
      Check(compare(a, a) == 0);
   } catch (const Morvik::Fault::InvalidArgument::Exception&) {
   }
}

std::string Next(const std::string& input, size_t& at) {
   size_t end = input.find('\0', at);
   if (end == std::string::npos) {
      end = input.size();
   }
   std::string part = input.substr(at < input.size() ? at : input.size(), end - at);
   at = end + 1;
   return part;
}

}  // namespace

// The faults thrown are types of the core package: known before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
   TrevaloTesting::RegisterCoreTypes();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   const std::string input(reinterpret_cast<const char*>(data), size);
   size_t at = 0;
   const std::string first = Next(input, at);
   const std::string second = Next(input, at);
   const std::string build = Next(input, at);

   QorUtil_MatchProductVersion(first, second, build);
   CheckOrder(QorUtil_CmpProductVersion, first, second);
   CheckOrder(QorUtil_CmpModuleVersion, first, second);
   Check(Sign(QorUtil_CmpPakbinVersion(first, second)) ==
         -Sign(QorUtil_CmpPakbinVersion(second, first)));
   Check(QorUtil_CmpPakbinVersion(first, first) == 0);
   return 0;
}
