// Percent-encoding and decoding, form decoding and query strings.
#include "fundix/http/httpUtil.h"
#include "fundix/main/exception.h"
#include "lib/string/hexDigits.h"

namespace Fundix::Http {

namespace {

// What a decoder does with a "%" that is not followed by two hex digits.
enum class BadEscape { Keep, Drop, Throw };

std::string Decode(const std::string& text, BadEscape bad, bool plusIsBlank) {
   std::string out;
   out.reserve(text.size());
   size_t i = 0;
   while (i < text.size()) {
      char c = text[i];
      if (c == '%' && i + 2 < text.size()) {
         // Exactly two hex digits: no sign, blank or "0x" that a number
         // parse would let through.
         int high = HexDigits_Value(text[i + 1]);
         int low = HexDigits_Value(text[i + 2]);
         if (high >= 0 && low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 3;
            continue;
         }
         switch (bad) {
            case BadEscape::Keep:
               out += '%';
               i += 1;
               continue;
            case BadEscape::Drop:
               i += 3;
               continue;
            case BadEscape::Throw:
               throw NumberFormatException("Error formatting number");
         }
      }
      out += plusIsBlank && c == '+' ? ' ' : c;
      i++;
   }
   return out;
}

bool IsAsciiAlnum(char c) {
   return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// RFC 3986's unreserved characters.
bool IsUnreserved(char c) {
   return IsAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool IsPathCharacter(char c) { return c == '/' || IsUnreserved(c); }

// Keeps the bytes keep accepts; every other byte becomes "%" and two digits
// of the alphabet, the high half first.
template <class Keep>
std::string Encode(const std::string& text, Keep keep, const char* digits) {
   std::string out;
   out.reserve(text.size());
   for (char c : text) {
      if (keep(c)) {
         out += c;
      } else {
         const auto byte = static_cast<unsigned char>(c);
         out += '%';
         out += digits[byte >> 4];
         out += digits[byte & 15];
      }
   }
   return out;
}

}  // namespace

std::string PercentDecode(const std::string& text) {
   return Decode(text, BadEscape::Keep, false);
}

std::string UrlDecode(const std::string& text) { return Decode(text, BadEscape::Drop, false); }

std::string FormDecode(const std::string& text) { return Decode(text, BadEscape::Throw, true); }

std::string EscapeNonAlnum(const std::string& text) {
   return Encode(text, IsAsciiAlnum, kHexDigitsLower);
}

std::string UrlEncodePath(const std::string& text) {
   return Encode(text, IsPathCharacter, kHexDigitsLower);
}

std::string UrlEncodeSegment(const std::string& text) {
   return Encode(text, IsUnreserved, kHexDigitsUpper);
}

void ParseQueryString(const std::string& query, std::map<std::string, std::string>& out) {
   size_t start = 0;
   while (start <= query.size()) {
      size_t end = query.find('&', start);
      if (end == std::string::npos) {
         end = query.size();
      }
      // The name ends at the first "="; later ones belong to the value.
      size_t equals = query.find('=', start);
      std::string name;
      std::string value;
      if (equals != std::string::npos && equals < end) {
         name = query.substr(start, equals - start);
         value = query.substr(equals + 1, end - equals - 1);
      } else {
         name = query.substr(start, end - start);
      }
      if (!name.empty()) {
         out[name] = FormDecode(value);
      }
      start = end + 1;
   }
}

}  // namespace Fundix::Http
