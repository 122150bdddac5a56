// A checked host with the error codes its result file named.
#pragma once

#include <cstdint>
#include <list>
#include <set>

#include "fundix/main/object.h"
#include "fundix/system/dateTime.h"
#include "trevalo/hostInfo.h"

namespace Trevalo {

class HostResult : public Fundix::ObjectImpl {
public:
   Fundix::Ref<HostInfo> host;
   // Ascending, without repeats. Empty: checked and found nothing.
   std::set<int32_t> errorCodes;
   Fundix::System::DateTime scanTime;
};

using HostResultList = std::list<Fundix::Ref<HostResult>>;

}  // namespace Trevalo
