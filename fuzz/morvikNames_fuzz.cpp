// Fuzzes the lookups that take names from hosts' answers: a type name, a wire
// type name or a wire method name either finds what it names or raises the
// lookup's own exception. Three slices of the input check that the order of
// property paths stays antisymmetric and transitive.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fundix/main/exception.h"
#include "morvik/propertyPath.h"
#include "morvik/type.h"
#include "morvik/typeMap.h"
#include "morvik/version.h"
#include "testing/morvik/testVersions.h"

namespace {

int Sign(int32_t value) { return (value > 0) - (value < 0); }

void CheckTypeName(const std::string& name) {
   size_t brackets = name.rfind("[]");
   std::string expected = brackets == std::string::npos ? name : name.substr(0, brackets) + "[]";
   try {
      Morvik::Type* type = Morvik::GetTypeMap()->GetType(name);
      if (type == nullptr || type->GetName() != expected) {
         abort();
      }
   } catch (const Fundix::TypeMismatchException& e) {
      if (std::string(e.what()) != name.c_str()) {
         abort();
      }
   }
}

void CheckWireNames(Morvik::Version* version, const std::string& name) {
   try {
      Morvik::Type* type = version->GetWsdlType(name);
      if (type == nullptr) {
         abort();
      }
   } catch (const Fundix::NotFoundException&) {
   }
   try {
      version->GetWsdlMethod(name);
      abort();  // no methods are registered
   } catch (const Fundix::NotFoundException&) {
   }
}

void CheckOrder(const std::string& a, const std::string& b, const std::string& c) {
   int ab = Sign(Morvik::ComparePropertyPaths(a, b));
   int bc = Sign(Morvik::ComparePropertyPaths(b, c));
   int ac = Sign(Morvik::ComparePropertyPaths(a, c));
   if (ab != -Sign(Morvik::ComparePropertyPaths(b, a)) || (ab == 0) != (a == b)) {
      abort();
   }
   if (ab <= 0 && bc <= 0 && ac > 0) {
      abort();
   }
   if (ab >= 0 && bc >= 0 && ac < 0) {
      abort();
   }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   static const bool ready = [] {
      TrevaloTesting::RegisterCoreTypes();
      Morvik::FinalizeTypes();
      return true;
   }();
   (void)ready;
   std::string text(reinterpret_cast<const char*>(data), size);
   CheckTypeName(text);
   CheckWireNames(Morvik::GetVersion("idlex.version.version0"), text);
   CheckWireNames(Morvik::GetVersion("idlex.version.version2"), text);
   CheckWireNames(Morvik::GetInternalVersion("idlex.version.version2"), text);
   size_t third = size / 3;
   CheckOrder(text.substr(0, third), text.substr(third, third), text.substr(2 * third));
   return 0;
}
