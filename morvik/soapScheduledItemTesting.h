// For tests only: a step of a scheduled call that fails after its request
// went out, as a failure to enter it in the adapter's table would.
#pragma once

namespace Morvik {

// hook runs right after a scheduled call's request is handed to the user
// agent; what it throws is handled as a failure of that step. Null removes
// it.
void SoapScheduledItemTestSeam_SetAfterSend(void (*hook)());

}  // namespace Morvik
