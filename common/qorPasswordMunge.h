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
// fit (with its NUL) answers false and leaves the buffer as it was.
bool Qor_UnmungePassword(const char* munged, char* buffer, size_t size);
