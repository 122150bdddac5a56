// An expat parser that counts the memory it holds. expat keeps beside its
// input buffer tables that grow with what a document declares or names: a
// declaration of the document type, every distinct element and attribute
// name, the attributes of the start tag being read, their values. None of
// that reaches a handler, so no count of the tree or of the values built
// from a document sees it, and a document of distinct names holds six times
// its bytes in them; the input buffer holds the markup token left
// unfinished, and grows with it. So the parser's memory functions count
// every block, and may charge each to the memory budget of the document
// being read (ChargeTo): its growth is then bounded with everything else the
// document makes us build, and past the budget expat's allocation fails,
// which expat reports as running out of memory, and the parse ends cleanly.
//
// One thread uses a parser at a time. The allocations of a call are told
// apart by the scope the caller opens around it (Tables, Buffer).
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
   int64_t TableBytes() const { return _account->tables; }
   int64_t BufferBytes() const { return _account->buffer; }

   // From now on every block expat takes or gives back is charged to budget
   // (null: to none), beginning with what it holds now; an allocation that
   // would pass the budget fails. The budget outlives the charging: call
   // ChargeTo(nullptr) before it goes.
   void ChargeTo(MemoryBudget* budget);
   // Whether an allocation was refused for the budget since the last Forget,
   // and the budget's refusal ("<what> takes too much memory: N bytes (max:
   // M)", N with the block refused).
   bool Refused() const { return !_account->refusal.empty(); }
   const std::string& Refusal() const { return _account->refusal; }
   void Forget() { _account->refusal.clear(); }

   struct Account {
      int64_t tables = 0;
      int64_t buffer = 0;
      MemoryBudget* budget = nullptr;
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
