// Conversions between UTF-8 byte strings and wide strings of UTF-16 code
// units, a display repair of invalid UTF-8, and a reversible escaping of any
// bytes into a small set of plain characters in the manner of UTF-7.
#pragma once

#include <string>

namespace Fundix::System {

// Each element of the wide string holds one UTF-16 code unit; a character
// outside the basic plane takes two, a surrogate pair. The converters never
// fail: an invalid sequence becomes one "?" and a warning on the default
// logger, and the conversion goes on (the bytes or units an invalid sequence
// spans are consumed with it).
std::wstring UTF8ToUTF16(const std::string& utf8);
// Units above 0xFFFF are dropped without a warning; a surrogate that is not
// part of a pair becomes "?" together with the unit after it.
std::string UTF16ToUTF8(const std::wstring& utf16);

// When the text (up to its first NUL) is not valid UTF-8, replaces it with a
// copy in which control bytes, the backslash and every byte from 0x7F up are
// written as "\x" and two hexadecimal digits, and returns true.
bool EscapeInvalidUtf8(std::string& text);

// Bytes outside the 73 plain characters (space ' ( ) , - . / 0-9 : ? A-Z a-z _)
// are written in runs as "+", their unpadded base64 (alphabet A-Z a-z 0-9 "+"
// ","), and "-" unless the run ends the text. Utf7Decode reverses it.
std::string Utf7Encode(const std::string& bytes);
std::string Utf7Decode(const std::string& text);

}  // namespace Fundix::System
