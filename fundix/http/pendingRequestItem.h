// The handle of an outstanding request or connection request: a scheduled
// item that can also be cancelled with a reason, which the requester's
// completion then receives.
#pragma once

#include "fundix/system/threadPool.h"

namespace Fundix::Http {

class PendingRequestItem : public virtual System::ScheduledItem {
public:
   // Cancel is CancelWithError(null): the completion gets CanceledException.
   virtual bool CancelWithError(Exception* reason) = 0;
};

}  // namespace Fundix::Http
