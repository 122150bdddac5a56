// The file road of the procedural log: its own log file with a header, a
// size-driven switch with rotation, throttling and syslog.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "lib/err/err.h"
#include "lib/file/file.h"
#include "lib/lock/threadBase.h"
#include "lib/log/logInternal.h"
#include "lib/misc/codeset.h"
#include "lib/misc/hostinfo.h"
#include "lib/misc/msg.h"
#include "lib/misc/msgList.h"
#include "lib/misc/util.h"
#include "lib/public/posix.h"
#include "lib/string/str.h"
#include "lib/unicode/unicode.h"

namespace {

// The line prefix of the file: time, thread name and level, as configured.
size_t BuildPrefix(char* out, size_t capacity, const LogLineHeader* header) {
   // Counts the prefix length without the NUL, and each part overwrites the NUL of the one before.
   // With thread name and level shown, a level 125 line starts "vthread-4| I125: ", or "vthread-4|
   // I125+ " when it continues an earlier one.
   size_t used = 0;
   out[0] = '\0';
   if (logState.showTime) {
      int n = logState.showMilliseconds
                 ? Str_Snprintf(out, capacity, "%s%s%s| ", header->dateTime,
                                header->milliseconds, header->zone)
                 : Str_Snprintf(out, capacity, "%s%s| ", header->dateTime, header->zone);
      // A negative result means the text was cut, so its real length is measured.
      used = n < 0 ? strlen(out) : (size_t)n;
   }
   // Needs space for one byte of the name, the separator and the NUL. With 10 bytes left, at most
   // 7 bytes of the name fit.
   if (logState.showThreadName && capacity - used >= 4) {
      size_t room = capacity - used - 3;  // "| " and the NUL
      size_t nameLength = Str_Strlen(header->threadName, sizeof header->threadName);
      if (nameLength > room) {
         nameLength = room;
      }
      memcpy(out + used, header->threadName, nameLength);
      used += nameLength;
      memcpy(out + used, "| ", 3);
      used += 2;
   }
   if (logState.showLevel) {
      int row = LogRowOfHeader(header);
      int n = Str_Snprintf(out + used, capacity - used, "%c%03d%s ", logLevelMap[row].letter,
                           logLevelMap[row].level, header->flag == 'T' ? "+" : ":");
      used += n < 0 ? strlen(out + used) : (size_t)n;
   }
   return used;
}

void Syslog(int row, const char* text) {
   if (logState.syslogIdent == nullptr) {
      return;
   }
   if (logState.openedSyslogIdent == nullptr ||
       strcmp(logState.openedSyslogIdent, logState.syslogIdent) != 0) {
      if (logState.openedSyslogIdent != nullptr) {
         // syslog may use the old ident until closelog, so the string is freed only afterwards.
         closelog();
         free(logState.openedSyslogIdent);
      }
      // openlog keeps the pointer, so the ident is a copy of our own.
      logState.openedSyslogIdent = UTIL_SAFE_STRDUP(logState.syslogIdent);
      openlog(logState.openedSyslogIdent, LOG_PID, LOG_USER);
   }
   // The text is passed as an argument, so percent signs in a log line are not read as a format.
   syslog(logLevelMap[row].priority, "%s", text);
}

// Writes data to the file once; what did not go out is counted.
bool WriteFile(const char* data, size_t length) {
   if (logState.fd < 0) {
      return false;
   }
   ssize_t n = write(logState.fd, data, length);
   // There is no retry. If 60 of 100 bytes go out, 60 are added to bytesWritten and 40 to
   // bytesDiscarded, and the result is false; a failed write discards all 100.
   size_t written = n > 0 ? (size_t)n : 0;
   logState.bytesWritten += written;
   logState.bytesDiscarded += length - written;
   if (logState.fsyncEachWrite) {
      fsync(logState.fd);
   }
   return written == length;
}

// A whole line with the level-120 prefix; true when all of it was written.
bool WritePrefixedLine(char* buffer, size_t capacity, const char* format, ...)
   __attribute__((format(printf, 3, 4)));

bool WritePrefixedLine(char* buffer, size_t capacity, const char* format, ...) {
   LogLineHeader header;
   LogMakeHeader(&header, logInfoRow, 'F');
   // Writes straight to the file without LogV, so notices and headers take no part in throttling,
   // line splitting or nesting.
   size_t used = BuildPrefix(buffer, capacity, &header);
   va_list args;
   va_start(args, format);
   Str_Vsnprintf(buffer + used, capacity - used, format, args);
   va_end(args);
   return WriteFile(buffer, strlen(buffer));
}

bool WriteHeader(void) {
   char line[LOG_LINE_SIZE];
   bool whole = WritePrefixedLine(line, sizeof line, "Log for %s pid=%d version=%s build=%s option=%s\n",
                                  logState.appName != nullptr ? logState.appName : "",
                                  (int)getpid(),
                                  logState.version != nullptr ? logState.version : "",
                                  "build-4180647", "Release");
   // The &= still makes the call after a failure, so every header line is tried and one short
   // write makes the whole result false.
   whole &= WritePrefixedLine(line, sizeof line, "The process is %zu-bit.\n",
                              (size_t)(sizeof(void*) * 8));
   whole &= WritePrefixedLine(line, sizeof line, "Host codepage=%s encoding=%s\n",
                              CodeSet_GetCurrentCodeSet(),
                              Unicode_EncodingEnumToName(Unicode_GetCurrentEncoding()));
   // Without times in the line prefix, this is the one place where the file says when it was
   // started.
   if (!logState.showTime) {
      LogLineHeader header;
      LogMakeHeader(&header, logInfoRow, 'F');
      whole &= WritePrefixedLine(line, sizeof line, "Log creation time is %s%s%s\n",
                                 header.dateTime, header.milliseconds, header.zone);
   }
   char* osName = Hostinfo_GetOSName();
   whole &= WritePrefixedLine(line, sizeof line, "%sHost is %s\n", "",
                              osName != nullptr ? osName : "unknown");
   free(osName);
   return whole;
}

// Opens the log file for appending; refuses links and a file that changed
// between open and check.
int OpenLogFile(const char* path, MsgList** messages) {
   // O_NOFOLLOW: a link planted at the path never gets created or written.
   int fd = Posix_Open(path, O_APPEND | O_CREAT | O_RDWR | O_NOFOLLOW, 0644);
   if (fd < 0) {
      // With O_NOFOLLOW, open reports ELOOP when the path ends in a link, which gets a message of
      // its own.
      if (errno == ELOOP) {
         MsgList_Append(messages, "@&!*@*@(msg.log.openIsLink)Log file '%s' is a symbolic link.\n",
                        path);
      } else {
         MsgList_Append(messages,
                        "@&!*@*@(msg.log.openFailed)Cannot open or create the log file '%s': %s\n",
                        path, Err_ErrString());
      }
      return -1;
   }
   struct stat opened;
   struct stat named;
   if (fstat(fd, &opened) != 0) {
      MsgList_Append(messages, "@&!*@*@(msg.log.openFstatFailed)Cannot fstat the file %s: '%s'\n",
                     path, Err_ErrString());
   } else if (Posix_Lstat(path, &named) != 0) {
      MsgList_Append(messages, "@&!*@*@(msg.log.openLstatFailed)Cannot stat the file %s: '%s'\n",
                     path, Err_ErrString());
   } else if (S_ISLNK(named.st_mode)) {
      MsgList_Append(messages, "@&!*@*@(msg.log.openIsLink)Log file '%s' is a symbolic link.\n",
                     path);
   } else if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
      // The descriptor and the path must name the same device and inode; a difference means the
      // path was replaced after the open.
      MsgList_Append(messages, "@&!*@*@(msg.log.openChanged)Log file '%s' has changed.\n", path);
   } else {
      return fd;
   }
   // Every failed check falls through to here, so the descriptor is not leaked.
   close(fd);
   return -1;
}

