// The packages of the test programs that link this file directly: the
// tool's, with the check package (both checkers) and the guest process of
// idlex/gen/testdata between the API package and the core package.
#include "idlex/jex/packageList.h"
#include "idlex/test/check/types.h"
#include "idlex/test/guest/types.h"
#include "testing/morvik/testVersions.h"

namespace {

struct MarkRegistered {
   MarkRegistered() { TrevaloTesting::MarkPackagesRegistered(); }
};

using TestPackages = Jex::PackageList<Morvik::Registration::IdlexReflect::TypeRegistrar,
                                      Morvik::Registration::IdlexJex::TypeRegistrar,
                                      Morvik::Registration::IdlexTestCheck::TypeRegistrar,
                                      Morvik::Registration::IdlexTestGuest::TypeRegistrar,
                                      Morvik::Registration::IdlexCore::TypeRegistrar,
                                      MarkRegistered>;

const TestPackages gPackages;

}  // namespace
