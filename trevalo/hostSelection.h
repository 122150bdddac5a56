// Check mode's choice of hosts: the ids named in the host-id file (-i).
#pragma once

#include "trevalo/hostInfo.h"

namespace Trevalo {

// Appends to selectedHosts every host of allHosts whose id stands in the
// file, in the order of allHosts. Each line names one id: the text before
// its first comma, or the whole line; nothing is trimmed and repeated ids
// count once. The file exception leaves when the file cannot be read.
void SelectHostsFromFile(const char* path, const HostList& allHosts, HostList& selectedHosts);

}  // namespace Trevalo
