/*
 * Formats log lines and decides where each one goes. With an output function registered, a line
 * goes straight to it unless the caller's flag bits bypass it. Otherwise the line may go to
 * stderr, and then to the log file or, when the file cannot take it, into an in-memory ring of
 * early lines. The ring is emptied into the output function when one is registered, or into the
 * file before its next line. Ring, file and nesting depth are guarded by one recursive lock, while
 * the large line buffers are borrowed by atomic exchange.
 */
#include "lib/log/log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>

#include "lib/lock/rankLock.h"
#include "lib/lock/threadBase.h"
#include "lib/log/logInternal.h"
#include "lib/misc/atomicFence.h"
#include "lib/misc/util.h"
#include "lib/string/str.h"
#include "lib/string/utf8Cut.h"

// Each row holds a level, its syslog priority and the letter shown in the file. A header stores
// the row as 'A' plus its index, so the order of rows matters to every header waiting in the ring.
const LogLevelRow logLevelMap[18] = {
   {100, 0, 'E'}, {105, 3, 'E'}, {110, 4, 'W'}, {115, 5, 'A'}, {120, 5, 'I'}, {125, 6, 'I'},
   {130, 6, 'I'}, {135, 7, 'D'}, {136, 7, 'D'}, {137, 7, 'D'}, {138, 7, 'D'}, {139, 7, 'D'},
   {140, 7, 'D'}, {141, 7, 'D'}, {142, 7, 'D'}, {143, 7, 'D'}, {144, 7, 'D'}, {145, 7, 'D'},
};

LogState logState;

