// UUID texts of the server's utility unit, in the three forms the server
// meets: the API form ("01234567-89ab-cdef-0123-456789abcdef"), the
// hypervisor's spaced form ("01 23 45 67 89 ab cd ef-01 23 45 67 89 ab cd
// ef") and disk UUIDs (blank-separated groups of one or two hexadecimal
// digits).
#pragma once

#include <string>

// 36 characters with "-" at 8, 13, 18 and 23, and letters or digits (or
// bytes above 127) elsewhere. Letters beyond "f" pass.
bool QorUtil_IsValidUuid(const std::string& text);
// Sixteen hexadecimal fields separated by white space, with "-" before the
// ninth, as scanf reads them.
bool QorUtil_IsSpacedUuid(const std::string& text);

// The API form of a UUID text: its letters and digits, case kept, with "-"
// before every one whose index i (from 0) is a multiple of 4 with
// 8 <= i <= n - 12. More than 32 of them are logged and converted alike.
std::string QorUtil_ConvertUuidToJexFormat(const std::string& text);
// The spaced form: letters and digits in pairs separated by blanks, "-" in
// place of every sixteenth character's separator.
std::string QorUtil_ConvertUuidToSpacedFormat(const std::string& text);
// The contiguous form of a disk UUID: every group of one digit gets a
// leading "0" ("60 0 c2 9a" gives "6000c29a").
std::string QorUtil_ConvertDiskUuid(const std::string& text);
