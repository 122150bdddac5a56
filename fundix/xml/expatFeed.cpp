#include "fundix/xml/expatFeed.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace Fundix::Xml {

namespace {

// The '=' bytes of count at data: sixteen at a time where the machine has
// SSE2, as every x86-64 does. A host's answer holds one every few dozen
// bytes, where a search for each costs more than looking at all.
int64_t CountEquals(const char* data, int64_t count) {
   int64_t found = 0;
   int64_t i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
   const __m128i equals = _mm_set1_epi8('=');
   const __m128i zero = _mm_setzero_si128();
   auto matches = [&](int64_t at) {
      // -1 in each lane that holds '='.
      return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)), equals);
   };
   while (count - i >= 16) {
      // Each byte lane counts down by up to eight a round, to -248 at most
      // before the lanes are summed.
      __m128i lanes = zero;
      const int64_t rounds = std::min<int64_t>((count - i) / 128, 31);
      for (int64_t round = 0; round < rounds; ++round, i += 128) {
         const __m128i low = _mm_add_epi8(_mm_add_epi8(matches(i), matches(i + 16)),
                                          _mm_add_epi8(matches(i + 32), matches(i + 48)));
         const __m128i high = _mm_add_epi8(_mm_add_epi8(matches(i + 64), matches(i + 80)),
                                           _mm_add_epi8(matches(i + 96), matches(i + 112)));
         lanes = _mm_add_epi8(lanes, _mm_add_epi8(low, high));
      }
      if (rounds == 0) {
         for (; count - i >= 16; i += 16) {
            lanes = _mm_add_epi8(lanes, matches(i));
         }
      }
      const __m128i sums = _mm_sad_epu8(_mm_sub_epi8(zero, lanes), zero);
      found += _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
   }
#endif
   for (; i < count; ++i) {
      found += data[i] == '=' ? 1 : 0;
   }
   return found;
}

// Moves i past the next c at data before count: false when there is none
// (the bytes end within what it stands in).
bool SkipPast(const char* data, int64_t& i, int64_t count, char c) {
   const void* found = std::memchr(data + i, c, static_cast<size_t>(count - i));
   if (found == nullptr) {
      return false;
   }
   i = static_cast<const char*>(found) - data + 1;
   return true;
}

// Reads a section at data from i on up to the ">" that follows need bytes
// mark within it (run of them were read just before i): whether it ended
// there, with i past the ">"; else i is count, and run the marks that end
// the section's bytes so far.
bool SectionEnds(const char* data, int64_t& i, int64_t count, char mark, int need, int& run) {
   while (i < count) {
      const char* close =
          static_cast<const char*>(std::memchr(data + i, '>', static_cast<size_t>(count - i)));
      const int64_t at = close != nullptr ? close - data : count;
      int64_t from = at;
      int marks = 0;
      while (from > i && marks < need && data[from - 1] == mark) {
         --from;
         ++marks;
      }
      if (from == i) {
         marks = std::min(need, marks + run);
      }
      if (close == nullptr) {
         run = marks;
         i = count;
         return false;
      }
      run = 0;
      i = at + 1;
      if (marks == need) {
         return true;
      }
   }
   return false;
}

}  // namespace

ExpatFeed::ExpatFeed(int32_t baseSize, const Bounds& bounds)
    : _base(baseSize), _next(baseSize), _bounds(bounds) {}

void ExpatFeed::Restart(const Bounds& bounds) { *this = ExpatFeed(_base, bounds); }

