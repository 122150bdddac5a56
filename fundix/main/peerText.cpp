#include "fundix/main/peerText.h"

namespace Fundix {

namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The bytes a character of UTF-8 takes by its lead byte; 1 for ASCII and
// for a byte that leads no character.
size_t CharacterLength(unsigned char lead) {
   if ((lead & 0xE0) == 0xC0) return 2;
   if ((lead & 0xF0) == 0xE0) return 3;
   if ((lead & 0xF8) == 0xF0) return 4;
   return 1;
}

// Where text may be cut at or before end without splitting a character:
// only the last character's lead (at most three bytes back) is looked for,
// so a text that is no UTF-8 loses no more than that.
size_t CharacterBoundary(std::string_view text, size_t end) {
   for (size_t back = 1; back <= 3 && back <= end; back++) {
      const unsigned char c = static_cast<unsigned char>(text[end - back]);
      if (!IsContinuation(c)) {
         return CharacterLength(c) > back ? end - back : end;
      }
   }
   return end;
}

}  // namespace

std::string QuotePeerText(std::string_view text, size_t maxBytes) {
   if (text.size() <= maxBytes) {
      return std::string(text);
   }
   std::string quoted(text.substr(0, CharacterBoundary(text, maxBytes)));
   quoted += "... (";
   quoted += std::to_string(text.size());
   quoted += " bytes in all)";
   return quoted;
}

}  // namespace Fundix
