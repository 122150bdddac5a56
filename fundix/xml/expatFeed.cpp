#include "fundix/xml/expatFeed.h"

#include <algorithm>
#include <cstring>

namespace Fundix::Xml {

ExpatFeed::ExpatFeed(int32_t baseSize, const Bounds& bounds)
    : _base(baseSize), _next(baseSize), _bounds(bounds) {}

void ExpatFeed::Restart(const Bounds& bounds) { *this = ExpatFeed(_base, bounds); }

void ExpatFeed::Classify(const char* data, int32_t count) {
   // The token's next bytes begin where the lead so far ends.
   for (int32_t i = 0; i < count && _leadLength < 2; ++i) {
      _lead[_leadLength++] = data[i];
   }
   if (_leadLength == 0 || (_lead[0] == '<' && _leadLength < 2)) {
      return;
   }
   // "<!" (a comment, a section, a declaration), "<?" and "</" are other
   // markup; text leaves only a character or a line end unfinished.
   const bool startTag = _lead[0] == '<' && _lead[1] != '!' && _lead[1] != '?' && _lead[1] != '/';
   _kind = startTag ? Kind::kStartTag : Kind::kOther;
}

ExpatFeed::Refusal ExpatFeed::ScanTag(const char* data, int32_t count) {
   int32_t i = 0;
   Refusal refusal = Refusal::kNone;
   while (i < count) {
      if (_quote != 0) {
         // A value may hold anything but its quote (and "<", which expat
         // refuses itself).
         const void* end = std::memchr(data + i, _quote, static_cast<size_t>(count - i));
         if (end == nullptr) {
            i = count;
            break;
         }
         i = static_cast<int32_t>(static_cast<const char*>(end) - data) + 1;
         _quote = 0;
         continue;
      }
      const char c = data[i++];
      if (c == '"' || c == '\'') {
         _quote = c;
      } else if (c == '=') {
         // Outside values an equals sign is an attribute's.
         if (++_attributes > _bounds.maxAttributes) {
            refusal = Refuse(Refusal::kAttributes, _attributes);
            break;
         }
      } else if (c == '>') {
         _tagEnded = true;
         break;
      }
   }
   _scanned += i;
   return refusal;
}

ExpatFeed::Refusal ExpatFeed::ScanTagBytes(const char* data, int64_t start, int64_t end) {
   if (_kind != Kind::kStartTag || _tagEnded || _bounds.maxAttributes == kNone) {
      return Refusal::kNone;
   }
   const int64_t from = std::max(_scanned, start);
   if (from >= end) {
      return Refusal::kNone;
   }
   return ScanTag(data + (from - start), static_cast<int32_t>(end - from));
}

ExpatFeed::Refusal ExpatFeed::Before(const char* data, int32_t count) {
   if (_kind == Kind::kUnknown) {
      Classify(data, count);
   }
   return ScanTagBytes(data, _fed, _fed + count);
}

ExpatFeed::Refusal ExpatFeed::After(const char* data, int32_t count, int64_t consumed) {
   const int64_t feedStart = _fed;
   _fed += count;
   // expat never gives back what it consumed; anything else would be a
   // parser that does not report its place, whose token is taken to go on.
   if (consumed < std::max<int64_t>(_tokenStart, 0) || consumed > _fed) {
      consumed = _tokenStart >= 0 ? _tokenStart : feedStart;
   }
   if (_inDoctype && _fed - _doctypeStart > _bounds.maxDoctype) {
      return Refuse(Refusal::kDoctype, _fed - _doctypeStart);
   }
   const int64_t pending = _fed - consumed;
   if (pending == 0) {
      _tokenStart = -1;
      _kind = Kind::kNone;
      _next = _base;
      return Refusal::kNone;
   }
   const bool sameToken = consumed == _tokenStart;
   if (!sameToken) {
      _tokenStart = consumed;
      _kind = Kind::kUnknown;
      _leadLength = 0;
      _scanned = consumed;
      _quote = 0;
      _tagEnded = false;
      _attributes = 0;
      _next = _base;
   }
   if (_kind == Kind::kUnknown) {
      const int64_t next = _tokenStart + _leadLength;
      if (next >= feedStart && next < _fed) {
         Classify(data + (next - feedStart), static_cast<int32_t>(_fed - next));
      }
   }
   const Refusal scanned = ScanTagBytes(data, feedStart, _fed);
   if (scanned != Refusal::kNone) {
      return scanned;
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

ExpatFeed::Refusal ExpatFeed::Started(const char* const* attributes) {
   if (_bounds.maxAttributes == kNone) {
      return Refusal::kNone;
   }
   int64_t count = 0;
   while (attributes[2 * count] != nullptr) {
      ++count;
   }
   return count > _bounds.maxAttributes ? Refuse(Refusal::kAttributes, count) : Refusal::kNone;
}

ExpatFeed::Refusal ExpatFeed::Passed(const char* data, int32_t length, int64_t index,
                                     int32_t count) {
   if (_bounds.maxDoctype == kNone) {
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