ExpatFeed::Refusal ExpatFeed::Walk(Place& place, const char* data, int64_t count) {
   int64_t i = 0;
   while (i < count) {
      switch (place.where) {
         case Where::kText:
            if (!place.subset) {
               if (!SkipPast(data, i, count, '<')) {
                  return Refusal::kNone;
               }
               place.where = Where::kOpen;
               break;
            }
            // Between the declarations of a subset, which "]" ends.
            for (; i < count; ++i) {
               if (data[i] == '<') {
                  place.where = Where::kOpen;
                  ++i;
                  break;
               }
               if (data[i] == ']') {
                  place.subset = false;
                  place.where = Where::kDeclaration;
                  ++i;
                  break;
               }
            }
            break;
         case Where::kOpen:
            switch (data[i]) {
               case '/':
                  place.where = Where::kEndTag;
                  ++i;
                  break;
               case '?':
                  place.where = Where::kInstruction;
                  place.run = 0;
                  ++i;
                  break;
               case '!':
                  place.where = Where::kBang;
                  ++i;
                  break;
               default:
                  // Anything else is read as a start tag: where expat sees
                  // none, it fails.
                  place.where = Where::kStartTag;
                  place.quote = 0;
                  place.attributes = 0;
                  break;
            }
            break;
         case Where::kBang:
            if (data[i] == '-') {
               place.where = Where::kBangDash;
               ++i;
            } else if (data[i] == '[') {
               place.where = Where::kCData;
               place.run = 0;
               ++i;
            } else {
               // A declaration outside a subset is the document type's.
               place.where = Where::kDeclaration;
               place.quote = 0;
               place.doctype = place.doctype || !place.subset;
            }
            break;
         case Where::kBangDash:
            if (data[i] == '-') {
               place.where = Where::kComment;
               place.run = 0;
               ++i;
            } else {
               place.where = Where::kDeclaration;
               place.quote = 0;
            }
            break;
         case Where::kStartTag:
         case Where::kDeclaration:
            while (i < count) {
               if (place.quote != 0) {
                  // A value or a literal may hold anything but its quote
                  // (a value no "<", which expat refuses itself).
                  if (!SkipPast(data, i, count, place.quote)) {
                     return Refusal::kNone;
                  }
                  place.quote = 0;
                  continue;
               }
               const char c = data[i++];
               if (c == '"' || c == '\'') {
                  place.quote = c;
               } else if (c == '>') {
                  place.doctype = place.doctype && place.subset;
                  place.where = Where::kText;
                  break;
               } else if (place.where == Where::kStartTag) {
                  // Outside values an equals sign is an attribute's.
                  if (c == '=' && ++place.attributes > _bounds.maxAttributes) {
                     return Refuse(Refusal::kAttributes, place.attributes);
                  }
               } else if (c == '[' && place.doctype && !place.subset) {
                  place.subset = true;
                  place.where = Where::kText;
                  break;
               }
            }
            break;
         case Where::kEndTag:
            if (!SkipPast(data, i, count, '>')) {
               return Refusal::kNone;
            }
            place.where = Where::kText;
            break;
         case Where::kComment:
         case Where::kInstruction:
         case Where::kCData: {
            const char mark = place.where == Where::kComment ? '-'
                              : place.where == Where::kCData ? ']'
                                                             : '?';
            if (SectionEnds(data, i, count, mark, mark == '?' ? 1 : 2, place.run)) {
               place.where = Where::kText;
            }
            break;
         }
      }
   }
   return Refusal::kNone;
}

void ExpatFeed::LearnEncoding(const char* data, int32_t count) {
   for (int64_t at = _fed; at < 2 && at < _fed + count; ++at) {
      _first[at] = static_cast<unsigned char>(data[at - _fed]);
   }
   if (_fed + count < 2) {
      return;
   }
   // As expat tells the encoding: by a byte order mark, or by the NUL of
   // the first character.
   _littleEndian = (_first[0] == 0xFF && _first[1] == 0xFE) || (_first[0] != 0 && _first[1] == 0);
   _wide = _littleEndian || _first[0] == 0 || (_first[0] == 0xFE && _first[1] == 0xFF);
   _unitByte = _first[0];
}

ExpatFeed::Refusal ExpatFeed::CountWide(const char* data, int32_t count) {
   for (int32_t i = 0; i < count; ++i) {
      const unsigned char byte = static_cast<unsigned char>(data[i]);
      if (((_fed + i) & 1) == 0) {
         _unitByte = byte;
         continue;
      }
      const unsigned unit =
          _littleEndian ? (unsigned{byte} << 8 | _unitByte) : (unsigned{_unitByte} << 8 | byte);
      if (unit == '<') {
         _sinceOpen = 0;
      } else if (unit == '=' && ++_sinceOpen > _bounds.maxAttributes) {
         return Refuse(Refusal::kAttributes, _sinceOpen);
      }
   }
   return Refusal::kNone;
}

