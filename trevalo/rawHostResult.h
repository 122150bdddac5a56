// What the check of one host left behind: the host, the local copy of the
// agent's result file and the time the check ended.
#pragma once

#include <list>
#include <string>

#include "fundix/main/object.h"
#include "fundix/system/dateTime.h"
#include "trevalo/hostInfo.h"

namespace Trevalo {

// Made by the host's work item and never changed once the check runner has
// recorded it.
class RawHostResult : public Fundix::ObjectImpl {
public:
   Fundix::Ref<HostInfo> host;
   // Full local path of the fetched result file; empty when the check failed.
   std::string resultPath;
   // Local time at which the host's check ended.
   Fundix::System::DateTime scanTime;
};

using RawHostResultList = std::list<Fundix::Ref<RawHostResult>>;

}  // namespace Trevalo