namespace {

const char longLineText[] = "*LONG LINE TRUNCATION*\n";

LogRing* Ring() {
   LogRing* ring = logState.ring.load(std::memory_order_acquire);
   if (ring != nullptr) {
      return ring;
   }
   LogRing* mine = (LogRing*)malloc(sizeof(LogRing));
   char* base = (char*)malloc(LOG_RING_SIZE);
   // Either allocation may have failed; free accepts null, so both are released. The caller then
   // drops the line.
   if (mine == nullptr || base == nullptr) {
      free(mine);
      free(base);
      return nullptr;
   }
   *mine = LogRing{base, 0, 0, 0, LOG_RING_SIZE};
   LogRing* expected = nullptr;
   bool won = logState.ring.compare_exchange_strong(expected, mine, std::memory_order_acq_rel);
   AtomicEpilogue();
   // Another thread installed its ring first. The failed exchange has put that ring in expected,
   // so ours is freed and theirs is used.
   if (!won) {
      free(base);
      free(mine);
      return expected;
   }
   return mine;
}

char RingByte(const LogRing* ring, size_t offset) {
   // Offset 0 is the oldest byte, wherever it lies in the buffer.
   return ring->base[(ring->read + offset) % ring->size];
}

// Offset of the newline that ends the oldest line, or -1 when none is
// complete.
long RingLineEnd(const LogRing* ring) {
   for (size_t i = 0; i < ring->used; i++) {
      if (RingByte(ring, i) == '\n') {
         return (long)i;
      }
   }
   return -1;
}

void RingConsume(LogRing* ring, size_t count) {
   ring->read = (ring->read + count) % ring->size;
   ring->used -= count;
}

void RingCopyOut(const LogRing* ring, size_t offset, char* out, size_t count) {
   for (size_t i = 0; i < count; i++) {
      out[i] = RingByte(ring, offset + i);
   }
}

void RingPut(LogRing* ring, const void* data, size_t length) {
   const char* in = (const char*)data;
   // The caller must have made room. The data is written in up to two parts: with size 100, write
   // at 90 and length 25, 10 bytes go to the end, 15 to the start, and write becomes 15.
   size_t first = ring->size - ring->write;
   if (first > length) {
      first = length;
   }
   memcpy(ring->base + ring->write, in, first);
   memcpy(ring->base, in + first, length - first);
   ring->write = (ring->write + length) % ring->size;
   ring->used += length;
}

void RingAppendRecord(const LogLineHeader* header, const char* text, size_t length) {
   LogRing* ring = Ring();
   if (ring == nullptr) {
      return;
   }
   LogLineHeader fresh;
   if (header == nullptr && ring->used == 0) {
      // The start of this line was pushed out: it gets a header of its own.
      LogMakeHeader(&fresh, logInfoRow, 'T');
      header = &fresh;
   }
   size_t recordLength = length + (header != nullptr ? LOG_HEADER_SIZE : 0);
   // Pushes out the oldest lines whole, header included, until the record fits with at least one
   // byte to spare. If no complete line is left, everything goes.
   while (ring->size - ring->used <= recordLength && ring->used > 0) {
      long end = RingLineEnd(ring);
      RingConsume(ring, end < 0 ? ring->used : (size_t)end + 1);
   }
   // The record is larger than the empty ring can hold, so it is dropped.
   if (ring->size - ring->used <= recordLength) {
      return;
   }
   if (header != nullptr) {
      RingPut(ring, header, LOG_HEADER_SIZE);
   }
   RingPut(ring, text, length);
}

// Takes the oldest complete line out of the ring: its header and its text,
// cut at a character boundary to the buffer and ending with a newline.
bool RingTakeLine(LogRing* ring, LogLineHeader* header, char* text, size_t capacity) {
   long end = RingLineEnd(ring);
   if (end < 0) {
      return false;
   }
   size_t lineLength = (size_t)end + 1;
   if (lineLength < LOG_HEADER_SIZE) {
      RingConsume(ring, lineLength);  // cannot happen: every line starts with a header
      text[0] = '\0';
      memset(header, 0, sizeof *header);
      header->level = 'A' + logInfoRow;
      return true;
   }
   RingCopyOut(ring, 0, (char*)header, LOG_HEADER_SIZE);
   size_t textLength = lineLength - LOG_HEADER_SIZE;
   if (textLength >= capacity) {
      // Two bytes are kept back for the newline and the NUL. With capacity 10, 8 bytes are copied;
      // if the last character is complete only up to byte 7, the newline goes to index 7 and the
      // NUL to index 8.
      RingCopyOut(ring, LOG_HEADER_SIZE, text, capacity - 2);
      size_t kept = Utf8CompleteLength(text, capacity - 2);
      text[kept] = '\n';
      text[kept + 1] = '\0';
   } else {
      RingCopyOut(ring, LOG_HEADER_SIZE, text, textLength);
      text[textLength] = '\0';
   }
   RingConsume(ring, lineLength);
   return true;
}

void RingFlush(LogOutputFunction function) {
   LogRing* ring = logState.ring.load(std::memory_order_acquire);
   if (ring == nullptr) {
      return;
   }
   char small[LOG_LINE_SIZE];
   // Taking the buffer leaves null in the slot, so a nested or concurrent flush falls back to its
   // stack buffer instead of sharing this one.
   char* large = logState.ringFlushBuffer.exchange(nullptr, std::memory_order_acq_rel);
   char* text = large != nullptr ? large : small;
   size_t capacity = large != nullptr ? LOG_LARGE_SIZE : LOG_LINE_SIZE;
   LogLineHeader header;
   // A line leaves the ring before it is handed on, and an unfinished last line stays there.
   // Callers hold the log lock.
   while (RingTakeLine(ring, &header, text, capacity)) {
      if (function != nullptr) {
         function(logLevelMap[LogRowOfHeader(&header)].level, text);
      } else {
         LogFileWriteRecord(&header, text, strlen(text));
      }
   }
   if (large != nullptr) {
      logState.ringFlushBuffer.store(large, std::memory_order_release);
   }
}

bool OnlyNewlines(const char* text) {
   if (*text != '\n') {
      return false;
   }
   while (*text == '\n') {
      text++;
   }
   return *text == '\0';
}

void FormatZone(char* out, size_t size, long offsetSeconds) {
   if (offsetSeconds == 0) {
      Str_Strcpy(out, "Z", size);
      return;
   }
   // The sign is handled apart, so the division works on a positive number: 19800 gives +05:30 and
   // -12600 gives -03:30.
   long minutes = (offsetSeconds < 0 ? -offsetSeconds : offsetSeconds) / 60;
   Str_Snprintf(out, size, "%c%02d:%02d", offsetSeconds > 0 ? '+' : '-', (int)(minutes / 60),
                (int)(minutes % 60));
}

}  // namespace

