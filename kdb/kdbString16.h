// Text crosses into and out of the ODBC driver as UTF-16 (SQLWCHAR units);
// the layer itself keeps UTF-8. UTF-8 to UTF-16 is lenient (a malformed
// sequence becomes "?" and one warning); UTF-16 to UTF-8 is strict.
#pragma once

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <ios>
#include <string>

namespace JexKdb {

// Character traits of 16-bit units, the width of the driver manager's
// SQLWCHAR.
struct char16_traits {
   using char_type = unsigned short;
   using int_type = unsigned int;
   using off_type = std::streamoff;
   using pos_type = std::streampos;
   using state_type = std::mbstate_t;

   static constexpr void assign(char_type& to, const char_type& from) noexcept { to = from; }
   static constexpr bool eq(char_type a, char_type b) noexcept { return a == b; }
   static constexpr bool lt(char_type a, char_type b) noexcept { return a < b; }
   static constexpr int compare(const char_type* a, const char_type* b, size_t n) noexcept {
      for (size_t i = 0; i < n; ++i) {
         if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
         }
      }
      return 0;
   }
   static constexpr size_t length(const char_type* s) noexcept {
      size_t n = 0;
      while (s[n] != 0) {
         ++n;
      }
      return n;
   }
   static constexpr const char_type* find(const char_type* s, size_t n, const char_type& c) noexcept {
      for (size_t i = 0; i < n; ++i) {
         if (s[i] == c) {
            return s + i;
         }
      }
      return nullptr;
   }
   static char_type* move(char_type* to, const char_type* from, size_t n) noexcept {
      if (n != 0) {
         std::memmove(to, from, n * sizeof(char_type));
      }
      return to;
   }
   static char_type* copy(char_type* to, const char_type* from, size_t n) noexcept {
      if (n != 0) {
         std::memcpy(to, from, n * sizeof(char_type));
      }
      return to;
   }
   static constexpr char_type* assign(char_type* s, size_t n, char_type c) noexcept {
      for (size_t i = 0; i < n; ++i) {
         s[i] = c;
      }
      return s;
   }
   static constexpr char_type to_char_type(int_type c) noexcept { return static_cast<char_type>(c); }
   static constexpr int_type to_int_type(char_type c) noexcept { return c; }
   static constexpr bool eq_int_type(int_type a, int_type b) noexcept { return a == b; }
   static constexpr int_type eof() noexcept { return 0xFFFFFFFFu; }
   static constexpr int_type not_eof(int_type c) noexcept { return c == eof() ? 0 : c; }
};

using String16 = std::basic_string<unsigned short, char16_traits>;

// Never fails; a malformed sequence becomes "?" and, after the whole input,
// one warning naming the input.
String16 ToString16(const std::string& utf8);
// The same for texts that must not reach the log (passwords, connect
// strings, bound values): the warning names only their length.
String16 ToString16Masked(const std::string& utf8);
// Without a std::string copy of the text (which would outlive the caller's
// wiping of a password).
String16 ToString16Masked(const char* utf8, size_t size);

// Throws std::invalid_argument "Invalid UTF-16 sequence" for a malformed
// surrogate; nothing partial is returned.
std::string FromString16(const unsigned short* units, size_t count);
inline std::string FromString16(const String16& text) {
   return FromString16(text.data(), text.size());
}

}  // namespace JexKdb
