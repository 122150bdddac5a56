/*
 * Translates between level names and bit masks using two tables that end in a null name. A name is
 * looked up by linear scan, while a mask is turned back into a name by finding its highest bit and
 * using that as an index.
 */
#include "fundix/main/logLevel.h"

#include <cstring>

namespace Fundix::Service {

// Order matters: bit b is named by entry b + 1, because "none" comes first.
constinit const LogLevelEntry logLevelNames[] = {
   {"none", 0},       {"quiet", Level::Quiet},     {"panic", Level::Panic},
   {"error", Level::Error}, {"warning", Level::Warning}, {"info", Level::Info},
   {"verbose", Level::Verbose}, {"trivia", Level::Trivia}, {nullptr, 0},
};

constinit const LogLevelEntry logLevelMasks[] = {
   {"none", 0},   {"quiet", 1}, {"panic", 3},    {"error", 7},    {"warning", 15},
   {"info", 31},  {"verbose", 63}, {"trivia", 127}, {nullptr, 0},
};

// On failure mask is left untouched. "none" succeeds with mask 0, so test the result, not the
// mask.
bool LookupLevelMask(const std::string& name, uint32_t& mask) {
   for (const LogLevelEntry* e = logLevelMasks; e->name != nullptr; ++e) {
      if (name == e->name) {
         mask = e->value;
         return true;
      }
   }
   return false;
}

const char* LevelNameOfHalf(uint32_t half) {
   // Binary search for the highest set bit among bits 0-7 (no name sets bit
   // 7, so it is left out of the answer).
   uint32_t x = half & 0x7F;
   if (x == 0) {
      return "none";
   }
   int bit = 0;
   // Each step halves the range. For 31, bit 4 is in the upper nibble, so x becomes 1 and bit 4;
   // the later tests fail and entry 5 is "info".
   if ((x & 0xF0) != 0) {
      x >>= 4;
      bit += 4;
   }
   if ((x & 0x0C) != 0) {
      x >>= 2;
      bit += 2;
   }
   if ((x & 0x02) != 0) {
      bit += 1;
   }
   return logLevelNames[bit + 1].name;
}

}  // namespace Fundix::Service