int LogFindRow(int level) {
   for (int i = 0; i < 18; i++) {
      if (logLevelMap[i].level == level) {
         return i;
      }
   }
   // An unknown level such as 123 is treated as the info row, and receivers then see that row's
   // level.
   return logInfoRow;
}

RankLockRecLock* LogGetLock(void) {
   RankLockRecLock* lock = logState.lock.load(std::memory_order_acquire);
   if (lock != nullptr) {
      return lock;
   }
   char name[64];
   Str_Snprintf(name, sizeof name, "logLock_%p", (void*)&logState);
   RankLockRecLock* mine = RankLock_CreateRecLockSilent(name, logState.lockRank);
   RankLockRecLock* expected = nullptr;
   bool won = logState.lock.compare_exchange_strong(expected, mine, std::memory_order_acq_rel);
   AtomicEpilogue();
   // As with the ring, the first lock installed wins and the spare one is destroyed, so all
   // threads use the same lock.
   if (!won) {
      RankLock_DestroyRecLock(mine);
      return expected;
   }
   return mine;
}

LogState* LogGetState(void) {
   return &logState;
}

void LogLock(void) {
   // Without the lock nothing protects the depth, so it restarts at 0 and the line being logged
   // counts as the outermost. The setting must not change between LogLock and LogUnlock, or the
   // lock would be left unbalanced.
   if (logState.lockFree) {
      logState.depth = 0;
      return;
   }
   RankLock_AcquireRecLock(LogGetLock());
}

void LogUnlock(void) {
   if (!logState.lockFree) {
      RankLock_ReleaseRecLock(LogGetLock());
   }
}

void LogMakeHeader(LogLineHeader* header, int row, char flag) {
   memset(header, 0, sizeof *header);
   if (ThreadBase_InSignalHandler()) {
      // No localtime_r here: the last stamp and the seconds since it.
      struct timeval now;
      gettimeofday(&now, nullptr);
      uint64_t nowMs = (uint64_t)now.tv_sec * 1000 + (uint64_t)now.tv_usec / 1000;
      // A clock that was set back counts as no time elapsed. With 12345 ms elapsed, the last stamp
      // is followed by "[+12", ".345" and "]".
      uint64_t elapsed = nowMs > logState.lastStampMs ? nowMs - logState.lastStampMs : 0;
      Str_Snprintf(header->dateTime, sizeof header->dateTime, "%s%s[+%d",
                   logState.lastStamp.dateTime, logState.lastStamp.zone,
                   (int)(elapsed / 1000));
      Str_Snprintf(header->milliseconds, sizeof header->milliseconds, ".%03d",
                   (int)(elapsed % 1000));
      Str_Strcpy(header->zone, "]", sizeof header->zone);
   } else {
      struct timeval now;
      gettimeofday(&now, nullptr);
      struct tm local;
      time_t seconds = now.tv_sec;
      localtime_r(&seconds, &local);
      Str_Snprintf(header->dateTime, sizeof header->dateTime, "%04d-%02d-%02dT%02d:%02d:%02d",
                   local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                   local.tm_min, local.tm_sec);
      Str_Snprintf(header->milliseconds, sizeof header->milliseconds, ".%03d",
                   (int)(now.tv_usec / 1000));
      // The offset of this very instant, so daylight-saving time is right.
      FormatZone(header->zone, sizeof header->zone, local.tm_gmtoff);
      // Kept for the signal branch above, which builds on the last stamp. The size is a literal,
      // so it has to follow any change to the stamp fields of the header.
      memcpy(&logState.lastStamp, header, 48);
      logState.lastStampMs = (uint64_t)now.tv_sec * 1000 + (uint64_t)now.tv_usec / 1000;
   }
   const char* name = ThreadBase_CurrentName();
   // A name that fills the field has no NUL after it, so readers must bound their length scan by
   // the field size; shorter names end in the zeros set above.
   size_t nameLength = Str_Strlen(name, sizeof header->threadName);
   memcpy(header->threadName, name, nameLength);
   header->flag = flag;
   header->level = (char)('A' + row);
}

