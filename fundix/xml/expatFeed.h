// How much a reader hands expat at a time. expat tokenizes a markup token
// that one feed left unfinished (a start tag with its attributes, a comment,
// a processing instruction) again from its first byte at every later feed,
// so a token of n bytes fed k bytes at a time costs about n * n / 2k: 20 MB
// in 8 KiB pieces took close to a minute. The installed expat (2.5) cannot
// defer that reparse itself. So once a token has taken a base size without
// ending, every feed in which none ended makes the next one twice as large,
// which keeps any token linear; once tokens end again the feed shrinks back
// towards its base size. Text is no such token: expat hands character data
// on as it arrives, so ordinary documents stay at the base size.
//
// The same count bounds one token: the bytes fed since the last feed in
// which a token ended may not pass maxPending, so a huge token is refused
// before expat holds much more than that.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace Fundix::Xml {

class ExpatFeed {
public:
   // baseSize > 0; maxPending 0 or more.
   ExpatFeed(int32_t baseSize, int64_t maxPending)
      : _base(baseSize), _next(baseSize), _maxPending(maxPending) {}

   // A new document starts at the base size.
   void Restart() {
      _next = _base;
      _pending = 0;
      _event = false;
   }

   // Every event expat reports (every callback of the reader) tells that a
   // token ended.
   void OnEvent() { _event = true; }

   // The bytes the next feed should hold. Beyond the base size the caller
   // fills the buffer before it parses, since one read of a slow peer may
   // bring a few bytes only.
   int32_t NextSize() const { return _next; }
   bool Grown() const { return _next > _base; }
   // The bytes fed since the last feed in which a token ended.
   int64_t Pending() const { return _pending; }

   // After a feed of count bytes: false once the unfinished token passed
   // maxPending.
   bool Fed(int64_t count) {
      if (_event) {
         _event = false;
         _pending = 0;
         _next = std::max(_base, _next / 2);
         return true;
      }
      _pending += count;
      if (_pending > _maxPending) {
         return false;
      }
      if (_pending < _base) {
         // Small reads of ordinary tokens: each is parsed as it comes.
         return true;
      }
      // Twice as much, but no more than it takes to pass the bound.
      int64_t next = std::min<int64_t>(int64_t{2} * _next, _maxPending - _pending + 1);
      next = std::min<int64_t>(next, kLargestFeed);
      _next = static_cast<int32_t>(std::max<int64_t>(next, _base));
      return true;
   }

private:
   // expat takes an int length, and its buffer grows to hold the unfinished
   // token and the next feed.
   static constexpr int64_t kLargestFeed = std::numeric_limits<int32_t>::max() / 4;

   int32_t _base;
   int32_t _next;
   int64_t _maxPending;
   int64_t _pending = 0;
   bool _event = false;
};

}  // namespace Fundix::Xml
