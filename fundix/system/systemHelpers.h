// Free helpers of the system layer: the limit arithmetic both thread-pool
// families share (the check before new limits, the corrections of the
// maxima), canonical paths, and the host's name and UUID.
#pragma once

#include <cstdint>
#include <string>

#include "fundix/system/threadPool.h"

namespace Fundix::System {

// Returns when a pool may go from the current limits to the requested ones:
// maximums only grow and minimums stay at or below them. Otherwise throws
// InvalidArgumentException naming the first limit that fails.
void ValidateThreadPoolConfig(const ThreadPool::ThreadInfo& current,
                              const ThreadPool::ThreadInfo& requested);

// "TaskMaxCorrection" and "IoMaxCorrection" of a pool's view (0 when the view
// or the key is absent): what a pool adds to its configured maxima and to
// every maximum SetConfig is given.
struct ThreadMaxCorrections {
   int32_t task = 0;
   int32_t io = 0;
};
ThreadMaxCorrections ReadThreadMaxCorrections(Service::Config::View* view);

// The construction check of both families: a corrected maximum below its
// minimum throws InvalidArgumentException "'<minKey>' is greater than
// '<maxKey>'".
void CheckThreadLimitOrder(int32_t min, int32_t correctedMax, const char* minKey,
                           const char* maxKey);

// SetConfig's arithmetic, the same in both families: the corrections are
// read from view again and taken off the stored maxima, requested is checked
// against what remains (ValidateThreadPoolConfig, which may throw), and the
// limits to store are returned with the corrections added to its maxima.
ThreadPool::ThreadInfo CorrectThreadPoolConfig(Service::Config::View* view,
                                               const ThreadPool::ThreadInfo& stored,
                                               const ThreadPool::ThreadInfo& requested);

// The absolute path with links, "." and ".." resolved; SystemException with
// the errno of the resolution when that fails.
std::string GetCanonicalPath(const std::string& path);

// Empty when unknown.
std::string GetHostName();
std::string GetHostUuid();

}  // namespace Fundix::System