void LogSplitRecords(const char* text, int row,
                     void (*sink)(const LogLineHeader* header, const char* text,
                                  size_t length)) {
   bool first = true;
   const char* p = text;
   while (*p != '\0') {
      const char* newline = strchr(p, '\n');
      const char* end = newline != nullptr ? newline + 1 : p + strlen(p);
      LogLineHeader header;
      // A piece that continues an unfinished line gets no header, even when that line came from an
      // earlier call. "a\nb" gives "a\n" flagged F and "b" flagged T; a later "c\n" is passed on
      // bare and completes the line.
      bool withHeader = !logState.continuing;
      if (withHeader) {
         // Trailing blank lines do not count as continuations: in "a\n\n" the second piece is
         // flagged F.
         LogMakeHeader(&header, row, !first && !OnlyNewlines(p) ? 'T' : 'F');
      }
      sink(withHeader ? &header : nullptr, p, (size_t)(end - p));
      logState.continuing = end[-1] != '\n';
      first = false;
      p = end;
   }
}

void LogWriteEarlyLines(int fd) {
   LogRing* ring = logState.ring.load(std::memory_order_acquire);
   if (ring == nullptr) {
      return;
   }
   size_t lineStart = 0;
   // Works from a small stack buffer and plain write calls, takes no lock and leaves the ring as
   // it was. Headers are skipped, so only the text comes out.
   char chunk[256];
   size_t used = 0;
   for (size_t i = 0; i < ring->used; i++) {
      char c = RingByte(ring, i);
      if (i >= lineStart + LOG_HEADER_SIZE) {
         chunk[used++] = c;
      }
      if (used == sizeof chunk || (c == '\n' && used > 0)) {
         ssize_t ignored = write(fd, chunk, used);
         (void)ignored;
         used = 0;
      }
      if (c == '\n') {
         lineStart = i + 1;
      }
   }
}

void LogRingFlushToFile(void) {
   RingFlush(nullptr);
}

void LogV(uint32_t routing, LogThrottleInfo* throttle, const char* format, va_list args) {
   int level = (int)(routing & 0x3FFFFFFF);
   int row = LogFindRow(level);
   int logThreshold = logState.logThreshold.load(std::memory_order_relaxed);
   int stderrThreshold = logState.stderrThreshold.load(std::memory_order_relaxed);
   // Higher numbers are less urgent. With thresholds 120 for the log and 110 for stderr, level 125
   // ends here before any formatting, while 115 passes and reaches the log but not stderr.
   if (level != LOG_LEVEL_ALWAYS && level > logThreshold && level > stderrThreshold) {
      return;
   }

   char small[LOG_LINE_SIZE];
   char* line = small;
   size_t capacity = sizeof small;
   va_list copy;
   // The arguments may have to be formatted twice, and a va_list can be walked only once, hence
   // the copies.
   va_copy(copy, args);
   int length = Str_Vsnprintf(small, sizeof small, format, copy);
   va_end(copy);
   char* borrowed = nullptr;
   if (length < 0) {
      borrowed = logState.formatBuffer.exchange(nullptr, std::memory_order_acq_rel);
      AtomicEpilogue();
      if (borrowed != nullptr) {
         line = borrowed;
         capacity = LOG_LARGE_SIZE;
         va_copy(copy, args);
         length = Str_Vsnprintf(line, capacity, format, copy);
         va_end(copy);
      }
      if (length < 0) {
         // The failed format left the text cut at a character boundary.
         size_t kept = strlen(line);
         // Shortens the text only if newline and NUL would not fit behind it, so that a cut line
         // still ends in a newline.
         if (kept > capacity - 2) {
            kept = Utf8CompleteLength(line, capacity - 2);
         }
         if (kept == 0) {
            Str_Strcpy(line, longLineText, capacity);
         } else {
            line[kept] = '\n';
            line[kept + 1] = '\0';
         }
      }
   }

   LogOutputFunction function = logState.outputFunc.load(std::memory_order_acquire);
   if (function != nullptr && (routing & LOG_BYPASS_OUTPUT_FUNCTION) == 0) {
      // The receiver runs without the log lock being held here, and thresholds have already been
      // applied.
      function(logLevelMap[row].level, line);
   } else {
      LogLock();
      logState.depth++;
      // With a receiver registered, stderr gets the line only if both bypass bits are set.
      if (level <= stderrThreshold &&
          (function == nullptr || (routing & (LOG_BYPASS_OUTPUT_FUNCTION | LOG_BYPASS_TO_STDERR)) ==
                                     (LOG_BYPASS_OUTPUT_FUNCTION | LOG_BYPASS_TO_STDERR))) {
         fputs(line, stderr);
      }
      if (level == LOG_LEVEL_ALWAYS || level <= logThreshold) {
         bool fileRoad;
         if (function == nullptr) {
            size_t lineLength = strlen(line);
            // The order matters because LogThrottled counts the bytes it is asked about: a line
            // the file cannot take is not counted, and the per-call throttle sees only lines the
            // global one let through. A line logged while another is being written has depth 2 and
            // goes to the ring instead of re-entering the file code.
            fileRoad = logState.fileLogging && logState.depth == 1 &&
                       (logState.fd >= 0 || logState.useSyslog) &&
                       !LogThrottled(&logState.globalThrottle, lineLength) &&
                       (throttle == nullptr || !LogThrottled(throttle, lineLength));
            if (!fileRoad) {
               LogSplitRecords(line, row, RingAppendRecord);
            }
         } else {
            fileRoad = true;
         }
         if (fileRoad) {
            LogFileRoad(line, row);
         }
      }
      logState.depth--;
      LogUnlock();
   }
   // Returned only now, since line pointed into this buffer until the last use above.
   if (borrowed != nullptr) {
      logState.formatBuffer.store(borrowed, std::memory_order_release);
   }
}

