// A checked host with the error codes its result file named.
#pragma once

#include <cstdint>
#include <list>
#include <set>

#include "fundix/main/object.h"
#include "fundix/system/dateTime.h"
#include "trevalo/hostInfo.h"

namespace Trevalo {

// A host's error codes as far as the report shows them. Each code the
// catalogue describes (1 to its "Error.total") has a column and a
// description, so it is kept; of the others the host page shows only how
// many distinct ones there were, so only that is kept. The codes come from
// the host: counting the others remembers at most kMaxCountedUndescribed of
// them, and past that many the count stops and says so.
struct ErrorCodes {
   static constexpr size_t kMaxCountedUndescribed = 1000;

   // Ascending, without repeats.
   std::set<int32_t> described;
   // Distinct codes outside 1 to "Error.total", at most
   // kMaxCountedUndescribed; moreUndescribed when there were more.
   uint32_t undescribed = 0;
   bool moreUndescribed = false;

   // Empty: checked and found nothing.
   bool Empty() const { return described.empty() && undescribed == 0; }
   // Every distinct code, as the host page counts them: at least this many
   // when moreUndescribed.
   uint64_t Count() const { return described.size() + undescribed; }
};

class HostResult : public Fundix::ObjectImpl {
public:
   Fundix::Ref<HostInfo> host;
   ErrorCodes errorCodes;
   Fundix::System::DateTime scanTime;
};

using HostResultList = std::list<Fundix::Ref<HostResult>>;

}  // namespace Trevalo
