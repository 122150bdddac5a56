// The Kopi library's process-wide state: set-up, time-outs, the path
// callbacks, the memory accounting shared by all sessions, the two log
// channels and the error codes' names and texts.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "lib/config/preference.h"
#include "lib/kopilib/kopiDiskLib.h"
#include "lib/kopilib/kopiInternal.h"
#include "lib/log/log.h"
#include "lib/misc/util.h"
#include "lib/ssl/ssl.h"
#include "lib/string/str.h"

// Keeps the library's shared state in atomics, so that sessions on several threads can read
// settings and claim memory without a lock. Kopi_Init writes the settings and sets both memory
// counters to zero, so it must run before anything is reserved. Buffers pass through
// KopiAllocBuffer and KopiFreeBuffer, which book each size twice, in the total and in the stream
// share, each with its own limit. Failures on the way are reported through the log channels, which
// ask the stored log level first.
std::atomic<uint32_t> gKopiMemoryInUse{0};
// The stream share of gKopiMemoryInUse, not an addition to it: stream memory is counted in both.
std::atomic<uint32_t> gKopiStreamMemoryInUse{0};

namespace {

// By entry: put, get, receive poll, send poll, two spare, pings.
constexpr int32_t kDefaultTimeouts[KOPI_TIMEOUT_COUNT] = {180000, 180000, 60000, 6000, 0, 0, 1};
constexpr int32_t kDefaultMaxGetBytes = 64 * 1024 * 1024;

// Starts with the defaults, so KopiTimeout gives usable values even before Kopi_Init.
std::atomic<int32_t> g_timeouts[KOPI_TIMEOUT_COUNT] = {180000, 180000, 60000, 6000, 0, 0, 1};
std::atomic<int32_t> g_logLevel{0};
std::atomic<uint32_t> g_memoryLimit{KOPI_MEMORY_LIMIT};
std::atomic<uint32_t> g_streamMemoryLimit{KOPI_STREAM_MEMORY_LIMIT};

// Also the mark for "no callback given": KopiCallLocalizer compares the stored pointer with this
// function.
char* Duplicate(const char* text) { return UTIL_SAFE_STRDUP(text); }

// The record in force; replaced (and the old one freed) only by Kopi_Init,
// which runs before any session exists.
std::atomic<KopiFilePathCallbacks*> g_pathCallbacks{nullptr};

struct CodeEntry {
   const char* name;
   const char* text;
};

// Indexed directly by the code, so the order must follow the numeric values: entry 16 is
// KOPI_FILE_MISSING and entry 26, KOPI_CHECKSUM_ERROR, must stay the last one the range checks
// admit.
const CodeEntry kCodes[] = {
    {"KOPI_SUCCESS", "The operation completed successfully"},
    {"KOPI_HANDSHAKE_FAILED", "The handshake failed"},
    {"KOPI_INVALID_REQUEST", "The request is not valid"},
    {"KOPI_NETWORK_ERROR", "The operation experienced a network error"},
    {"KOPI_FILE_ERROR", "A file error was encountered"},
    {"KOPI_NO_MEMORY", "No more memory is available"},
    {"KOPI_NOT_CONNECTED", "The session is not connected to a server"},
    {"KOPI_CANCELLED", "The operation was cancelled"},
    {"KOPI_SESSION_ERROR", "The session encountered an error"},
    {"KOPI_TIMEOUT", "The session experienced a timeout"},
    {"KOPI_DISKLIB_ERROR", "XXX DiskLib error should follow"},
    {"KOPI_NO_PERMISSION", "The session does not have the required permissions"},
    {"KOPI_TOOMANY_FILES", "Too many file pairs specified"},
    {"KOPI_FILE_LOCKED", "The file is locked or in use"},
    {"KOPI_NO_DISKSPACE", "There is no disk space available"},
    {"KOPI_WOULD_OVERWRITE", "Request would overwrite an existing file"},
    {"KOPI_FILE_MISSING", "No file exists for given path"},
    {"KOPI_NOT_VDISK", "The path specified is not a virtual disk"},
    {"KOPI_PATH_EXISTS", "The path specified already exists"},
    {"KOPI_INVALID_ARGUMENT", "The request has invalid arguments"},
    {"KOPI_NOT_SUPPORTED", "The request is not supported"},
    {"KOPI_COMPRESSION_ERROR", "The compression of data encountered an error"},
    {"KOPI_MUTEX_ERROR", "The session mutex failed to initialize"},
    {"KOPI_ASYNC", "The request will complete asynchronously"},
    {"KOPI_THREAD_ERROR", ""},
    {"KOPI_COND_ERROR", ""},
    {"KOPI_CHECKSUM_ERROR", "Error occurred while checksumming data"},
};

// The prefix is copied without a length check, so it must be shorter than the line. "[KOPI ERROR]
// " takes 13 of the 1024 bytes and leaves 1011 for the message and its zero.
void LogChannel(bool warning, const char* prefix, const char* format, va_list args) {
   char line[1024];
   size_t prefixLength = strlen(prefix);
   memcpy(line, prefix, prefixLength + 1);
   // A message that does not fit is cut.
   Str_Vsnprintf(line + prefixLength, sizeof line - prefixLength, format, args);
   if (warning) {
      // Passed as an argument, so that a percent sign in the finished message is not read as a
      // format.
      Warning("%s", line);
   } else {
      Log("%s", line);
   }
}

}  // namespace

