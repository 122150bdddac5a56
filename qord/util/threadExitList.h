// Functions run when the calling thread ends.
#pragma once

namespace QordUtil {

// PLACEHOLDER(Server common library: QordOsLayer::RegisterThreadExitCallback)
// stands for the OS layer's thread-exit list, with the same behaviour:
// appends callback to the calling thread's list; when the thread ends, the
// functions run last registered first, each removed before it is called (one
// registered meanwhile runs as well), then the list is freed. Threads that do
// not end (the main thread at process exit) run none.
void RegisterThreadExitCallback(void (*callback)());

}  // namespace QordUtil
