// UUID texts of the server's utility unit.
#pragma once

#include <string>

// The API form of a UUID text: its letters and digits with "-" in the
// 8-4-4-4-12 places.
std::string QorUtil_ConvertUuidToJexFormat(const std::string& text);
