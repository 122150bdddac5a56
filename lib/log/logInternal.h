// The state of the procedural log, shared by its files.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "lib/log/log.h"

enum { LOG_HEADER_SIZE = 82, LOG_LINE_SIZE = 320, LOG_LARGE_SIZE = 32768 };
enum { LOG_RING_SIZE = 32768 };

// The fixed header of every line in the early-log ring.
struct LogLineHeader {
   char dateTime[32];
   char milliseconds[8];
   char zone[8];
   char threadName[32];
   char flag;   // 'T' continuation line of a multi-line message, else 'F'
   char level;  // 'A' + row of the level map
};
static_assert(sizeof(LogLineHeader) == LOG_HEADER_SIZE, "line header layout");

struct LogLevelRow {
   int level;
   int priority;
   char letter;
};
extern const LogLevelRow logLevelMap[18];
int LogFindRow(int level);
// The row of LOG_LEVEL_INFO, which also stands in for an unknown level.
constexpr int logInfoRow = 4;
// The row a line header names; the Info row when it names none.
inline int LogRowOfHeader(const LogLineHeader* header) {
   int row = header->level - 'A';
   return row >= 0 && row < 18 ? row : logInfoRow;
}

struct LogRing {
   char* base;
   size_t write;
   size_t read;
   size_t used;
   size_t size;
};

struct LogState {
   int fd = -1;
   bool useSyslog = false;
   std::atomic<LogOutputFunction> outputFunc{nullptr};
   bool lockFree = false;
   std::atomic<RankLockRecLock*> lock{nullptr};
   std::atomic<int> logThreshold{LOG_LEVEL_INFO};
   std::atomic<int> stderrThreshold{-1};
   bool showLevel = true;
   uint32_t lockRank = 0xff000001;
   LogThrottleInfo globalThrottle{"Log", false, 0, -1, 0, 0, 0};
   char* appName = nullptr;
   char* version = nullptr;
   char* fileName = nullptr;
   bool showTime = false;
   bool showThreadName = false;
   bool showMilliseconds = false;
   bool headerPending = false;
   bool fileLogging = false;
   bool continuing = false;
   bool switching = false;
   uint8_t rotateByRename = 0;
   bool fsyncEachWrite = false;
   int keepOld = 0;
   int depth = 0;
   std::atomic<LogRing*> ring{nullptr};
   std::atomic<char*> ringFlushBuffer{nullptr};
   std::atomic<char*> fileWriteBuffer{nullptr};
   std::atomic<char*> formatBuffer{nullptr};
   char* syslogIdent = nullptr;
   char* openedSyslogIdent = nullptr;
   uint64_t bytesWritten = 0;
   uint64_t maxFileSize = 0;
   uint64_t bytesDiscarded = 0;

   // The last time stamp, for lines written inside a signal handler.
   LogLineHeader lastStamp{};
   uint64_t lastStampMs = 0;
};

extern LogState logState;

void LogLock(void);
void LogUnlock(void);

void LogMakeHeader(LogLineHeader* header, int row, char flag);
// Cuts messages into records after each newline; sink gets each record's
// header (null for the rest of an unterminated line) and text.
void LogSplitRecords(const char* text, int row,
                     void (*sink)(const LogLineHeader* header, const char* text, size_t length));

// File road (logFile.cpp).
void LogFileRoad(const char* line, int row);
bool LogThrottled(LogThrottleInfo* throttle, size_t length);
void LogFileWriteRecord(const LogLineHeader* header, const char* text, size_t length);
// Early-log ring (log.cpp): flushes every complete line to the file writer.
void LogRingFlushToFile(void);
// Writes the texts of the ring's complete lines to a descriptor without
// taking the lock or consuming them; for the last words of a panic.
void LogWriteEarlyLines(int fd);
