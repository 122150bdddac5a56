// The hexadecimal digits: the one pair of alphabets every layer writes hex
// text with, indexed by a digit's value, and the value of a digit read.
#pragma once

inline constexpr char kHexDigitsLower[] = "0123456789abcdef";
inline constexpr char kHexDigitsUpper[] = "0123456789ABCDEF";

// The value of a hexadecimal digit of either case; -1 for any other
// character.
inline int HexDigits_Value(char c) {
   if (c >= '0' && c <= '9') return c - '0';
   if (c >= 'a' && c <= 'f') return c - 'a' + 10;
   if (c >= 'A' && c <= 'F') return c - 'A' + 10;
   return -1;
}
