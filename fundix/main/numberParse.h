// Number parsers. The integer parsers are strict: a text that is not exactly
// a number (blanks around it aside) throws NumberFormatException, a number
// outside the result type NumberRangeException (which derives from it).
#pragma once

#include <cstdint>
#include <string>

namespace Fundix {

// Digits with one optional sign, nothing else; an empty text or a lone sign
// gives 0.
int64_t ParseInt64(const std::string& text);
// Leading white space and trailing blanks, tabs and line ends are allowed;
// an empty or blank text gives 0.
int32_t ParseInt32(const std::string& text);
int32_t ParseHexInt32(const std::string& text);  // base 16, "0x" allowed
uint32_t ParseUInt32(const std::string& text);
uint16_t ParseUInt16(const std::string& text);
int16_t ParseInt16(const std::string& text);
int8_t ParseInt8(const std::string& text);
// The leading number of the text as sscanf reads it ("%f", "%lf"): white
// space before it skipped, anything after it ignored; NumberFormatException
// when no number is there (also for an empty or blank text).
float ParseFloat(const std::string& text);
double ParseDouble(const std::string& text);

}  // namespace Fundix
