/*
 * Builds the refusal text and throws it out of line, so the inlined Charge holds only a check and
 * a call.
 */
#include "fundix/main/memoryBudget.h"

namespace Fundix {

std::string MemoryBudget::Refusal(uint64_t bytes) const {
   return std::string(_what) + " takes too much memory: " + std::to_string(_charged + bytes) +
          " bytes (max: " + std::to_string(_limit) + ")";
}

void MemoryBudget::Refuse(uint64_t bytes) const { throw MemoryBudgetException(Refusal(bytes)); }

}  // namespace Fundix