void SwitchFile(void) {
   // Keeps LogFileRoad from starting a second switch if something logs during this one.
   logState.switching = true;
   // With keepOld 0 the same file is opened again and appended to; only the byte counts restart.
   if (logState.keepOld > 0) {
      File_Rotate(logState.fileName, logState.keepOld, logState.rotateByRename != 0, nullptr);
   }
   MsgList* messages = nullptr;
   int fd = OpenLogFile(logState.fileName, &messages);
   // The detailed messages are dropped; a failure is reported below in one general message.
   MsgList_Free(messages);
   bool ok = false;
   if (fd >= 0) {
      // Reset before the header is written, so the header counts towards the new file's size.
      logState.bytesWritten = 0;
      logState.bytesDiscarded = 0;
      // Puts the new file under the old descriptor number and closes the old file in the same
      // step, so logState.fd keeps its value and the temporary descriptor can go.
      dup2(fd, logState.fd);
      close(fd);
      ok = WriteHeader();
   }
   if (!ok) {
      Msg_Append("@&!*@*@(msg.log.switchFailed)Unable to open the log file \"%s\". Make sure "
                 "that the path specified for the log file is valid, and that you have write "
                 "privileges in this directory.\n",
                 logState.fileName);
      // Reached also when the header could not be written whole. fileLogging stays on, but without
      // a descriptor LogV sends lines to the ring unless syslog is in use.
      close(logState.fd);
      logState.fd = -1;
   }
   logState.switching = false;
}

}  // namespace

