// Registration of the object model's packages. A registrar left in a static
// library never runs, since the linker drops an object file nothing refers
// to, so each program names its packages in one explicit list, run from a
// static object in a file the program links directly:
//
//    const Jex::ToolPackages gPackages;  // registers before main
//
// The order is the one the version records depend on: the reflection
// package first (its core versions keep its record), then the API packages,
// then the core package.
#pragma once

#include "idlex/core/types.h"
#include "idlex/jex/types.h"
#include "idlex/reflect/types.h"

namespace Jex {

// Writes "Registering the object model's packages failed: " and the
// reason of the exception being handled to standard error and ends the
// process with status 255. Call it only inside a handler.
[[noreturn]] void ExitOnPackageRegistrationFailure();

// Constructs the registrars in order; whatever one throws ends the process
// through ExitOnPackageRegistrationFailure, never std::terminate.
template <class... Registrars>
struct PackageList {
   PackageList() {
      try {
         (Registrars(), ...);
      } catch (...) {
         ExitOnPackageRegistrationFailure();
      }
   }
};

// The check tool's packages, in registration order.
using ToolPackages = PackageList<Morvik::Registration::IdlexReflect::TypeRegistrar,
                                 Morvik::Registration::IdlexJex::TypeRegistrar,
                                 Morvik::Registration::IdlexCore::TypeRegistrar>;

}  // namespace Jex
