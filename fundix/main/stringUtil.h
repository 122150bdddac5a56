// String helpers of the class layers, on std::string values. Byte-wise and
// ASCII-only: bytes with the high bit set are never letters or blanks here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Fundix {

// Without leading and trailing ASCII white space.
std::string Trim(const std::string& text);
std::string ToLower(const std::string& text);
std::string ToUpper(const std::string& text);
// Lower-case forms compared by byte, then by length.
bool CaseInsensitiveLess(const std::string& a, const std::string& b);
// The prefix stands in the text at position start.
bool StartsWith(const std::string& text, const std::string& prefix, int32_t start = 0);
bool EndsWith(const std::string& text, const std::string& suffix);
// Clears tokens and fills it with the non-empty runs between delimiter
// characters; returns their number.
size_t Tokenize(const std::string& text, const std::string& delimiters,
                std::vector<std::string>& tokens);
// An anchored regular expression for a shell pattern with *, ?, [...] and
// {a,b} groups; "/" is dropped.
std::string GlobToRegex(const std::string& pattern);
// The inside of a text enclosed in two double or two single quotes.
std::string Unquote(const std::string& text);
bool IsPrintableAscii(const std::string& text);
// Bytes that are not visible (blank, \r, \n and \t excepted) and the
// backslash written as "\x" and two lower-case hex digits.
std::string EscapeNonPrintable(const char* data, int32_t length);
// A new array copy (delete[] it); null for null.
char* StrDup(const char* text);
// The argument words of a command line (blanks separate, quotes group,
// backslash escapes).
void SplitCommandLine(const std::string& commandLine, std::vector<std::string>& words);

}  // namespace Fundix
