// The API versions that the managed-object runtime's tests need, registered
// as the core package registers them, until the packages register their own.
#pragma once

namespace TrevaloTesting {

// Registers "idlex.version.version1" and "idlex.version.version2" (empty
// namespace, service namespace "jex25"), each including itself and the older
// ones. Call it before the first use of the type map; calling it again
// changes nothing.
void RegisterTestVersions();

}  // namespace TrevaloTesting