bool LogThrottled(LogThrottleInfo* throttle, size_t length) {
   if (throttle->rateLimit == -1) {
      return false;
   }
   // Bytes are counted for dropped lines as well, so the rate measures what is being logged, not
   // what is written.
   throttle->bytes += length;
   if (throttle->bytes < throttle->byteThreshold) {
      return false;
   }
   bool was = throttle->throttled;
   if (throttle->rateLimit == 0) {
      // Once the byte threshold is reached, a limit of 0 stays throttled until the counters are
      // reset.
      throttle->throttled = true;
   } else {
      uint64_t now = Hostinfo_SystemTimerNS() / 1000;
      // Microseconds: the rate is looked at after 5 seconds normally and after 60 while throttled;
      // in between, the last decision stands.
      uint64_t interval = throttle->throttled ? 60000000u : 5000000u;
      uint64_t elapsed = now - throttle->lastCheck;
      if (elapsed > interval) {
         // Bytes per second since the last check: 3000 bytes in 6000000 microseconds give 500,
         // which throttles under a limit of 100. The check above keeps elapsed from being zero.
         uint64_t rate = (throttle->bytes - throttle->bytesAtLastCheck) * 1000000u / elapsed;
         throttle->throttled = rate > (uint64_t)throttle->rateLimit;
         throttle->lastCheck = now;
         throttle->bytesAtLastCheck = throttle->bytes;
      }
   }
   // Announced only on the change to throttled, not for each dropped line, and its end is not
   // announced.
   if (!was && throttle->throttled) {
      char line[LOG_LINE_SIZE];
      if (logState.fileLogging && logState.fd >= 0) {
         WritePrefixedLine(line, sizeof line, "<<< %s Throttled >>>\n", throttle->name);
      }
      if (logState.useSyslog) {
         Str_Snprintf(line, sizeof line, "<<< %s Throttled >>>\n", throttle->name);
         Syslog(logInfoRow, line);
      }
   }
   return throttle->throttled;
}