// Returns false only when a disk library was asked for and its set-up failed; the settings stored
// before that stay in force. Memory still reserved during a call would be forgotten, and its later
// release would wrap the counters below zero.
bool Kopi_Init(int32_t logLevel, const KopiFilePathCallbacks* callbacks, bool loadDiskLibrary,
               const char* diskLibraryPath, const int32_t timeouts[KOPI_TIMEOUT_COUNT]) {
   g_logLevel.store(logLevel);
   for (int i = 0; i < KOPI_TIMEOUT_COUNT; i++) {
      // Each entry starts from its default, so nothing of an earlier call's time-outs survives.
      int32_t value = kDefaultTimeouts[i];
      if (timeouts != nullptr) {
         if (i == KOPI_TIMEOUT_SEND_POLL) {
            // The given value is divided by 100, the default is not: 600000 gives 6000, 99 gives
            // 0, and -1 keeps 6000.
            value = timeouts[i] >= 0 ? timeouts[i] / 100 : value;
         } else if (i == KOPI_TIMEOUT_PINGS) {
            // Zero keeps the default here, whereas the other entries accept it as a value.
            value = timeouts[i] > 0 ? timeouts[i] : value;
         } else if (timeouts[i] >= 0) {
            value = timeouts[i];
         }
      }
      g_timeouts[i].store(value);
   }

   // Filled completely before the exchange publishes it, so a reader cannot meet a half-set
   // record. Each callback falls back to Duplicate on its own.
   KopiFilePathCallbacks* record =
       static_cast<KopiFilePathCallbacks*>(UTIL_SAFE_CALLOC(1, sizeof(KopiFilePathCallbacks)));
   record->localizePath =
       callbacks != nullptr && callbacks->localizePath != nullptr ? callbacks->localizePath
                                                                  : Duplicate;
   record->duplicate = callbacks != nullptr && callbacks->duplicate != nullptr
                           ? callbacks->duplicate
                           : Duplicate;
   free(g_pathCallbacks.exchange(record));

   gKopiMemoryInUse.store(0);
   gKopiStreamMemoryInUse.store(0);
   g_memoryLimit.store(KOPI_MEMORY_LIMIT);
   g_streamMemoryLimit.store(KOPI_STREAM_MEMORY_LIMIT);

   SSLLoadSharedLibraries(nullptr, nullptr, 0);
   return loadDiskLibrary ? DiskLibWrap_Init(diskLibraryPath, logLevel) : true;
}

// The entry is used as an index unchecked and must be below KOPI_TIMEOUT_COUNT.
int32_t KopiTimeout(KopiTimeoutEntry entry) {
   return g_timeouts[entry].load(std::memory_order_relaxed);
}

uint64_t KopiMaxGetBytes(void) {
   int32_t bytes = Preference_GetLong(kDefaultMaxGetBytes, "kopi.maxGetBytes");
   // Tested before the cast, because a negative number would turn into a huge unsigned limit.
   return static_cast<uint64_t>(bytes > 0 ? bytes : kDefaultMaxGetBytes);
}

int32_t KopiLogLevel(void) { return g_logLevel.load(std::memory_order_relaxed); }

// translated tells that a localizer other than Duplicate is installed, not that the path changed.
char* KopiCallLocalizer(const char* path, bool* translated) {
   KopiFilePathCallbacks* record = g_pathCallbacks.load();
   *translated = record != nullptr && record->localizePath != Duplicate;
   return record != nullptr ? record->localizePath(path) : Duplicate(path);
}

