// Reads the managed hosts from the management server's database.
#pragma once

#include "trevalo/hostInfo.h"

namespace Trevalo {

// Appends one host per row of the host query (QOR_HOST joined with
// QOR_ENTITY), in the database's order. Throws what the database layer
// throws.
void FetchHosts(HostList& hosts);

}  // namespace Trevalo
