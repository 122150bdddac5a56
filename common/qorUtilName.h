// Character checks of file and object names, and length limits that cut a
// name without splitting a percent escape ("%" and two hexadecimal digits)
// or a UTF-8 character.
#pragma once

#include <cstddef>
#include <string>

// No byte below 32 and none of / \ : * ? " < > |; bytes above 127 pass.
// The empty text is valid.
bool QorUtil_IsValidFileName(const std::string& text);
// Only bytes 32..126, none of , / \ # + < > ; = ". The empty text is valid.
bool QorUtil_IsValidPrintableName(const std::string& text);
// A managed entity's name: 1 to 214 bytes and at most 80 characters, no
// blank at either end, no byte below 32, no "/" or backslash, and every "%"
// followed by two hexadecimal digits.
bool QorUtil_IsValidEntityName(const std::string& text);

// Keeps the first n bytes, or fewer so that a "%" in the last two of them
// goes too ("ab%2fcd" cut at 4 gives "ab"). Nothing changes when n is at
// least the length.
void QorUtil_TruncateBytes(std::string& text, size_t n);
// Keeps the first n characters (counted by their lead bytes), then as
// QorUtil_TruncateBytes.
void QorUtil_TruncateChars(std::string& text, size_t n);
// Keeps at most n bytes, cutting before the character that byte n is part
// of (found within five bytes back), then as QorUtil_TruncateBytes. A text
// whose character start is not found stays unchanged.
void QorUtil_TruncateUtf8(std::string& text, size_t n);
std::string QorUtil_TruncateUtf8Copy(const std::string& text, size_t n);
