/*
 * Builds new strings, token lists or yes-or-no answers from texts that it leaves unchanged. Blank
 * tests and case changes go through three byte functions that leave high-bit bytes alone, so
 * multi-byte UTF-8 characters come through whole. GlobToRegex is a small state machine over the
 * pattern, and command lines are passed on to the system layer.
 */
#include "fundix/main/stringUtil.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "fundix/main/assert.h"
#include "fundix/system/commandLine.h"
#include "lib/string/hexDigits.h"

namespace Fundix {

namespace {

bool IsAsciiSpace(char c) {
   // isspace is undefined for negative values, which a signed char can hold, hence the cast.
   // Testing isascii first keeps a locale from counting a byte such as 0xA0 as a blank.
   unsigned char b = static_cast<unsigned char>(c);
   return isascii(b) && isspace(b);
}

char LowerByte(char c) {
   unsigned char b = static_cast<unsigned char>(c);
   return b < 128 ? static_cast<char>(tolower(b)) : c;
}

char UpperByte(char c) {
   unsigned char b = static_cast<unsigned char>(c);
   return b < 128 ? static_cast<char>(toupper(b)) : c;
}

}  // namespace

std::string Trim(const std::string& text) {
   size_t first = 0;
   while (first < text.size() && IsAsciiSpace(text[first])) {
      first++;
   }
   size_t last = text.size();
   // The bound at first matters for a text of blanks only: both indexes meet and the result is
   // empty.
   while (last > first && IsAsciiSpace(text[last - 1])) {
      last--;
   }
   return text.substr(first, last - first);
}

std::string ToLower(const std::string& text) {
   std::string out(text);
   std::transform(out.begin(), out.end(), out.begin(), LowerByte);
   return out;
}

std::string ToUpper(const std::string& text) {
   std::string out(text);
   std::transform(out.begin(), out.end(), out.begin(), UpperByte);
   return out;
}

bool CaseInsensitiveLess(const std::string& a, const std::string& b) {
   return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
         // Compared as unsigned, so 0xC3 sorts after "z" also where char is signed. Texts that
         // differ only in case are equal: neither is less.
         return static_cast<unsigned char>(LowerByte(x)) < static_cast<unsigned char>(LowerByte(y));
      });
}

bool StartsWith(const std::string& text, const std::string& prefix, int32_t start) {
   // A start equal to the size is allowed, and there only an empty prefix matches. Beyond the
   // size, compare would throw.
   if (start < 0 || static_cast<size_t>(start) > text.size()) {
      return false;
   }
   return text.compare(static_cast<size_t>(start), prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
   // The size test comes first because the subtraction would wrap for a suffix longer than the
   // text.
   return text.size() >= suffix.size() &&
          text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

size_t Tokenize(const std::string& text, const std::string& delimiters,
                std::vector<std::string>& tokens) {
   tokens.clear();
   // For ",a,,b," with "," the pairs of start and end are 1 and 2, giving "a", then 4 and 5,
   // giving "b"; then no start is found and the loop ends. When end is npos, the token runs to the
   // end of the text.
   size_t start = text.find_first_not_of(delimiters);
   size_t end = text.find_first_of(delimiters, start);
   while (start != std::string::npos) {
      tokens.push_back(text.substr(start, end == std::string::npos ? end : end - start));
      start = text.find_first_not_of(delimiters, end);
      end = text.find_first_of(delimiters, start);
   }
   return tokens.size();
}

std::string GlobToRegex(const std::string& pattern) {
   std::string out = "^";
   // True only for the character right after an unescaped backslash. For example "{a\,b,c}"
   // becomes "^(a,b|c)$": the first comma is literal, the second separates alternatives.
   bool escaped = false;
   int braceDepth = 0;
   for (char c : pattern) {
      switch (c) {
      case '$':
      case '%':
      case '(':
      case ')':
      case '+':
      case '.':
      case '@':
      case '^':
      case '|':
         out += '\\';
         out += c;
         break;
      case '*':
         out += escaped ? "\\*" : ".*";
         break;
      case '?':
         out += escaped ? "\\?" : ".";
         break;
      case '[':
      case ']':
         if (escaped) {
            out += '\\';
         }
         out += c;
         break;
      case '{':
         if (escaped) {
            out += "\\{";
         } else {
            out += '(';
            // Counts the open groups, since a comma or closing brace outside any group is literal:
            // "a,b}" becomes "^a,b}$".
            braceDepth++;
         }
         break;
      case '}':
         if (braceDepth > 0 && !escaped) {
            out += ')';
            braceDepth--;
         } else {
            out += '}';
         }
         break;
      case ',':
         out += braceDepth > 0 && !escaped ? '|' : ',';
         break;
      case '\\':
         if (escaped) {
            out += "\\\\";
         } else {
            escaped = true;
            // Goes to the next character past the reset below the switch, which would otherwise
            // clear the flag at once.
            continue;
         }
         break;
      case '/':
         break;
      default:
         out += c;
         break;
      }
      escaped = false;
   }
   out += '$';
   return out;
}

std::string Unquote(const std::string& text) {
   // The size test keeps a lone quote from serving as both the opening and the closing one.
   if (text.size() >= 2 && (text[0] == '"' || text[0] == '\'') && text.back() == text[0]) {
      return text.substr(1, text.size() - 2);
   }
   return text;
}

bool IsPrintableAscii(const std::string& text) {
   for (char c : text) {
      unsigned char b = static_cast<unsigned char>(c);
      // Accepts blank to tilde; tabs and line ends fail here, though EscapeNonPrintable leaves
      // them as they are.
      if (b < 32 || b > 126) {
         return false;
      }
   }
   return true;
}

std::string EscapeNonPrintable(const char* data, int32_t length) {
   FUNDIX_ASSERT(length >= 0);
   std::string out;
   // One byte becomes at most four characters, so the string need not grow in the loop.
   out.reserve(static_cast<size_t>(length) * 4);
   for (int32_t i = 0; i < length; i++) {
      unsigned char b = static_cast<unsigned char>(data[i]);
      // The backslash is escaped too, as "\x5c", so a literal "\x01" in the input can't be
      // mistaken for an escaped byte.
      bool plain = b != '\\' && (isgraph(b) || b == ' ' || b == '\r' || b == '\n' || b == '\t');
      if (plain) {
         out += static_cast<char>(b);
      } else {
         out += "\\x";
         out += kHexDigitsLower[b >> 4];
         out += kHexDigitsLower[b & 0xF];
      }
   }
   return out;
}

char* StrDup(const char* text) {
   if (text == nullptr) {
      return nullptr;
   }
   size_t length = strlen(text);
   char* copy = new char[length + 1];
   // The extra byte is the terminating null.
   memcpy(copy, text, length + 1);
   return copy;
}

void SplitCommandLine(const std::string& commandLine, std::vector<std::string>& words) {
   System::SplitCommandLine(commandLine, words);
}

}  // namespace Fundix
