// The API versions and the core package that the managed-object runtime's
// tests need, registered as the packages register them, until the packages
// register their own.
#pragma once

namespace Morvik {
class TypeMap;
}

namespace TrevaloTesting {

// Test programs that link testing/morvik/testPackages.cpp register the
// packages before main (the tool's, with the check and guest test
// packages); the helpers below then leave the versions and the core package
// as the packages registered them.
void MarkPackagesRegistered();
bool PackagesRegistered();

// Registers "idlex.version.version1" and "idlex.version.version2" (empty
// namespace, service namespace "jex25"), each including itself and the older
// ones; "idlex.query.version.version1" (including "idlex.version.version0");
// and "jex.version.version1", "jex.version.version5" and
// "jex.version.version7" of the test packages, each including the idlex
// versions, the query version and the older jex ones. Call it before the
// first use of the type map; calling it again changes nothing.
void RegisterTestVersions();

// Registers the types of the core package (the dynamic data types and the
// core faults) in map, in the package's order. The root faults of the map's
// built-in types derive from "idlex.DynamicData", so a map is finalized only
// with these.
void AddCoreTypes(Morvik::TypeMap* map);

// The versions and, once per process, the core package in the process-wide
// type map. Call it before the map is finalized.
void RegisterCoreTypes();

}  // namespace TrevaloTesting
