// The legacy munged form of passwords: the scrambler of the host file-copy
// client's library under the server's own key, the setting
// "qord.passwordMungeKey" (by default the key earlier installations stored
// their passwords with). Neither function logs a password in any form.
#pragma once

#include <cstddef>
#include <string>

std::string Qor_MungePassword(const char* password);
// True when the buffer holds the plain password. A text that is not of the
// munged form empties the buffer and answers false; a password that does not
// fit (with its NUL) answers false and leaves the buffer as it was. On
// success length, when given, receives the password's length in bytes (the
// unscrambled bytes less the scrambler's zero fill): more than the buffer's
// text when the password holds a NUL, where that text ends.
bool Qor_UnmungePassword(const char* munged, char* buffer, size_t size, size_t* length = nullptr);
