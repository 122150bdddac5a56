// Free helpers of the system layer: the check a thread pool runs before it
// takes new thread limits, canonical paths, and the host's name and UUID.
#pragma once

#include <string>

#include "fundix/system/threadPool.h"

namespace Fundix::System {

// Returns when a pool may go from the current limits to the requested ones:
// maximums only grow and minimums stay at or below them. Otherwise throws
// InvalidArgumentException naming the first limit that fails.
void ValidateThreadPoolConfig(const ThreadPool::ThreadInfo& current,
                              const ThreadPool::ThreadInfo& requested);

// The absolute path with links, "." and ".." resolved; SystemException with
// the errno of the resolution when that fails.
std::string GetCanonicalPath(const std::string& path);

// Empty when unknown.
std::string GetHostName();
std::string GetHostUuid();

}  // namespace Fundix::System
