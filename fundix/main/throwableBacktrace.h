// The part of a throwable's backtrace that the print formatter appends to a
// formatted exception: the frames above the exception's own construction.
#pragma once

#include <cstdint>
#include <vector>

#include "fundix/main/writer.h"

namespace Fundix {

class Throwable;

namespace Detail {

// Writes "\n" and at most maxFrames frames of throwable's backtrace, starting
// at the first frame that differs from exceptionFrames (the innermost frames
// every exception shares, learnt at start-up). Nothing for maxFrames below 1
// or a throwable without a backtrace.
void WriteThrowableBacktrace(Writer* writer, const Throwable& throwable, int32_t maxFrames,
                             const std::vector<void*>& exceptionFrames);

}  // namespace Detail
}  // namespace Fundix
