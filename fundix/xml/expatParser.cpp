#include "fundix/xml/expatParser.h"

#include <expat.h>

#include <cstdlib>
#include <new>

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

void Count(ExpatParser::Account* account, bool tables, int64_t delta) {
   if (account == nullptr) {
      return;
   }
   if (!tables) {
      account->buffer += delta;
   } else if (delta >= 0) {
      account->tables.Add(static_cast<uint64_t>(delta));
   } else {
      account->tables.Credit(static_cast<uint64_t>(-delta));
   }
}

// Whether a table block may grow by delta bytes; notes a refusal (a text
// made outside expat's allocator, which this is not).
bool Allowed(ExpatParser::Account* account, bool tables, size_t delta) {
   if (account == nullptr || !tables || account->tables.Fits(delta)) {
      return true;
   }
   if (account->refusal.empty()) {
      try {
         account->refusal = account->tables.Refusal(delta);
      } catch (...) {
         account->refusal = "XML parser takes too much memory";
      }
   }
   return false;
}

void* CountedMalloc(size_t size) {
   const Scope scope = tScope;
   if (size > (kTableBit >> 1) || !Allowed(scope.account, scope.tables, size)) {
      return nullptr;
   }
   auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + size));
   if (header == nullptr) {
      return nullptr;
   }
   header->account = scope.account;
   header->sizeAndKind = size | (scope.tables ? kTableBit : 0);
   Count(scope.account, scope.tables, static_cast<int64_t>(size));
   return header + 1;
}

void CountedFree(void* block) {
   if (block == nullptr) {
      return;
   }
   Header* header = HeaderOf(block);
   const bool tables = (header->sizeAndKind & kTableBit) != 0;
   Count(header->account, tables, -static_cast<int64_t>(header->sizeAndKind & ~kTableBit));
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
   if (size > (kTableBit >> 1) || (size > old && !Allowed(account, tables, size - old))) {
      return nullptr;
   }
   auto* moved = static_cast<Header*>(std::realloc(header, sizeof(Header) + size));
   if (moved == nullptr) {
      return nullptr;
   }
   moved->sizeAndKind = size | (tables ? kTableBit : 0);
   Count(account, tables, static_cast<int64_t>(size) - static_cast<int64_t>(old));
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

ExpatParser::Counting::Counting(ExpatParser& parser, bool tables)
   : _account(tScope.account), _tables(tScope.tables) {
   tScope = {parser._account.get(), tables};
}

ExpatParser::Counting::~Counting() { tScope = {_account, _tables}; }

}  // namespace Fundix::Xml