void Log(const char* format, ...) {
   // Formatting and writing can change errno, so it is saved first and put back last.
   int saved = errno;
   va_list args;
   va_start(args, format);
   LogV(LOG_LEVEL_INFO, nullptr, format, args);
   va_end(args);
   errno = saved;
}

void Warning(const char* format, ...) {
   int saved = errno;
   va_list args;
   va_start(args, format);
   LogV(LOG_LEVEL_WARNING, nullptr, format, args);
   va_end(args);
   errno = saved;
}

void Log_SetOutputFunction(LogOutputFunction function) {
   LogLock();
   logState.outputFunc.store(function, std::memory_order_release);
   // Clearing the receiver leaves the ring alone; later lines go to the file or the ring again.
   if (function != nullptr) {
      RingFlush(function);
   }
   LogUnlock();
}

void Log_SetThresholds(int logThreshold, int stderrThreshold) {
   // The two values are stored separately, so a line logged at the same moment may see one new and
   // one old threshold.
   logState.logThreshold.store(logThreshold, std::memory_order_relaxed);
   logState.stderrThreshold.store(stderrThreshold, std::memory_order_relaxed);
}

void Log_SetThrottle(uint32_t byteThreshold, int rateLimit) {
   LogLock();
   logState.globalThrottle.byteThreshold = byteThreshold;
   logState.globalThrottle.rateLimit = rateLimit;
   // Clears the state and the counters too, so the new limits start from zero bytes and a running
   // throttle is lifted.
   logState.globalThrottle.throttled = false;
   logState.globalThrottle.bytes = 0;
   logState.globalThrottle.lastCheck = 0;
   logState.globalThrottle.bytesAtLastCheck = 0;
   LogUnlock();
}

void Log_SetSyslog(const char* ident) {
   LogLock();
   // Only the wanted ident changes here; the connection is reopened when the next line is sent to
   // syslog.
   free(logState.syslogIdent);
   logState.syslogIdent = ident != nullptr ? UTIL_SAFE_STRDUP(ident) : nullptr;
   logState.useSyslog = ident != nullptr;
   LogUnlock();
}

void Log_EnableLargeBuffers(void) {
   // Three separate slots, because one long line can hold all of them in turn: its formatted text
   // stays borrowed while the ring is flushed and each flushed line is written.
   std::atomic<char*>* slots[] = {&logState.ringFlushBuffer, &logState.fileWriteBuffer,
                                  &logState.formatBuffer};
   for (std::atomic<char*>* slot : slots) {
      char* buffer = (char*)UTIL_SAFE_MALLOC(LOG_LARGE_SIZE);
      char* expected = nullptr;
      // A slot that is already filled keeps its buffer, and the new one is freed.
      if (!slot->compare_exchange_strong(expected, buffer, std::memory_order_acq_rel)) {
         free(buffer);
      }
   }
}
