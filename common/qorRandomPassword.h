// Random passwords for managed hosts.
#pragma once

#include <string>

// "qord.hostPasswordLength" characters (default 32, kept within 8 to 32)
// from the system's cryptographic random source, holding at least one
// punctuation character, digit, upper-case and lower-case letter. Throws
// QordError when the random source fails.
std::string QorUtil_CreateRandomPassword();
