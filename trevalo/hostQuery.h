// Reads the managed hosts from the management server's database.
#pragma once

#include <cstdint>

#include "fundix/main/logger.h"
#include "trevalo/hostInfo.h"

namespace JexKdb {
class Kdb;
}

namespace Trevalo {

// Rows of the host query read from the server at a time, where the driver
// streams them: memory stays bounded by a block, whatever the number of
// hosts, and a block is large enough that its round trip costs little.
constexpr int32_t kHostRowsPerBlock = 4096;

// Rows the driver hands over per call, into buffers bound to the columns
// read: one call for many rows instead of one per row and column.
constexpr int32_t kHostRowsPerFetch = 64;

// Appends one host per row of the host query (QOR_HOST joined with
// QOR_ENTITY and the entity's parent), in the database's order, from the
// database front end's instance 0. A database without the SOAP_PORT and
// AUTHD_PORT columns gives hosts with empty ports. Throws what the database
// layer throws; a statement the database rejects is logged as "Failed to
// fetch hosts: ..." on the tool's logger first.
void FetchHosts(HostList& hosts);

// The same over the given database, logging through logger (may be null).
void FetchHostsFrom(JexKdb::Kdb* kdb, Fundix::Service::Logger* logger, HostList& hosts);

}  // namespace Trevalo
