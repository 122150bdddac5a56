// An account of the memory that what one document of a peer makes us
// build may take: a limit and what has been charged so far. Every builder
// of the document charges it (the cost model is fundix/main/heapBytes.h),
// so that no count of bytes or elements read has to stand for memory: an
// empty element costs a hundred times its markup. A refusal names the
// account and its limit: "<what> takes too much memory: N bytes (max: M)".
//
// Charge is for what is about to be allocated: it throws before the
// allocation that would pass the limit, so nothing past it is ever made.
// Add and Fits are for a builder that measures what it made and checks at
// points of its own. Credit gives back what was freed before the document
// ended. Not thread-safe: one account serves one document on one thread.
#pragma once

#include <cstdint>
#include <string>

#include "fundix/main/exception.h"

namespace Fundix {

// Thrown by Charge; its message is the account's refusal.
class MemoryBudgetException : public Exception {
public:
   explicit MemoryBudgetException(const std::string& message) : Exception(message) {}
   FUNDIX_EXCEPTION_COPY_OPERATIONS(MemoryBudgetException)
};

class MemoryBudget {
public:
   static constexpr uint64_t kNoLimit = INT64_MAX;

   // what names the account in its refusal ("XML document") and outlives it.
   MemoryBudget(const char* what, uint64_t limit) : _what(what), _limit(limit) {}

   // Nothing charged, for the next document.
   void Restart() {
      _charged = 0;
      _peak = 0;
   }

   uint64_t Limit() const { return _limit; }
   // For an account that outlives one document (what a reused parser keeps
   // stays charged), the limit of the next.
   void SetLimit(uint64_t limit) { _limit = limit; }
   uint64_t Charged() const { return _charged; }
   // The most that was charged at once since the start.
   uint64_t Peak() const { return _charged > _peak ? _charged : _peak; }

   // Whether bytes more would stay within the limit.
   bool Fits(uint64_t bytes) const { return bytes <= _limit && _charged <= _limit - bytes; }

   // Charges bytes about to be allocated; throws MemoryBudgetException, and
   // charges nothing, when they would pass the limit.
   // Inline: the readers of a peer's document charge a few times for every
   // value.
   [[gnu::always_inline]] void Charge(uint64_t bytes) {
      if (!Fits(bytes)) [[unlikely]] {
         Refuse(bytes);
      }
      _charged += bytes;
   }
   // Charges bytes without a check (what was made already).
   void Add(uint64_t bytes) { _charged += bytes; }
   // Gives back bytes that were charged and have been freed.
   void Credit(uint64_t bytes) {
      if (_charged > _peak) {
         _peak = _charged;
      }
      _charged -= bytes < _charged ? bytes : _charged;
   }

   // The refusal of what is charged and bytes more.
   std::string Refusal(uint64_t bytes = 0) const;
   [[noreturn, gnu::cold]] void Refuse(uint64_t bytes) const;

private:
   const char* const _what;
   uint64_t _limit;
   uint64_t _charged = 0;
   uint64_t _peak = 0;
};

}  // namespace Fundix
