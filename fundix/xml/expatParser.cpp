#include "fundix/xml/expatParser.h"

#include <expat.h>

#include <cstdlib>
#include <new>

#include "fundix/main/heapBytes.h"

namespace Fundix::Xml {

namespace {

// Whose allocations expat makes on this thread now, and of what kind: set
// by the scopes around each call.
struct Scope {
   ExpatParser::Account* account = nullptr;
   bool tables = true;
};
thread_local Scope tScope;

// Ahead of every block: the account it counts in and its size, the top bit
// telling a table's block from the buffer's. 16 bytes keep malloc's
// alignment.
struct alignas(16) Header {
   ExpatParser::Account* account;
   uint64_t sizeAndKind;
};
static_assert(sizeof(Header) == 16);

constexpr uint64_t kTableBit = uint64_t{1} << 63;

Header* HeaderOf(void* block) { return static_cast<Header*>(block) - 1; }

// What a block of size bytes takes of the heap, its header included.
int64_t Cost(size_t size) {
   return static_cast<int64_t>(HeapBytes::HeapBlock(sizeof(Header) + size));
}

void Count(ExpatParser::Account* account, bool tables, int64_t delta) {
   if (account == nullptr) {
      return;
   }
   (tables ? account->tables : account->buffer) += delta;
   if (account->budget == nullptr) {
      return;
   }
   if (delta >= 0) {
      account->budget->Add(static_cast<uint64_t>(delta));
   } else {
      account->budget->Credit(static_cast<uint64_t>(-delta));
   }
}

// Whether a block may grow by delta bytes within the document's budget;
// notes a refusal (a text made outside expat's allocator, which this is
// not).
bool Allowed(ExpatParser::Account* account, int64_t delta) {
   if (account == nullptr || account->budget == nullptr ||
       account->budget->Fits(static_cast<uint64_t>(delta))) {
      return true;
   }
   if (account->refusal.empty()) {
      try {
         account->refusal = account->budget->Refusal(static_cast<uint64_t>(delta));
      } catch (...) {
         account->refusal = "XML document takes too much memory";
      }
   }
   return false;
}

void* CountedMalloc(size_t size) {
   const Scope scope = tScope;
   if (size > (kTableBit >> 1) || !Allowed(scope.account, Cost(size))) {
      return nullptr;
   }
   auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + size));
   if (header == nullptr) {
      return nullptr;
   }
   header->account = scope.account;
   header->sizeAndKind = size | (scope.tables ? kTableBit : 0);
   Count(scope.account, scope.tables, Cost(size));
   return header + 1;
}

void CountedFree(void* block) {
   if (block == nullptr) {
      return;
   }
   Header* header = HeaderOf(block);
   const bool tables = (header->sizeAndKind & kTableBit) != 0;
   Count(header->account, tables, -Cost(header->sizeAndKind & ~kTableBit));
   std::free(header);
}

void* CountedRealloc(void* block, size_t size) {
   if (block == nullptr) {
      return CountedMalloc(size);
   }
   Header* header = HeaderOf(block);
   ExpatParser::Account* account = header->account;
   const bool tables = (header->sizeAndKind & kTableBit) != 0;
   const size_t old = header->sizeAndKind & ~kTableBit;
   // realloc may move the block: the old one and the new, for a moment.
   if (size > (kTableBit >> 1) || (size > old && !Allowed(account, Cost(size)))) {
      return nullptr;
   }
   auto* moved = static_cast<Header*>(std::realloc(header, sizeof(Header) + size));
   if (moved == nullptr) {
      return nullptr;
   }
   moved->sizeAndKind = size | (tables ? kTableBit : 0);
   Count(account, tables, Cost(size) - Cost(old));
   return moved + 1;
}

const XML_Memory_Handling_Suite kCounted = {CountedMalloc, CountedRealloc, CountedFree};

}  // namespace

ExpatParser::ExpatParser() : _account(std::make_unique<Account>()) {
   Tables counting(*this);
   _parser = XML_ParserCreate_MM(nullptr, &kCounted, nullptr);
   if (_parser == nullptr) {
      throw std::bad_alloc();
   }
}

ExpatParser::~ExpatParser() {
   if (_parser != nullptr) {
      XML_ParserFree(_parser);
   }
}

void ExpatParser::ChargeTo(MemoryBudget* budget) {
   Account& account = *_account;
   const uint64_t held = static_cast<uint64_t>(account.tables + account.buffer);
   if (account.budget != nullptr) {
      account.budget->Credit(held);
   }
   account.budget = budget;
   if (budget != nullptr) {
      budget->Add(held);
   }
}

ExpatParser::Counting::Counting(ExpatParser& parser, bool tables)
   : _account(tScope.account), _tables(tScope.tables) {
   tScope = {parser._account.get(), tables};
}

ExpatParser::Counting::~Counting() { tScope = {_account, _tables}; }

}  // namespace Fundix::Xml
