// An expat parser that counts the memory it holds. expat keeps beside its
// input buffer tables that grow with what a document declares or names: a
// declaration of the document type, every distinct element and attribute
// name, the attributes of the start tag being read, their values. None of
// that reaches a handler, so no count of the tree or of the values built
// from a document sees it, and a document of distinct names holds six times
// its bytes in them. So the parser's memory functions count every block,
// and those of the tables may be held to a limit: past it expat's
// allocation fails, which expat reports as running out of memory, and the
// parse ends cleanly. The input buffer is counted apart and not limited
// here: what it holds is one unfinished markup token, which the feed
// bounds (expatFeed.h).
//
// One thread uses a parser at a time. The allocations of a call are told
// apart by the scope the caller opens around it (Tables, Buffer). The
// tables' account is a MemoryBudget, as the tree's and an answer's are.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fundix/main/memoryBudget.h"

struct XML_ParserStruct;

namespace Fundix::Xml {

class ExpatParser {
public:
   // With no encoding given and no namespace processing; throws
   // std::bad_alloc when expat cannot make one.
   ExpatParser();
   ~ExpatParser();
   ExpatParser(const ExpatParser&) = delete;
   ExpatParser& operator=(const ExpatParser&) = delete;

   XML_ParserStruct* Get() const { return _parser; }

   // Bytes expat holds in its tables (everything but the input buffer), and
   // in its input buffer.
   int64_t TableBytes() const { return static_cast<int64_t>(_account->tables.Charged()); }
   int64_t BufferBytes() const { return _account->buffer; }

   // The most the tables may hold; kNoLimit sets none. What expat keeps
   // from one document to the next stays charged.
   void SetTableLimit(uint64_t bytes) { _account->tables.SetLimit(bytes); }
   uint64_t TableLimit() const { return _account->tables.Limit(); }
   // Whether an allocation was refused for the limit since the last Forget,
   // and the refusal: "XML parser takes too much memory: N bytes (max: M)",
   // N the tables' bytes with the block refused.
   bool Refused() const { return !_account->refusal.empty(); }
   const std::string& Refusal() const { return _account->refusal; }
   void Forget() { _account->refusal.clear(); }

   static constexpr uint64_t kNoLimit = MemoryBudget::kNoLimit;

   // The tables' bound of a document whose names and declarations may take
   // names bytes and one start tag's values text bytes, twice over (expat's
   // pools grow by doubling); kNoLimit where either is that large.
   static uint64_t TableLimitFor(uint64_t names, uint64_t text) {
      if (names >= kNoLimit || text >= (kNoLimit - names) / 2) {
         return kNoLimit;
      }
      return names + 2 * text;
   }

   struct Account {
      MemoryBudget tables{"XML parser", MemoryBudget::kNoLimit};
      int64_t buffer = 0;
      std::string refusal;
   };

   // Open around every call into expat that may allocate: parsing,
   // resetting, setting handlers (Tables), and XML_GetBuffer (Buffer).
   // Calls that only free (XML_ParserFree) need none.
   class Counting {
   public:
      ~Counting();
      Counting(const Counting&) = delete;
      Counting& operator=(const Counting&) = delete;

   protected:
      Counting(ExpatParser& parser, bool tables);

   private:
      Account* _account;
      bool _tables;
   };
   class Tables : public Counting {
   public:
      explicit Tables(ExpatParser& parser) : Counting(parser, true) {}
   };
   class Buffer : public Counting {
   public:
      explicit Buffer(ExpatParser& parser) : Counting(parser, false) {}
   };

private:
   // Its own block, so that its address stays while blocks refer to it.
   std::unique_ptr<Account> _account;
   XML_ParserStruct* _parser = nullptr;
};

}  // namespace Fundix::Xml
