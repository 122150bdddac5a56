// For tests only: a monitor run's thread that cannot start, as in a process
// that has no thread to spare.
#pragma once

namespace JexKdb {

// While fails is true, the start of each monitor run's thread fails with a
// SystemException before any thread is made.
void KdbSchedulerTestSeam_SetThreadStartFails(bool fails);

}  // namespace JexKdb
