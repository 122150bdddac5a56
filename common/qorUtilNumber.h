// Numbers as texts, the three-valued setting kept as an optional boolean,
// and the plain text copy of the server's utility unit.
#pragma once

#include <cstdint>
#include <string>

#include "public/morvik/optional.h"

std::string QorUtil_CopyString(const std::string& text);

std::string QorUtil_Int64ToString(int64_t value);
std::string QorUtil_UInt64ToString(uint64_t value);
// Always sixteen upper-case digits.
std::string QorUtil_UInt64ToHexString(uint64_t value);
std::string QorUtil_IntToString(int32_t value);
// The decimal number at the start of the text (white space and a sign
// before it allowed); 0 when there is none.
int64_t QorUtil_StringToInt64(const std::string& text);

// Tri-state: 0 unset, 1 false, 2 true. Any other value ends the process
// (NOT_REACHED): callers store only these three.
Morvik::Optional<bool> QorUtil_TriStateToOptionalBool(int32_t triState);
int32_t QorUtil_OptionalBoolToTriState(const Morvik::Optional<bool>& value);
