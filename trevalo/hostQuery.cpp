#include "trevalo/hostQuery.h"

#include "fundix/main/exception.h"

namespace Trevalo {

void FetchHosts(HostList& /*hosts*/) {
   // PLACEHOLDER(Database access: host query) stands for the port probe and
   // the host query over the database front end's connection (QordKdb_GetKdb,
   // Kdb::ConnectionGuard, KdbStatement), which are not built yet. Until then
   // no host can be read, and saying so is better than an empty list.
   throw Fundix::NotSupportedException();
}

}  // namespace Trevalo
