// Bytes as hexadecimal and base64 text (standard alphabet, "=" filler).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Fundix {

// Pairs of hex digits (white space anywhere is skipped) into bytes; throws
// NumberFormatException for another byte or an odd number of digits.
void HexToBytes(const std::string& hex, std::vector<uint8_t>& bytes);

std::string Base64Encode(const std::vector<uint8_t>& bytes);
std::string Base64Encode(const std::string& bytes);
// Throw Base64FormatException for text the decoder refuses.
void Base64Decode(const std::string& text, std::vector<uint8_t>& bytes);
std::string Base64Decode(const std::string& text);

}  // namespace Fundix