ExpatFeed::Refusal ExpatFeed::Before(const char* data, int32_t count) {
   if (_bounds.maxAttributes == kNone) {
      return Refusal::kNone;
   }
   if (_fed < 2) {
      LearnEncoding(data, count);
   }
   if (_wide) {
      return CountWide(data, count);
   }
   // The bytes of a type declaration are few, and where they leave the
   // markup is known only by reading each.
   const int64_t carried = _place.where == Where::kStartTag ? _place.attributes : 0;
   if (!_place.doctype && !_inDoctype &&
       carried + CountEquals(data, count) <= _bounds.maxAttributes) {
      return Refusal::kNone;
   }
   Place place = _place;
   return Walk(place, data, count);
}

ExpatFeed::Place ExpatFeed::TokenStart() const {
   Place place;
   if (_inCData) {
      place.where = Where::kCData;
   }
   return place;
}

void ExpatFeed::Follow(const char* data, int64_t feedStart, int64_t consumed) {
   if (_inDoctype || consumed < feedStart) {
      // Within the type's declaration, where expat's tokens do not tell the
      // place, or in a token that began before the feed and runs through
      // it: read on from the feed's start. No tag of the feed passed the
      // bound.
      Walk(_place, data, _fed - feedStart);
   } else {
      _place = TokenStart();
      Walk(_place, data + (consumed - feedStart), _fed - consumed);
   }
}

ExpatFeed::Refusal ExpatFeed::After(const char* data, int32_t count, int64_t consumed) {
   const int64_t feedStart = _fed;
   _fed += count;
   // expat never gives back what it consumed; anything else would be a
   // parser that does not report its place, whose token is taken to go on.
   if (consumed < std::max<int64_t>(_tokenStart, 0) || consumed > _fed) {
      consumed = _tokenStart >= 0 ? _tokenStart : feedStart;
   }
   const int64_t pending = _fed - consumed;
   const bool sameToken = pending > 0 && consumed == _tokenStart;
   if (_bounds.maxAttributes != kNone && !_wide) {
      Follow(data, feedStart, consumed);
   }
   if (_inDoctype && _fed - _doctypeStart > _bounds.maxDoctype) {
      return Refuse(Refusal::kDoctype, _fed - _doctypeStart);
   }
   if (pending == 0) {
      _tokenStart = -1;
      _next = _base;
      return Refusal::kNone;
   }
   if (!sameToken) {
      _tokenStart = consumed;
      _next = _base;
   }
   if (pending > _bounds.maxToken) {
      return Refuse(Refusal::kToken, pending);
   }
   if (sameToken && pending >= _base) {
      // Twice as much, but no more than it takes to pass the bound.
      int64_t next = std::min<int64_t>(int64_t{2} * _next, _bounds.maxToken - pending + 1);
      next = std::min<int64_t>(next, kLargestFeed);
      _next = static_cast<int32_t>(std::max<int64_t>(next, _base));
      _everGrown = _everGrown || _next > _base;
   }
   return Refusal::kNone;
}

ExpatFeed::Refusal ExpatFeed::Passed(const char* data, int32_t length, int64_t index,
                                     int32_t count) {
   if (length == 9 && std::memcmp(data, "<![CDATA[", 9) == 0) {
      CDataStarted();
      return Refusal::kNone;
   }
   if (_inCData && length == 3 && std::memcmp(data, "]]>", 3) == 0) {
      CDataEnded();
      return Refusal::kNone;
   }
   if (_bounds.maxDoctype == kNone && _bounds.maxAttributes == kNone) {
      return Refusal::kNone;
   }
   if (!_inDoctype) {
      if (length < 9 || std::memcmp(data, "<!DOCTYPE", 9) != 0) {
         return Refusal::kNone;
      }
      _inDoctype = true;
      _doctypeStart = index;
   }
   const int64_t bytes = index + count - _doctypeStart;
   return bytes > _bounds.maxDoctype ? Refuse(Refusal::kDoctype, bytes) : Refusal::kNone;
}

}  // namespace Fundix::Xml