void LogFileWriteRecord(const LogLineHeader* header, const char* text, size_t length) {
   if (logState.bytesDiscarded != 0 && logState.fd >= 0) {
      char notice[192];
      if (WritePrefixedLine(notice, sizeof notice,
                            ">>> Error writing log, %lu bytes discarded. Disk full?\n",
                            (unsigned long)logState.bytesDiscarded)) {
         // Cleared only if the notice went out whole. Otherwise its own missing bytes are added to
         // the count and the next record tries again.
         logState.bytesDiscarded = 0;
      }
   }
   char small[LOG_LINE_SIZE];
   // Borrowed like the other large buffers: a second user finds null and works on its stack
   // buffer.
   char* large = logState.fileWriteBuffer.exchange(nullptr, std::memory_order_acq_rel);
   char* line = large != nullptr ? large : small;
   size_t capacity = large != nullptr ? LOG_LARGE_SIZE : LOG_LINE_SIZE;
   size_t used = header != nullptr ? BuildPrefix(line, capacity, header) : 0;
   // One byte is kept for the NUL and longer text is cut. With capacity 10 and a prefix of 4, 5
   // bytes of text fit.
   size_t room = capacity - 1 - used;
   size_t n = length < room ? length : room;
   memcpy(line + used, text, n);
   line[used + n] = '\0';
   if (logState.fileLogging) {
      WriteFile(line, used + n);
   }
   if (logState.useSyslog) {
      // Syslog gets the text without the file's prefix.
      Syslog(header != nullptr ? LogRowOfHeader(header) : logInfoRow, line + used);
   }
   if (large != nullptr) {
      logState.fileWriteBuffer.store(large, std::memory_order_release);
   }
}

void LogFileRoad(const char* line, int row) {
   // The size is checked before a line is written, so a file may exceed the limit by its last
   // line. With a limit of 1000, a 50-byte line at 990 still goes in and the next line switches.
   if (logState.fileLogging && logState.fd >= 0 && logState.maxFileSize != 0 &&
       !ThreadBase_InSignalHandler() && logState.bytesWritten > logState.maxFileSize &&
       !logState.switching) {
      SwitchFile();
   }
   // The header waits for the first line after opening, and one that was not written whole is
   // tried again with the next line.
   if (logState.headerPending && logState.fileLogging && logState.fd >= 0) {
      if (WriteHeader()) {
         logState.headerPending = false;
      }
   }
   // Lines waiting in the ring are older than this one, so they go to the file first.
   if (logState.outputFunc.load(std::memory_order_acquire) == nullptr) {
      LogRingFlushToFile();
   }
   LogSplitRecords(line, row, LogFileWriteRecord);
}

bool Log_OpenFile(const LogFileOptions* options, MsgList** messages) {
   LogLock();
   // The new file is opened before anything is changed, so on failure the old file and its
   // settings stay in use.
   int fd = OpenLogFile(options->fileName, messages);
   if (fd >= 0) {
      if (logState.fd >= 0) {
         close(logState.fd);
      }
      free(logState.fileName);
      free(logState.appName);
      free(logState.version);
      logState.fd = fd;
      // The strings are copied, so the caller may release the options after the call.
      logState.fileName = UTIL_SAFE_STRDUP(options->fileName);
      logState.appName = UTIL_SAFE_STRDUP(options->appName);
      logState.version = UTIL_SAFE_STRDUP(options->version);
      logState.showTime = options->showTime;
      logState.showThreadName = options->showThreadName;
      logState.showMilliseconds = options->showMilliseconds;
      logState.fsyncEachWrite = options->fsyncEachWrite;
      logState.keepOld = options->keepOld;
      logState.rotateByRename = options->rotateByRename ? 1 : 0;
      logState.maxFileSize = options->maxFileSize;
      // Counts from this opening; bytes already in an existing file do not bring the switch
      // nearer.
      logState.bytesWritten = 0;
      logState.bytesDiscarded = 0;
      logState.headerPending = true;
      logState.fileLogging = true;
   }
   LogUnlock();
   return fd >= 0;
}

void Log_CloseFile(void) {
   LogLock();
   if (logState.fd >= 0) {
      close(logState.fd);
   }
   logState.fd = -1;
   // Without a receiver this also stops syslog output, because LogV takes the file road only while
   // fileLogging is set; lines then collect in the ring.
   logState.fileLogging = false;
   LogUnlock();
}
