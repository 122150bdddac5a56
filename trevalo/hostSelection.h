// Check mode's choice of hosts: the ids named in the host-id file (-i).
#pragma once

#include <cstddef>
#include <cstdint>

#include "trevalo/hostInfo.h"

namespace Trevalo {

// Bounds of the host-id file, which may name anything (-i /dev/zero): an id
// is a number, and a list of every host of a large site stays far below.
inline constexpr size_t kMaxHostIdLineBytes = 4096;
inline constexpr uint64_t kMaxHostIdFileBytes = 64 * 1024 * 1024;

// Appends to selectedHosts every host of allHosts whose id stands in the
// file, in the order of allHosts. Each line names one id: the text before
// its first comma, or the whole line; nothing is trimmed and repeated ids
// count once. The file exception leaves when the file cannot be read; a
// line longer than kMaxHostIdLineBytes (its terminator not counted) or a
// file longer than kMaxHostIdFileBytes throws a Fundix::Exception that
// says so, before more is read.
void SelectHostsFromFile(const char* path, const HostList& allHosts, HostList& selectedHosts);

}  // namespace Trevalo