// Claims by adding first and checking afterwards, so two threads cannot both take the last free
// room. A refused claim is subtracted again and leaves the counter as it was.
int32_t KopiCheckAndReserveMem(std::atomic<uint32_t>* counter, uint32_t size) {
   const char* self = "KopiCheckAndReserveMem";
   uint32_t total = g_memoryLimit.load();
   // Tested against the total limit for either counter, before anything is added.
   if (size > total) {
      KopiLogError("%s: Cannot allocate memory of size %u because it will increase the memory "
                   "beyond the maximum allocated memory for KOPI",
                   self, size);
      return KOPI_NO_MEMORY;
   }
   uint32_t limit = counter == &gKopiStreamMemoryInUse ? g_streamMemoryLimit.load() : total;
   uint32_t previous = counter->fetch_add(size);
   // Summed in 64 bits, since a 32-bit sum could wrap and seem to fit. Reaching the limit exactly
   // is allowed: 40 blocks of 262144 bytes are just the 10 MiB of stream memory.
   if (static_cast<uint64_t>(previous) + size > limit) {
      KopiLogError("%s: Cannot allocate any more memory as KOPI is already using %u and "
                   "allocating %u will make it more than the maximum allocated: %u. Please close "
                   "some sessions and try again",
                   self, previous, size, limit);
      counter->fetch_sub(size);
      return KOPI_NO_MEMORY;
   }
   return KOPI_SUCCESS;
}

int32_t KopiReserveStreamMem(uint32_t size) {
   int32_t result = KopiCheckAndReserveMem(&gKopiMemoryInUse, size);
   if (result != KOPI_SUCCESS) {
      return result;
   }
   result = KopiCheckAndReserveMem(&gKopiStreamMemoryInUse, size);
   if (result != KOPI_SUCCESS) {
      // The total was already charged; without this, each refused stream claim would use up total
      // memory for good.
      gKopiMemoryInUse.fetch_sub(size);
      return result;
   }
   KopiLogDebug("%s: Allocated stream memory of size %u", "KopiReserveStreamMem", size);
   return KOPI_SUCCESS;
}

// The size must be the one reserved, as nothing here checks it against the counters.
void KopiUnreserveStreamMem(uint32_t size) {
   gKopiMemoryInUse.fetch_sub(size);
   gKopiStreamMemoryInUse.fetch_sub(size);
   KopiLogDebug("%s: Freed stream memory of size %u", "KopiUnreserveStreamMem", size);
}

// outSize is written on success only, and its value is what KopiFreeBuffer needs later.
void* KopiAllocBuffer(uint32_t size, uint32_t* outSize) {
   if (size == 0) {
      size = KOPI_BLOCK_SIZE;
   }
   // Reserved before the allocation, so the limit is enforced before the memory is taken.
   if (KopiReserveStreamMem(size) != KOPI_SUCCESS) {
      return nullptr;
   }
   void* buffer = calloc(1, size);
   if (buffer == nullptr) {
      KopiUnreserveStreamMem(size);
      return nullptr;
   }
   *outSize = size;
   return buffer;
}

void KopiFreeBuffer(void* buffer, uint32_t size) {
   // A failed KopiAllocBuffer holds no reservation, so there is nothing to give back for null.
   if (buffer == nullptr) {
      return;
   }
   free(buffer);
   KopiUnreserveStreamMem(size);
}

void KopiLogError(const char* format, ...) {
   if (KopiLogLevel() == 0) {
      return;
   }
   va_list args;
   va_start(args, format);
   LogChannel(true, "[KOPI ERROR] ", format, args);
   va_end(args);
}

// Needs level 4 or higher, while errors are logged at any level but 0.
void KopiLogDebug(const char* format, ...) {
   if (KopiLogLevel() <= 3) {
      return;
   }
   va_list args;
   va_start(args, format);
   LogChannel(false, "[KOPI DEBUG] ", format, args);
   va_end(args);
}

const char* Kopi_ErrCodeToName(int32_t code) {
   if (code < 0 || code > KOPI_CHECKSUM_ERROR) {
      return "UNKNOWN";
   }
   return kCodes[code].name;
}

// An empty text does not prove a code unknown: KOPI_THREAD_ERROR and KOPI_COND_ERROR have none
// either.
const char* Kopi_ErrCodeToText(int32_t code) {
   if (code < 0 || code > KOPI_CHECKSUM_ERROR) {
      return "";
   }
   return kCodes[code].text;
}
