// Values produced by real peers for the managed-object runtime's tests.
#pragma once

#include <string>
#include <vector>

#include "fundix/system/dateTime.h"

namespace TrevaloTesting {

// What `c++filt -t` makes of a raw run-time type name; "" when it cannot run.
std::string Demangle(const std::string& name);

// One instant, 2024-02-29 23:45:12.345678 UTC, as python3's datetime writes
// its wall-clock fields at the offsets 0, +05:30, -08:00 and +14:00 (the
// last two fall on different days); empty when python3 cannot run.
std::vector<Fundix::System::DateTime> OneInstantAtSeveralOffsets();

}  // namespace TrevaloTesting
