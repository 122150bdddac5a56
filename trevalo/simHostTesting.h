// For the worker's tests against simulated hosts (testing/hostsim): the
// Kopi library set up as the tool sets it up, and the record the database
// would hold for a simulated host.
#pragma once

#include <cstdint>
#include <string>

#include "testing/hostsim/hostsim.h"
#include "trevalo/hostInfo.h"
#include "trevalo/kopiStartup.h"

namespace TrevaloTesting {

inline bool InitToolKopi() { return Trevalo::InitKopi(-1); }

// The host's address, authd port and certificate thumbprint; its DNS name
// is its name, which its certificate names.
inline void FillSimHostInfo(const SimHost& sim, Trevalo::HostInfo& host) {
   host.name = sim.name;
   host.dnsName = sim.name;
   host.ipAddress = sim.address;
   host.expectedSslThumbprint = sim.thumbprint;
   host.authdPort = std::to_string(sim.authdPort);
}

}  // namespace TrevaloTesting
