// How much a reader hands expat at a time, and what an untrusted document
// may hold back in one unfinished token.
//
// expat tokenizes a markup token that one feed left unfinished (a start tag
// with its attributes, a comment, a processing instruction) again from its
// first byte at every later feed, so a token of n bytes fed k bytes at a
// time costs about n * n / 2k: 20 MB in 8 KiB pieces took close to a
// minute. The installed expat (2.5) cannot defer that reparse itself. So
// once a token has taken a base size without ending, every feed that leaves
// it unfinished makes the next one twice as large, which keeps any token
// linear; once it ends the feed is back at its base size, so that a large
// feed holds little beyond the token that grew it. Text is no such token:
// expat hands character data on as it arrives.
//
// After each feed expat's byte index is where the unfinished token begins
// (the start of what it has not consumed), which tells its bytes and its
// kind. The bounds of an untrusted document apply as its tokens are read:
// - one unfinished token may not pass maxToken bytes;
// - one start tag may not hold more than maxAttributes attributes: expat
//   builds every attribute of a tag (an entry, an id, a copy of the value)
//   before any handler sees the element, about a hundred bytes for each
//   empty one, so the attributes of a tag still unfinished are counted in
//   its bytes, ahead of each feed that continues it;
// - the document type declaration may not pass maxDoctype bytes: expat
//   keeps every declaration in its tables (eight bytes for each byte
//   declared) and compares each attribute default with the earlier ones of
//   its declaration. No host's answer declares one; the small allowance
//   keeps an entity declaration reaching the parser's own refusal of it.
#pragma once

#include <cstdint>
#include <limits>

namespace Fundix::Xml {

// What an untrusted document may declare or put into one start tag,
// whatever the configuration.
inline constexpr int64_t kUntrustedMaxDoctypeBytes = 1024;
inline constexpr int64_t kUntrustedMaxAttributes = 1024;

class ExpatFeed {
public:
   static constexpr int64_t kNone = std::numeric_limits<int64_t>::max();

   struct Bounds {
      int64_t maxToken = kNone;       // bytes of one unfinished token
      int64_t maxAttributes = kNone;  // attributes of one start tag
      int64_t maxDoctype = kNone;     // bytes of the document type declaration
   };

   // What ended a document, with the figure that passed its bound.
   enum class Refusal { kNone, kToken, kAttributes, kDoctype };

   // baseSize > 0.
   ExpatFeed(int32_t baseSize, const Bounds& bounds);

   // A new document, under bounds.
   void Restart(const Bounds& bounds);

   // The bytes the next feed should hold. Beyond the base size the caller
   // fills the buffer before it parses, since one read of a slow peer may
   // bring a few bytes only.
   int32_t NextSize() const { return _next; }
   bool Grown() const { return _next > _base; }
   // Whether a feed of this document ever grew.
   bool EverGrown() const { return _everGrown; }
   const Bounds& GetBounds() const { return _bounds; }

   // Ahead of parsing count bytes at data: whether they may be parsed (the
   // attributes of a start tag they finish are counted first).
   Refusal Before(const char* data, int32_t count);
   // After they were: consumed is expat's byte index then (where what it
   // has not consumed begins).
   Refusal After(const char* data, int32_t count, int64_t consumed);

   // A start tag expat reports, with its attributes (name, value, ...,
   // null): one that came whole within one feed was not counted as it was
   // read.
   Refusal Started(const char* const* attributes);

   // A token the parser's default handler was given, at expat's byte index
   // with its byte count: the declaration of the document type begins with
   // one, and its bytes are counted as it goes.
   Refusal Passed(const char* data, int32_t length, int64_t index, int32_t count);
   // The declaration ended (expat's end of the document type declaration).
   void DoctypeEnded() { _inDoctype = false; }

   // The figure of the last refusal: bytes, or attributes.
   int64_t RefusedFigure() const { return _figure; }

private:
   enum class Kind { kNone, kUnknown, kStartTag, kOther };

   // Learns the kind of the unfinished token from its first bytes.
   void Classify(const char* data, int32_t count);
   // Counts the attributes of an unfinished start tag in count more bytes,
   // up to the tag's end.
   Refusal ScanTag(const char* data, int32_t count);
   // The same for the bytes at data, [start, end) of the document, that
   // were not scanned yet, when the unfinished token is a start tag.
   Refusal ScanTagBytes(const char* data, int64_t start, int64_t end);
   Refusal Refuse(Refusal refusal, int64_t figure) {
      _figure = figure;
      return refusal;
   }

   // expat takes an int length, and its buffer grows to hold the unfinished
   // token and the next feed.
   static constexpr int64_t kLargestFeed = std::numeric_limits<int32_t>::max() / 4;

   int32_t _base;
   int32_t _next;
   Bounds _bounds;
   bool _everGrown = false;
   int64_t _fed = 0;  // bytes fed since the document began

   // The unfinished token: where it begins, its kind, its first bytes.
   int64_t _tokenStart = -1;
   Kind _kind = Kind::kNone;
   char _lead[2] = {};
   int _leadLength = 0;
   // Of a start tag: how far it was scanned, in which quote, its attributes.
   int64_t _scanned = 0;
   char _quote = 0;
   bool _tagEnded = false;
   int64_t _attributes = 0;

   bool _inDoctype = false;
   int64_t _doctypeStart = 0;
   int64_t _figure = 0;
};

}  // namespace Fundix::Xml
