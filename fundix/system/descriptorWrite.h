// Writing a whole buffer to a file descriptor.
#pragma once

#include <cstdint>
#include <string>

namespace Fundix::System {

// Writes all length bytes, again after short writes and EINTR. A failure
// throws the file exception of its errno for path; a write that makes no
// progress means the device is full (ENOSPC).
void WriteAllToDescriptor(int fd, const char* data, int32_t length, const std::string& path);

}  // namespace Fundix::System
