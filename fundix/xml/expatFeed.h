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
// (the start of what it has not consumed). The bounds of an untrusted
// document apply as its bytes are read:
// - one unfinished token may not pass maxToken bytes;
// - one start tag may not hold more than maxAttributes attributes: expat
//   builds every attribute of a tag (an entry, an id, a copy of the value)
//   before any handler sees the element, about a hundred bytes for each
//   empty one, so every start tag a feed holds is counted before expat
//   reads the feed, wherever the tag stands in it (a feed that ends a long
//   comment holds megabytes of what follows). Most feeds cost one count of
//   their '=' bytes: with the attributes of the tag they continue, that is
//   as many as any of their tags can hold. A feed of more is read as expat
//   will read it, from where the bytes before it left off: in text, a
//   start tag (in a value or not, and its attributes so far), an end tag, a
//   comment, a processing instruction, a CDATA section, the document type
//   declaration or its subset. After each feed that place is learnt again
//   from where expat's unfinished token begins and the sections it
//   reported (within the type declaration, a few bytes, by reading on), so
//   no slip of this reading outlives the token. A document in UTF-16 (its
//   first two bytes tell) has bytes that are no characters: there the '='
//   characters since the last '<' are counted, which bound any tag (a tag
//   holds no '<');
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

   // The bytes the next feed should hold; the caller fills the buffer
   // before it parses, since one read of a slow peer may bring a few bytes
   // only.
   int32_t NextSize() const { return _next; }
   // Whether a feed of this document ever grew.
   bool EverGrown() const { return _everGrown; }
   const Bounds& GetBounds() const { return _bounds; }

   // Ahead of parsing count bytes at data: whether they may be parsed (no
   // start tag they hold or finish passes the bound of its attributes).
   Refusal Before(const char* data, int32_t count);
   // After they were: consumed is expat's byte index then (where what it
   // has not consumed begins).
   Refusal After(const char* data, int32_t count, int64_t consumed);

   // A token the parser's default handler was given, at expat's byte index
   // with its byte count: the declaration of the document type begins with
   // one, and its bytes are counted as it goes; so do the markup of a CDATA
   // section, where no handler of sections is set.
   Refusal Passed(const char* data, int32_t length, int64_t index, int32_t count);
   // The declaration ended (expat's end of the document type declaration).
   void DoctypeEnded() { _inDoctype = false; }
   // A CDATA section began or ended, as expat's handlers of sections say.
   void CDataStarted() { _inCData = true; }
   void CDataEnded() { _inCData = false; }

   // The figure of the last refusal: bytes, or attributes.
   int64_t RefusedFigure() const { return _figure; }

private:
   // Where the bytes read so far leave the markup.
   enum class Where : uint8_t {
      kText,         // character data, or between the declarations of a subset
      kOpen,         // after "<"
      kBang,         // after "<!"
      kBangDash,     // after "<!-"
      kStartTag,     // its name and attributes
      kEndTag,       // up to ">"
      kComment,      // up to "-->"
      kInstruction,  // up to "?>"
      kCData,        // up to "]]>"
      kDeclaration,  // "<!" and a name: the document type's declaration or one in its subset
   };
   struct Place {
      Where where = Where::kText;
      // The quote of the value or literal being read; 0 outside one.
      char quote = 0;
      // Closing bytes just read: the "-" of a comment, "?", "]".
      int run = 0;
      // Within the document type declaration, and within its subset.
      bool doctype = false;
      bool subset = false;
      // Of the start tag being read.
      int64_t attributes = 0;
   };

   // Learns from the first two bytes of the document whether it is in
   // UTF-16.
   void LearnEncoding(const char* data, int32_t count);
   // Counts the '=' characters of a document in UTF-16 since its last '<'.
   Refusal CountWide(const char* data, int32_t count);
   // Reads count bytes at data on from place; kAttributes at the first
   // start tag that passes the bound.
   Refusal Walk(Place& place, const char* data, int64_t count);
   // Learns where the bytes fed so far leave the markup, once expat read the
   // feed at data that began at feedStart and consumed up to consumed.
   void Follow(const char* data, int64_t feedStart, int64_t consumed);
   // The place at a token's start where expat's reports put it.
   Place TokenStart() const;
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

   // Where the unfinished token begins.
   int64_t _tokenStart = -1;
   // Where the bytes fed so far leave the markup.
   Place _place;
   bool _inCData = false;

   // A document in UTF-16, in which byte order; the first byte of the
   // character being read, the first two of the document; the '=' since
   // the last '<'.
   bool _wide = false;
   bool _littleEndian = false;
   unsigned char _unitByte = 0;
   unsigned char _first[2] = {};
   int64_t _sinceOpen = 0;

   bool _inDoctype = false;
   int64_t _doctypeStart = 0;
   int64_t _figure = 0;
};

}  // namespace Fundix::Xml
