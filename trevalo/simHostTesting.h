// For the worker's tests against simulated hosts (testing/hostsim): the
// Kopi library set up as the tool sets it up, and the record the database
// would hold for a simulated host.
#pragma once

#include <cstdint>
#include <string>

#include "lib/kopilib/kopi.h"
#include "testing/hostsim/hostsim.h"
#include "trevalo/hostInfo.h"

namespace TrevaloTesting {

inline bool InitToolKopi() {
   const int32_t timeouts[7] = {-1, -1, -1, -1, 0, 0, 0};
   return Kopi_Init(3, nullptr, false, nullptr, timeouts);
}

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
