// Server log events: printf-style messages with a numbered event type that
// selects the level on the default logger (11 info, 12 warning, 13 error,
// -1 verbose, -2 trivia; any other type is a fatal programming error).
// Events whose level the default logger does not have are neither logged
// nor reported.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

enum : int32_t {
   QORD_EVENT_INFO = 11,
   QORD_EVENT_WARNING = 12,
   QORD_EVENT_ERROR = 13,
   QORD_EVENT_VERBOSE = -1,
   QORD_EVENT_TRIVIA = -2,
};

// Writes the event and, when report is set, hands it to the OS layer's
// event report. Never throws.
void QordLogEvent(int32_t type, bool report, const char* format, va_list args);
void Qord_LogEvent(int32_t type, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Qord_LogEventIf(bool condition, int32_t type, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void Qord_LogMessage(int32_t type, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The server log directory that QordLog_Init recorded; empty before.
std::string QordLog_GetLogDirectory();
void QordLog_SetLogDirectory(const std::string& directory);
