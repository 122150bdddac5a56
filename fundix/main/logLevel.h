// Log levels: one bit each, and the names that set cumulative masks.
#pragma once

#include <cstdint>
#include <string>

namespace Fundix::Service {

namespace Level {
constexpr uint32_t Quiet = 1;
constexpr uint32_t Panic = 2;
constexpr uint32_t Error = 4;
constexpr uint32_t Warning = 8;
constexpr uint32_t Info = 16;
constexpr uint32_t Verbose = 32;
constexpr uint32_t Trivia = 64;
}  // namespace Level

struct LogLevelEntry {
   const char* name;
   uint32_t value;
};

// Each ends with an entry whose name is null. The first gives each name its
// bit, the second the cumulative mask the name sets ("info" is 31).
extern const LogLevelEntry logLevelNames[];
extern const LogLevelEntry logLevelMasks[];

// The cumulative mask of a level name (exact and case-sensitive); false for
// a name that is not in the table.
bool LookupLevelMask(const std::string& name, uint32_t& mask);

// The name of the highest bit set among bits 0-6 of a mask half; "none"
// when none is set.
const char* LevelNameOfHalf(uint32_t half);

}  // namespace Fundix::Service
