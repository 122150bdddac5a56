// The procedural log: Log and Warning, an early-log ring that keeps lines
// until the runtime registers its output function, and a log file of its own
// (header, size-driven switch with rotation, throttling, syslog) that starts
// switched off.
#pragma once

#include <cstdarg>
#include <cstdint>

struct MsgList;
struct RankLockRecLock;

enum {
   LOG_LEVEL_PANIC = 100,
   LOG_LEVEL_ERROR = 105,
   LOG_LEVEL_WARNING = 110,
   LOG_LEVEL_ALWAYS = 115,  // never dropped by the thresholds
   LOG_LEVEL_INFO = 120,
   LOG_LEVEL_VERBOSE = 125,
   LOG_LEVEL_TRIVIA = 130,
};

// Flag bits above the level (the level proper is the low 30 bits).
enum : uint32_t {
   LOG_BYPASS_OUTPUT_FUNCTION = 1u << 31,
   LOG_BYPASS_TO_STDERR = 1u << 30,
};

// Throttling of file output by volume and rate.
struct LogThrottleInfo {
   const char* name;
   bool throttled;
   uint32_t byteThreshold;  // no throttling before this many bytes
   int rateLimit;           // -1 off, 0 everything past the threshold, else bytes per second
   uint64_t bytes;
   uint64_t lastCheck;      // microseconds of the monotonic clock
   uint64_t bytesAtLastCheck;
};

typedef void (*LogOutputFunction)(int level, const char* line);

// Level 120 and 110; errno is the same on return as on entry.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The formatting core: a level with optional flag bits and a per-call
// throttle record (may be null).
void LogV(uint32_t routing, LogThrottleInfo* throttle, const char* format, va_list args);

// Stores the receiver of every line (none clears it); a receiver gets the
// complete lines of the early-log ring first, in order.
void Log_SetOutputFunction(LogOutputFunction function);

struct LogState;
LogState* LogGetState(void);
RankLockRecLock* LogGetLock(void);

// Settings of the file road; nothing in the product sets them.
struct LogFileOptions {
   const char* fileName;
   const char* appName;
   const char* version;
   bool showTime;
   bool showThreadName;
   bool showMilliseconds;
   bool fsyncEachWrite;
   int keepOld;           // old files kept on a switch (0: no rotation)
   bool rotateByRename;
   uint64_t maxFileSize;  // switch when exceeded; 0 = never
};

// Opens the log file and turns file logging on; failures are appended to
// messages.
bool Log_OpenFile(const LogFileOptions* options, MsgList** messages);
void Log_CloseFile(void);
void Log_SetThresholds(int logThreshold, int stderrThreshold);
void Log_SetThrottle(uint32_t byteThreshold, int rateLimit);
// Sends file-road lines to syslog too under this ident; none turns it off.
void Log_SetSyslog(const char* ident);
// Fills the three 32 KiB line-buffer slots, so long lines survive whole.
void Log_EnableLargeBuffers(void);
